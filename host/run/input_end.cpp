#include "host/run/input_end.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "pc/machine.h"
#include "records/tick_timer.h"

namespace {

// How often the session looks whether a gate that began then would end
// before the input does, and how far ahead of machine time the input reads
// at least to tell, where no reading asks (a view, a hold, the manual).
constexpr int64_t kLookNs = 100'000'000;
constexpr int64_t kLookAheadNs = 300'000'000;
// From the end on, how often the waiting ESC is looked at.
constexpr int64_t kEscLookNs = 1'000;
// How often a held program looks for the key that ends the hold.
constexpr auto kHoldLook = std::chrono::milliseconds(20);
// Between two gates the counter draws its reading and pauses 5 to 6 ticks.
constexpr int32_t kCycleExtraTicks = 8;

int64_t TicksNs(int64_t ticks) { return std::llround(static_cast<double>(ticks) * kTickDivisor * 1e9 / pc::kPitInputHz); }

bool IsEsc(const pc::KeyPress& key) { return key.ch == pc::kEscKey.ch && key.scan == pc::kEscKey.scan; }

// Keys typed while the program is held are dropped, as there is nothing
// more to count; true once ESC was among them.
bool EscTyped() {
  bool esc = false;
  pc::KeyPress key{};
  while (!pc::KeyboardEmpty() && pc::KeyboardPop(&key)) esc = esc || IsEsc(key);
  return esc;
}

}  // namespace

void InputEnd::Start(Input* input, bool hold) {
  input_ = input;
  hold_ = hold;
  input_end_ns_ = Input::kNoEnd;
  end_ns_ = kNever;
  held_once_ = false;
  full_reading_ns_ = -1;
  full_ticks_ = 0;
  held_.store(false);
}

void InputEnd::Begin(int64_t at_ns) {
  end_ns_ = std::min(end_ns_, at_ns);
  // A command running then (the manual) is closed, as at the end --run-for sets.
  if (!hold_) pc::Dos.run_ends_ns = std::min(pc::Dos.run_ends_ns, end_ns_);
}

// Once the input's end is known, the run ends there at the latest.
bool InputEnd::Known(int64_t now_ns, int64_t by_ns) {
  if (input_end_ns_ != Input::kNoEnd) return true;
  input_end_ns_ = input_->EndNs(by_ns);
  if (input_end_ns_ == Input::kNoEnd) return false;
  Begin(std::max(input_end_ns_, now_ns));
  return true;
}

// The window keeps the input's last full reading on its screen: the program
// stops (machine time stands still) until ESC is typed, the window is
// closed (which is ESC) or the run is ended from outside.
// The screen is handed over as the presenter comes to want it (a window may
// open after a fast run has reached the end).
void InputEnd::HoldHere() {
  held_once_ = true;
  held_.store(true);
  const int64_t from_ns = pc::RealMonotonicNs();
  for (pc::VideoPublish(); pc::Cpu.abort_status.load() == 0 && !EscTyped(); pc::VideoPublish())
    std::this_thread::sleep_for(kHoldLook);
  pc::ClockResumeAfterHold(pc::RealMonotonicNs() - from_ns);
}

// Until the program measures, every machine call looks, so that its first
// gate already finds the ESC where that gate cannot end before the input.
int64_t InputEnd::Event(int64_t now_ns, bool measuring, int32_t gate_ticks) {
  if (!input_) return kNever;
  if (measuring && !Ending()) {
    const int64_t gate_ns = TicksNs(int64_t{gate_ticks} + kCycleExtraTicks);
    if (Known(now_ns, now_ns + std::max(gate_ns, kLookAheadNs)) && now_ns + gate_ns > input_end_ns_) Begin(now_ns);
  }
  if (now_ns < end_ns_) return measuring ? std::min(now_ns + kLookNs, end_ns_) : now_ns;
  if (hold_ && !held_once_) HoldHere();
  if (pc::KeyboardEmpty()) pc::KeyboardPush(pc::kEscKey.ch, pc::kEscKey.scan);
  return now_ns + kEscLookNs;
}

// The next cycle is taken as long as the one before it with the same gate,
// and no shorter than the gate with the drawing and the pause; the input
// reads on that far to tell whether it ends within it.
bool InputEnd::Reading(const ReadingSnapshot& reading, int64_t now_ns, int32_t gate_ticks, int32_t next_ticks) {
  if (!input_) return false;
  int64_t cycle_ns = TicksNs(int64_t{next_ticks} + kCycleExtraTicks);
  if (reading.full_gate && full_reading_ns_ >= 0 && full_ticks_ == gate_ticks && gate_ticks == next_ticks)
    cycle_ns = std::max(cycle_ns, now_ns - full_reading_ns_);
  if (reading.full_gate) {
    full_reading_ns_ = now_ns;
    full_ticks_ = gate_ticks;
  }
  if (!Known(now_ns, now_ns + cycle_ns)) return false;
  if (now_ns + cycle_ns > input_end_ns_) Begin(now_ns);
  return true;
}
