#include "host/inputs/stalls.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "pc/clock.h"
#include "pc/pit.h"
#include "pc/uart.h"
#include "records/gate_record.h"

namespace {

// On the real clock a status read takes well under a microsecond, or a few
// for a tty's ioctls: a longer gap between two polls is the counter's
// thread losing the CPU (an interrupt, another process, a stop).
constexpr int64_t kWatchGapNs = 2'000;

// The watch the clock's and the UART's hooks tell: their tables have no
// room for a context.
ClockWatch* watching = nullptr;

// Only while the counter counts, as its gate record says: a hold, a view or
// the manual have no gate to lose (the manual's run is taken up without a
// skip anyway).
bool Counting() { return LastGate.counting; }

// A gap the input cannot judge hides an edge when it is longer than half a
// period of what the gate counted (a square wave changes once in half a
// period, so a shorter gap holds one change at most, which the delta bit
// shows).
bool UnjudgedGapLost(int64_t gap_ns, const GateRecord& gate, int64_t from_ns, int64_t to_ns) {
  if (gap_ns == 0) return false;
  const double period_ns = static_cast<double>(to_ns - from_ns) / (gate.timing.edges + 1);
  return gap_ns > period_ns / 2;
}

// On the real clock the ticks that fell due while the counter was held
// just before a gate are delivered once it starts, and count in it: the gate
// polls for less than its length. Its shortfall, in ns (0 for a gate a key
// ended, which is one poll long by rule).
int64_t GateShortfallNs(const GateRecord& gate) {
  if (pc::Clock.kind != pc::ClockKind::Real || gate.ended_by_key || !gate.counting) return 0;
  const double gate_ns = gate.ticks * pc::PitPeriodNs();
  return std::max<int64_t>(0, std::llround(gate_ns) - (pc::Uart.last_status_read_ns - pc::Uart.polling_since_ns));
}

}  // namespace

ClockWatch::~ClockWatch() { Stop(); }

void ClockWatch::Stop() {
  input_ = nullptr;
  if (watching != this) return;
  watching = nullptr;
  pc::UartWatchGaps(0, nullptr);
  pc::ClockOnSkip(nullptr);
}

void ClockWatch::Watch(Input* input) {
  input_ = input;
  clock_ = pc::Clock.kind;
  seen_ = Events{};
  last_hardware_read_ns_ = pc::Now();
  watching = this;
  const bool real = clock_ == pc::ClockKind::Real;
  pc::UartWatchGaps(kWatchGapNs, real ? NoteUartGap : nullptr);
  pc::ClockOnSkip(clock_ == pc::ClockKind::Paced ? NoteSkip : nullptr);
}

GateWord ClockWatch::Word(const GateRecord& gate, int64_t from_ns, int64_t to_ns) {
  if (clock_ == pc::ClockKind::Virtual) return GateWord::None;
  const Events seen = seen_;
  seen_ = Events{};
  const int64_t short_ns = GateShortfallNs(gate);
  if (seen.skipped_ns > 0) {
    std::snprintf(why_, sizeof why_,
                  "the PC fell %.1f s behind real time, past the lag bound of %.1f s: machine time skipped ahead, "
                  "cycles were lost",
                  seen.behind_ns * 1e-9, pc::Clock.lag_bound_ns * 1e-9);
    return GateWord::Late;
  }
  // The cycles lost go with the time polling stopped in all: one stop of
  // 8 ms cannot hide hundreds of cycles, many stops can.
  if (seen.lost_falls > 0 && seen.lossy_gaps == 1) {
    std::snprintf(why_, sizeof why_, "polling stopped for %.1f ms: %d cycle%s lost", seen.lossy_gaps_ns * 1e-6,
                  seen.lost_falls, seen.lost_falls == 1 ? " was" : "s were");
    return GateWord::Interrupted;
  }
  if (seen.lost_falls > 0) {
    std::snprintf(why_, sizeof why_, "polling stopped %d times, for %.1f ms in all (%.1f ms at the longest): %d cycle%s lost",
                  seen.lossy_gaps, seen.lossy_gaps_ns * 1e-6, seen.longest_lossy_gap_ns * 1e-6, seen.lost_falls,
                  seen.lost_falls == 1 ? " was" : "s were");
    return GateWord::Interrupted;
  }
  if (UnjudgedGapLost(seen.longest_unjudged_gap_ns, gate, from_ns, to_ns)) {
    std::snprintf(why_, sizeof why_, "polling stopped for %.1f ms, longer than half a period: cycles may be lost",
                  seen.longest_unjudged_gap_ns * 1e-6);
    return GateWord::Interrupted;
  }
  if (UnjudgedGapLost(short_ns, gate, from_ns, to_ns)) {
    std::snprintf(why_, sizeof why_, "the PC held the counter as the gate began: it counted %.1f ms short",
                  short_ns * 1e-6);
    return GateWord::Interrupted;
  }
  // The real clock vouches for every gate it did not mark; paced time, as
  // virtual time, loses nothing and says nothing.
  return clock_ == pc::ClockKind::Real ? GateWord::Ok : GateWord::None;
}

void ClockWatch::NoteSkip(int64_t from_ns, int64_t to_ns) {
  if (!watching || !Counting()) return;
  Events& seen = watching->seen_;
  seen.skipped_ns += to_ns - from_ns;
  seen.behind_ns = std::max(seen.behind_ns, to_ns - from_ns);
}

void ClockWatch::NoteUartGap(int64_t from_ns, int64_t to_ns) {
  if (!watching) return;
  watching->NoteStatusGap(from_ns, to_ns, watching->input_ ? watching->input_->FallsLost(from_ns, to_ns) : -1);
}

void ClockWatch::NoteStatusGap(int64_t from_ns, int64_t to_ns, int lost_falls) {
  if (!Counting()) return;
  if (lost_falls > 0) {
    seen_.lost_falls += lost_falls;
    seen_.lossy_gaps += 1;
    seen_.lossy_gaps_ns += to_ns - from_ns;
    seen_.longest_lossy_gap_ns = std::max(seen_.longest_lossy_gap_ns, to_ns - from_ns);
  } else if (lost_falls < 0) {
    seen_.longest_unjudged_gap_ns = std::max(seen_.longest_unjudged_gap_ns, to_ns - from_ns);
  }
}

void ClockWatch::NoteHardwareStatusRead(int64_t now_ns) {
  const int64_t from_ns = std::max(last_hardware_read_ns_, pc::Clock.called_ns);
  last_hardware_read_ns_ = now_ns;
  if (pc::Clock.kind == pc::ClockKind::Real && now_ns - from_ns > kWatchGapNs) NoteStatusGap(from_ns, now_ns, -1);
}

void NoteHardwareStatusRead(int64_t now_ns) {
  if (watching) watching->NoteHardwareStatusRead(now_ns);
}

int FallsLostBetween(uint64_t toggles_a, uint64_t toggles_b) {
  if (toggles_b <= toggles_a) return 0;
  const uint64_t falls = toggles_b / 2 - toggles_a / 2;
  const uint64_t shown = toggles_b % 2 == 0 ? 1 : 0;
  return static_cast<int>(std::min<uint64_t>(falls - std::min(falls, shown), 1'000'000'000));
}
