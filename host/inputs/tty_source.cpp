// A real serial port's modem lines as the HamComm's UART. DSR, CTS, RI and
// DCD come from TIOCMGET at each status read; the delta bits from the
// driver's interrupt counters where it keeps them (a line whose counter
// moved since the last read has changed, even if it changed twice), else
// from comparing two reads. DTR and RTS follow what the program writes to
// the modem control register, and nothing else touches them.
#include "host/inputs/tty_source.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "host/inputs/real_sources.h"
#include "host/readings/messages.h"

namespace {

namespace fs = std::filesystem;

// The system calls of the port now made; the Linux ones unless a test gave fakes.
const TtyOps* ops = &kLinuxTty;
const TtyOps& Tty() { return *ops; }

int LinuxOpen(const char* path) { return ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK); }
int LinuxClose(int fd) { return ::close(fd); }
int LinuxGetLines(int fd, int* tiocm) { return ioctl(fd, TIOCMGET, tiocm); }
int LinuxGetCounts(int fd, serial_icounter_struct* counts) { return ioctl(fd, TIOCGICOUNT, counts); }
int LinuxSetLines(int fd, int on, int off) {
  if (on && ioctl(fd, TIOCMBIS, &on) != 0) return -1;
  if (off && ioctl(fd, TIOCMBIC, &off) != 0) return -1;
  return 0;
}
int LinuxIsTerminal(int fd) { return isatty(fd); }
int LinuxGetSettings(int fd, termios* settings) { return tcgetattr(fd, settings); }
int LinuxSetSettings(int fd, const termios* settings) { return tcsetattr(fd, TCSANOW, settings); }
bool LinuxLinesIgnored(int fd) {
  termios settings{};
  return tcgetattr(fd, &settings) == 0 && (settings.c_cflag & CLOCAL) && !(settings.c_cflag & CRTSCTS);
}

// /sys/class/tty/NAME/device leads into the USB tree for an adapter
// (ttyUSB through the usb-serial bus, ttyACM straight to its interface).
bool LinuxIsUsb(const char* path) {
  std::error_code ec;
  fs::path device = fs::canonical(path, ec);
  if (ec) return false;
  fs::path sys = fs::path("/sys/class/tty") / device.filename() / "device";
  fs::path subsystem = fs::canonical(sys / "subsystem", ec);
  if (!ec && subsystem.filename() == "usb-serial") return true;
  std::string where = fs::canonical(sys, ec).string();
  return !ec && where.find("/usb") != std::string::npos;
}

struct TtyPort {
  std::string path;
  int fd = -1;
  bool counters = false;
  bool gone = false;
  uint16_t base = 0;
  uint8_t mcr = 0;  // the last value the program wrote to the control register
  uint8_t last_lines = 0;
  serial_icounter_struct last_counts{};
  // The latest read, which the delta question of the same status read uses.
  int64_t read_ns = INT64_MIN;
  uint8_t read_changed = 0;
  // How often the driver saw DSR change between the last two reads, and
  // whether DSR was on at the first of them.
  uint32_t dsr_changes = 0;
  bool dsr_was_on = false;
  // The DSR counter has been seen to count, and never to miss a change
  // that the levels showed (a 16550 with clocal on counts nothing).
  bool dsr_counted = false;
  bool dsr_missed = false;
};
TtyPort Port;
bool default_warned = false;

std::string ErrnoText(int error) { return std::strerror(error); }

std::string OpenFailure(const std::string& path, int error) {
  std::string why = "cannot open " + path + " (" + ErrnoText(error) + ")";
  switch (error) {
    case EACCES:
    case EPERM: return why + "; join the dialout group (sudo usermod -aG dialout $USER, then log in again)";
    case EBUSY: return why + "; another program holds the port: close it";
    case EIO:
    case ENXIO:
    case ENODEV: return why + ": no serial port hardware answers there; try another device";
    default: return why + "; try a device that exists, e.g. /dev/ttyUSB0 (ls /dev/ttyUSB* /dev/ttyACM* /dev/ttyS*)";
  }
}

