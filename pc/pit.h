// 8253/8254 programmable interval timer, channel 0 (ports 40h, 43h), and the
// master 8259 interrupt controller's end-of-interrupt (port 20h).
#pragma once
#include <cstdint>

namespace pc {

constexpr double kPitInputHz = 1193181.8;
constexpr uint16_t kPitChannel0Port = 0x40;
constexpr uint16_t kPitCommandPort = 0x43;
constexpr uint16_t kPicCommandPort = 0x20;
constexpr uint8_t kPicEoi = 0x20;

struct PitState {
  uint32_t count = 65536;        // 0 programmed means 65 536
  uint32_t pending_count = 0;    // mode 2: takes effect when the current period ends
  bool pending = false;
  bool low_byte_next = true;
  uint8_t latch_low = 0;
  uint8_t last_command = 0x36;
  bool command_written = false;
  double next_due_exact = 0;     // ns
  int64_t next_due_ns = 0;
  // The period of `period_of`, worked out once (PitPeriodNs).
  uint32_t period_of = 0;
  double period_ns = 0;
};
struct PicState {
  bool irq0_in_service = false;
};
extern PitState Pit;
extern PicState Pic;

void PitReset();
double PitPeriodNs();
// Deliver every IRQ0 that has fallen due and can be taken now.
void PitDeliverDue(int64_t now_ns);

}  // namespace pc
