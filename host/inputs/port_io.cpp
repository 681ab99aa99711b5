// Only the four standard COM ports ever reach the hardware: the base the
// interface is wired to when it is one of them, and the modem registers
// (base + 4, base + 6) of another standard base when the program uses them
// (a TEST address). Every other address the program uses reads FFh and
// takes no writes, with one warning.
#include "host/inputs/port_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "host/inputs/real_sources.h"
#include "host/inputs/stalls.h"
#include "host/readings/messages.h"
#include "pc/bus.h"

#if defined(__x86_64__) || defined(__i386__)
#include <sys/io.h>
#define ZENTROLO_HAVE_PORT_IO 1
#endif

namespace {

// The system calls and instructions of the input now made: the x86 ones
// unless a test gave fakes.
const PortIoOps* ops = &kX86PortIo;
const PortIoOps& PortIo() { return *ops; }

constexpr uint16_t kUartPorts = 8;
constexpr uint16_t kStandardBases[] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr uint16_t kProbeBase = 0x3F8;

#ifdef ZENTROLO_HAVE_PORT_IO
int X86Ioperm(unsigned long first, unsigned long count, int on) { return ioperm(first, count, on); }
uint8_t X86In(uint16_t port) { return inb(port); }
void X86Out(uint16_t port, uint8_t value) { outb(value, port); }
#else
int X86Ioperm(unsigned long, unsigned long, int) {
  errno = ENOSYS;
  return -1;
}
uint8_t X86In(uint16_t) { return pc::kEmptyBus; }
void X86Out(uint16_t, uint8_t) {}
#endif

uint8_t HardwareRead(uint16_t port, int64_t now_ns) {
  if ((port & (kUartPorts - 1)) == pc::kUartMsr) NoteHardwareStatusRead(now_ns);
  return PortIo().in(port);
}
void HardwareWrite(uint16_t port, uint8_t value, int64_t) { PortIo().out(port, value); }
const pc::PortHandler kHardware{HardwareRead, HardwareWrite};

uint8_t NothingRead(uint16_t, int64_t) { return pc::kEmptyBus; }
void NothingWrite(uint16_t, uint8_t, int64_t) {}
const pc::PortHandler kNothing{NothingRead, NothingWrite};

bool warned_unreachable = false;

// The permission is asked again on the thread that does the I/O: ioperm
// belongs to the calling thread.
void ReachHardware(uint16_t base) {
  if (pc::BusClaimed(base)) return;
  if (PortIo().ioperm(base, kUartPorts, 1) != 0) {
    Say("zentrolo: cannot reach the port at %Xh (ioperm: %s); it reads as an empty bus\n", base,
        std::strerror(errno));
    pc::BusClaim(base, kUartPorts, &kNothing);
    return;
  }
  pc::BusClaim(base, kUartPorts, &kHardware);
}

void Unreachable(uint16_t port) {
  if (!warned_unreachable)
    Say("zentrolo: port %Xh is not a modem register of a standard COM port (3F8h, 2F8h, 3E8h, 2E8h): "
        "it never reaches the hardware, reads FFh and takes no writes\n",
        port);
  warned_unreachable = true;
  pc::BusClaim(port, 1, &kNothing);
}

void UnclaimedAccess(uint16_t port) {
  uint16_t base = port & ~(kUartPorts - 1);
  uint16_t offset = port - base;
  if (IsStandardComBase(base) && (offset == pc::kUartMcr || offset == pc::kUartMsr))
    ReachHardware(base);
  else
    Unreachable(port);
}

// The UART at a standard base is the real chip: the virtual one stays out.
// Plugged, the hardware also answers the other standard bases (a TEST
// address), and sees every other address the bus leaves unclaimed.
bool PortPlug(uint16_t base) {
  pc::BusOnUnclaimed(UnclaimedAccess);
  if (IsStandardComBase(base)) ReachHardware(base);
  return false;
}

uint8_t NoLines(int64_t) { return pc::kMsrLines; }
uint8_t NoChanges(int64_t, int64_t) { return 0; }

const pc::LineSource kPortSource{NoLines, NoChanges, nullptr, PortPlug, nullptr, nullptr};

// The hardware's own lines: what a gap lost is not known.
class PortInput : public Input {
 public:
  PortInput() : Input(&kPortSource) {}
  bool Live() const override { return true; }
  int64_t LiveTimeNs(int64_t machine_ns) override { return PolledInputTimeNs(machine_ns); }
};

}  // namespace

const PortIoOps kX86PortIo{X86Ioperm, X86In, X86Out};

bool IsStandardComBase(uint16_t base) {
  for (uint16_t standard : kStandardBases)
    if (base == standard) return true;
  return false;
}

std::unique_ptr<Input> MakePortSource(const PortIoOps* system, std::string* error) {
  ops = system ? system : &kX86PortIo;
  warned_unreachable = false;
  if (PortIo().ioperm(kProbeBase, kUartPorts, 1) != 0) {
    *error = std::string("direct port I/O is not permitted (ioperm: ") + std::strerror(errno) +
             "): run as root or with the CAP_SYS_RAWIO capability, on a kernel without lockdown; "
             "or use --input tty:/dev/ttyS0";
    return nullptr;
  }
  return std::make_unique<PortInput>();
}