// The same in a few words, for the strip and the line display.
std::string OpenTrouble(const std::string& path, int error) {
  const std::string why = path + ": " + ErrnoText(error);
  switch (error) {
    case EACCES:
    case EPERM: return why + ": add yourself to the dialout group";
    case EBUSY: return why + ": another program holds the port";
    case ENOENT: return why + ": no such port here";
    default: return why;
  }
}

std::string NoModemLines(const std::string& path, int fd, int error) {
  if (!Tty().is_terminal(fd))
    return path + " is not a serial port: it is not a terminal device; give a serial device such as /dev/ttyUSB0";
  return path + " has no modem lines (TIOCMGET: " + ErrnoText(error) +
         "): a pseudo-terminal or console is not a serial port; give a serial device such as /dev/ttyUSB0";
}

// One line on how line changes are seen, and one more for a USB adapter.
void SayHowChangesAreSeen(const std::string& path, int fd) {
  bool usb = Tty().is_usb(path.c_str());
  if (Port.counters && !usb && Tty().lines_ignored(fd))
    Say("zentrolo: %s: line changes from comparing reads, and from the driver's interrupt counters "
        "once the port takes modem-status interrupts (stty -F %s -clocal)\n",
        path.c_str(), path.c_str());
  else if (Port.counters)
    Say("zentrolo: %s: line changes from the driver's interrupt counters\n", path.c_str());
  else
    Say("zentrolo: %s: the driver keeps no interrupt counters; line changes from comparing reads "
        "(two changes between reads are missed)\n",
        path.c_str());
  if (usb)
    Say("zentrolo: %s is a USB serial adapter: it reports its modem lines only every few "
        "milliseconds, so tones above a few hundred Hz cannot be counted through it\n",
        path.c_str());
}

// The modem control register is 0 after reset: the interface stays off
// until the program switches it on, whatever the open did to DTR and RTS.
// *trouble: the failure in a few words, for the strip and the line display.
bool OpenPort(const std::string& path, std::string* error, std::string* trouble = nullptr) {
  if (Port.fd >= 0) Tty().close(Port.fd);
  Port = TtyPort{};
  Port.path = path;
  int fd = Tty().open(path.c_str());
  if (fd < 0) {
    const int open_errno = errno;
    *error = OpenFailure(path, open_errno);
    if (trouble) *trouble = OpenTrouble(path, open_errno);
    return false;
  }
  int tiocm = 0;
  if (Tty().get_lines(fd, &tiocm) != 0) {
    *error = NoModemLines(path, fd, errno);
    if (trouble) *trouble = path + ": not a serial port";
    Tty().close(fd);
    return false;
  }
  Port.fd = fd;
  Port.last_lines = TiocmToMsr(tiocm);
  Port.counters = Tty().get_counts(fd, &Port.last_counts) == 0;
  Tty().set_lines(fd, 0, TIOCM_DTR | TIOCM_RTS);
  SayHowChangesAreSeen(path, fd);
  return true;
}

class TtyInput;
TtyInput* port_owner = nullptr;
void TellTrouble(const std::string& trouble);

// A port that fails during the run (an adapter pulled out) reads as an
// empty bus from then on.
void PortGone(const char* what, int error) {
  if (Port.gone) return;
  Port.gone = true;
  Say("zentrolo: %s: %s (%s); the port reads as an empty bus from now on\n", Port.path.c_str(),
      what, ErrnoText(error).c_str());
  TellTrouble(Port.path + ": " + ErrnoText(error) + " (" + what + "): plug it in and start again");
  Tty().close(Port.fd);
  Port.fd = -1;
  pc::UnplugHamComm();
}

uint8_t CountsMoved(const serial_icounter_struct& now, const serial_icounter_struct& before) {
  uint8_t moved = 0;
  if (now.cts != before.cts) moved |= pc::kMsrCts;
  if (now.dsr != before.dsr) moved |= pc::kMsrDsr;
  if (now.rng != before.rng) moved |= pc::kMsrRi;
  if (now.dcd != before.dcd) moved |= pc::kMsrDcd;
  return moved;
}

