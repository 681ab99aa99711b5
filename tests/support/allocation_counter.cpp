// Every operator new and delete of the program that links this file passes
// here and is counted: the benchmarks, the allocation test and the soak run
// share it. It is linked only into those, so that the sanitizers keep their
// own operator new everywhere else.
#include "tests/support/allocation_counter.h"

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "control/main_program.h"
#include "pc/dos.h"

namespace {
std::atomic<uint64_t> allocations{0};
std::atomic<uint64_t> releases{0};

void Release(void* block) noexcept {
  if (!block) return;
  releases.fetch_add(1, std::memory_order_relaxed);
  std::free(block);
}

void* CountedAllocation(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

void* CountedAlignedAllocation(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto alignment = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + alignment - 1) / alignment * alignment;
  if (void* block = std::aligned_alloc(alignment, rounded ? rounded : alignment)) return block;
  throw std::bad_alloc();
}
}  // namespace

uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

int64_t LiveBlocks() {
  return static_cast<int64_t>(allocations.load(std::memory_order_relaxed) -
                              releases.load(std::memory_order_relaxed));
}

MeasuringWindow Measuring;

namespace {
void (*program_observer)(const ReadingReport& report) = nullptr;

void CountingObserver(const ReadingReport& report) {
  program_observer(report);
  uint64_t now = AllocationCount();
  if (!Measuring.open) Measuring.at_first = now;
  Measuring.open = true;
  Measuring.at_last = now;
  ++Measuring.readings;
}

int NoManual(const std::string&) { return 0; }
}  // namespace

void WatchMeasuring() {
  Measuring = MeasuringWindow{};
  program_observer = ReadingObserver;
  ReadingObserver = CountingObserver;
  pc::DosSetShell(NoManual);
}

void* operator new(std::size_t size) { return CountedAllocation(size); }
void* operator new[](std::size_t size) { return CountedAllocation(size); }
void operator delete(void* block) noexcept { Release(block); }
void operator delete[](void* block) noexcept { Release(block); }
void operator delete(void* block, std::size_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t) noexcept { Release(block); }
// The library's temporary buffers (std::stable_sort) come from the nothrow
// form and go back through plain delete: both must be these.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  void* block = std::malloc(size ? size : 1);
  if (block) allocations.fetch_add(1, std::memory_order_relaxed);
  return block;
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block, const std::nothrow_t&) noexcept { Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { Release(block); }
void* operator new(std::size_t size, std::align_val_t align) { return CountedAlignedAllocation(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return CountedAlignedAllocation(size, align); }
void operator delete(void* block, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { Release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { Release(block); }
