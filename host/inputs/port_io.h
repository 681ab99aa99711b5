// --input port: direct x86 port I/O on a legacy UART. The system calls and
// the in and out instructions go through a PortIoOps table: the x86 ones, or
// the fakes a test hands the input it makes.
#pragma once
#include <cstdint>

struct PortIoOps {
  int (*ioperm)(unsigned long first, unsigned long count, int on);
  uint8_t (*in)(uint16_t port);
  void (*out)(uint16_t port, uint8_t value);
};
extern const PortIoOps kX86PortIo;

// 3F8h, 2F8h, 3E8h and 2E8h: the only bases whose registers reach the hardware.
bool IsStandardComBase(uint16_t base);