uint8_t ReadPort(int64_t t_ns) {
  if (Port.gone || Port.fd < 0) return pc::kMsrLines;
  int tiocm = 0;
  if (Tty().get_lines(Port.fd, &tiocm) != 0) {
    PortGone("cannot read the modem lines any more", errno);
    return pc::kMsrLines;
  }
  uint8_t lines = TiocmToMsr(tiocm);
  uint8_t changed = lines ^ Port.last_lines;
  if (Port.counters) {
    serial_icounter_struct counts{};
    if (Tty().get_counts(Port.fd, &counts) != 0) {
      PortGone("cannot read the line counters any more", errno);
      return pc::kMsrLines;
    }
    changed |= CountsMoved(counts, Port.last_counts);
    Port.dsr_changes = static_cast<uint32_t>(counts.dsr - Port.last_counts.dsr);
    Port.dsr_was_on = Port.last_lines & pc::kMsrDsr;
    Port.dsr_counted = Port.dsr_counted || Port.dsr_changes > 0;
    Port.dsr_missed = Port.dsr_missed || (Port.dsr_changes == 0 && ((lines ^ Port.last_lines) & pc::kMsrDsr));
    Port.last_counts = counts;
  }
  Port.last_lines = lines;
  Port.read_ns = t_ns;
  Port.read_changed = changed;
  return lines;
}

uint8_t TtyLines(int64_t t_ns) { return ReadPort(t_ns); }

// The UART asks for the levels and then for the changes of the same read.
uint8_t TtyChanges(int64_t, int64_t to_ns) {
  if (Port.gone) return 0;
  if (to_ns != Port.read_ns) ReadPort(to_ns);
  if (Port.gone) return 0;
  uint8_t changed = Port.read_changed;
  Port.read_changed = 0;
  return changed;
}

// With the driver's counters the changes between two reads are known: two
// of them from DSR on (a fall and a rise) or three or more hide a fall.
// Without counters that are seen to count, nothing can be told.
int TtyFallsLost(int64_t, int64_t) {
  if (!Port.counters || !Port.dsr_counted || Port.dsr_missed) return -1;
  return Port.dsr_changes >= 3 || (Port.dsr_changes == 2 && Port.dsr_was_on) ? 1 : 0;
}

void TtyMcr(uint8_t mcr) {
  if (Port.gone || Port.fd < 0) return;
  Port.mcr = mcr;
  int on = ((mcr & pc::kMcrDtr) ? TIOCM_DTR : 0) | ((mcr & pc::kMcrRts) ? TIOCM_RTS : 0);
  int off = (TIOCM_DTR | TIOCM_RTS) & ~on;
  if (Tty().set_lines(Port.fd, on, off) != 0) PortGone("cannot set DTR any more", errno);
}

// No --input: the tty of the configured COM port, opened when the interface
// is wired to it; an empty bus and one warning when that fails.
bool DefaultPlug(uint16_t base) {
  if (Port.fd >= 0 && Port.base == base) return true;
  std::string path = ComPortTty(base);
  std::string why, trouble;
  if (path.empty()) {
    char text[96];
    std::snprintf(text, sizeof text, "the configured port %Xh is not a standard COM port with a Linux tty", base);
    why = text;
    std::snprintf(text, sizeof text, "port %Xh: no Linux tty for it: give --input tty:DEVICE", base);
    trouble = text;
  } else if (OpenPort(path, &why, &trouble)) {
    Port.base = base;
    TellTrouble("");
    return true;
  }
  TellTrouble(trouble);
  if (!default_warned)
    Say("zentrolo: no HamComm input, the port reads as an empty bus: %s; "
        "try --input tty:/dev/ttyUSB0, or --input demo\n",
        why.c_str());
  default_warned = true;
  return false;
}

