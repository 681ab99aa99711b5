// The modem lines of a Linux serial port (tty:DEVICE, and the configured COM
// port's tty when no input is named). Every system call goes through a
// TtyOps table: Linux's own, or the fakes a test hands the input it makes.
#pragma once
#include <linux/serial.h>
#include <termios.h>

#include <cstdint>
#include <string>

struct TtyOps {
  // Each returns what the system call returns: -1 with errno on failure.
  int (*open)(const char* path);
  int (*close)(int fd);
  int (*get_lines)(int fd, int* tiocm);                          // TIOCMGET
  int (*get_counts)(int fd, serial_icounter_struct* counts);     // TIOCGICOUNT
  int (*set_lines)(int fd, int tiocm_on, int tiocm_off);         // TIOCMBIS, TIOCMBIC
  int (*is_terminal)(int fd);
  // True when the port ignores its modem lines (clocal on, no crtscts): a
  // 16550's driver then takes no modem-status interrupts and counts nothing.
  bool (*lines_ignored)(int fd);
  // True for a USB serial adapter (from sysfs).
  bool (*is_usb)(const char* path);
  int (*get_settings)(int fd, termios* settings);         // tcgetattr
  int (*set_settings)(int fd, const termios* settings);   // tcsetattr, at once
};
extern const TtyOps kLinuxTty;

// Closes the serial port at the end of the run. When the program left the
// interface switched on (NOHAMOFF), the port's hupcl setting is cleared
// first, so that Linux keeps DTR on after the close; otherwise the port's
// settings stay as they were found.
void CloseTtyPort();

// The tty of a standard COM base (3F8h /dev/ttyS0 ...), or "" for another.
std::string ComPortTty(uint16_t base);
// TIOCM_* line bits as the modem status register's line bits.
uint8_t TiocmToMsr(int tiocm);
