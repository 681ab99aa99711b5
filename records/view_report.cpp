#include "records/view_report.h"

#include <atomic>

#include "records/gate_record.h"
#include "records/settings.h"

namespace {

// Sync in the high 32 bits, fast counting in bit 8, the view in the low 8.
std::atomic<uint64_t> published{0};
constexpr uint64_t kFastBit = 0x100;

}  // namespace

void PublishView(ProgramView view, int32_t sync) {
  LastGate.counting = view == ProgramView::Counter || view == ProgramView::Scope;
  const uint64_t word = (static_cast<uint64_t>(static_cast<uint32_t>(sync)) << 32) |
                        (Settings.FastCounting ? kFastBit : 0) | static_cast<uint8_t>(view);
  published.store(word, std::memory_order_release);
}

ViewRecord CurrentView() {
  const uint64_t word = published.load(std::memory_order_acquire);
  return ViewRecord{static_cast<ProgramView>(word & 0xFF), static_cast<int32_t>(static_cast<uint32_t>(word >> 32)),
                    (word & kFastBit) != 0};
}