const pc::LineSource kTtySource{TtyLines, TtyChanges, TtyMcr, nullptr, nullptr, nullptr};
const pc::LineSource kDefaultSource{TtyLines, TtyChanges, TtyMcr, DefaultPlug, nullptr, nullptr};

// The line source's table has no room for a context: there is one port, and
// the input that made it closes it and says what troubles it.
class TtyInput : public Input {
 public:
  explicit TtyInput(const pc::LineSource* lines);
  void Tell(const std::string& trouble) { SetTrouble(trouble); }
  ~TtyInput() override {
    if (port_owner != this) return;
    CloseTtyPort();
    port_owner = nullptr;
  }
  int FallsLost(int64_t from_ns, int64_t to_ns) override { return TtyFallsLost(from_ns, to_ns); }
  bool Live() const override { return true; }
  int64_t LiveTimeNs(int64_t machine_ns) override { return PolledInputTimeNs(machine_ns); }
};

TtyInput::TtyInput(const pc::LineSource* lines) : Input(lines) { port_owner = this; }

void TellTrouble(const std::string& trouble) {
  if (port_owner) port_owner->Tell(trouble);
}

}  // namespace

const TtyOps kLinuxTty{LinuxOpen,     LinuxClose,      LinuxGetLines,     LinuxGetCounts,
                       LinuxSetLines, LinuxIsTerminal, LinuxLinesIgnored, LinuxIsUsb,
                       LinuxGetSettings, LinuxSetSettings};

// Linux drops DTR and RTS on the last close while hupcl is set; the only
// setting ever changed is that one, and only to keep the interface powered.
void CloseTtyPort() {
  if (Port.fd < 0) return;
  termios settings{};
  if ((Port.mcr & pc::kMcrDtr) && Tty().get_settings(Port.fd, &settings) == 0 && (settings.c_cflag & HUPCL)) {
    settings.c_cflag &= ~static_cast<tcflag_t>(HUPCL);
    if (Tty().set_settings(Port.fd, &settings) != 0)
      Say("zentrolo: %s: cannot clear hupcl (%s); DTR drops when the port closes\n",
          Port.path.c_str(), ErrnoText(errno).c_str());
  }
  Tty().close(Port.fd);
  Port = TtyPort{};
}

std::string ComPortTty(uint16_t base) {
  switch (base) {
    case 0x3F8: return "/dev/ttyS0";
    case 0x2F8: return "/dev/ttyS1";
    case 0x3E8: return "/dev/ttyS2";
    case 0x2E8: return "/dev/ttyS3";
    default: return "";
  }
}

uint8_t TiocmToMsr(int tiocm) {
  uint8_t lines = 0;
  if (tiocm & TIOCM_CTS) lines |= pc::kMsrCts;
  if (tiocm & TIOCM_DSR) lines |= pc::kMsrDsr;
  if (tiocm & TIOCM_RNG) lines |= pc::kMsrRi;
  if (tiocm & TIOCM_CAR) lines |= pc::kMsrDcd;
  return lines;
}

namespace {

// A port an earlier input left open is closed through the calls it was
// opened with, before the new input's take over.
void StartAfresh(const TtyOps* system) {
  port_owner = nullptr;
  if (Port.fd >= 0) Tty().close(Port.fd);
  Port = TtyPort{};
  ops = system ? system : &kLinuxTty;
}

}  // namespace

std::unique_ptr<Input> MakeTtySource(const std::string& device, const TtyOps* system, std::string* error) {
  if (device.empty()) {
    *error = "tty:DEVICE needs a device, e.g. tty:/dev/ttyUSB0";
    return nullptr;
  }
  StartAfresh(system);
  if (!OpenPort(device, error)) return nullptr;
  return std::make_unique<TtyInput>(&kTtySource);
}

std::unique_ptr<Input> MakeDefaultSource(const TtyOps* system) {
  StartAfresh(system);
  default_warned = false;
  return std::make_unique<TtyInput>(&kDefaultSource);
}
