// Handing finished records from one thread to another: without either
// waiting, or through a bounded queue where each waits for the other.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <type_traits>
#include <vector>

namespace pc {

// A count that one thread raises and others read. Relaxed atomics: raising
// it costs a plain load, add and store; a copy takes its value.
struct SharedCount {
  std::atomic<uint64_t> value{0};
  SharedCount() = default;
  SharedCount(const SharedCount& other) : value(other.Get()) {}
  SharedCount& operator=(const SharedCount& other) {
    value.store(other.Get(), std::memory_order_relaxed);
    return *this;
  }
  void Raise(uint64_t by = 1) { value.store(value.load(std::memory_order_relaxed) + by, std::memory_order_relaxed); }
  uint64_t Get() const { return value.load(std::memory_order_relaxed); }
};

// One writer, one reader: the writer fills the slot only it holds and
// publishes it with one atomic exchange; the reader swaps the newest
// published slot for the one it held. No slot is ever read while written.
template <typename T>
struct TripleBuffer {
  static constexpr unsigned kSlotBits = 3;
  static constexpr unsigned kFresh = 4;
  T slots[3]{};
  unsigned writing = 0;                 // the writer's slot
  unsigned reading = 1;                 // the reader's slot
  std::atomic<unsigned> middle{2};      // the spare slot, kFresh once published
};

// Writer: the slot to fill.
template <typename T>
T& HandoverBack(TripleBuffer<T>& buffer) {
  return buffer.slots[buffer.writing];
}

// Writer: the filled slot becomes the newest; the writer gets the spare one.
template <typename T>
void HandoverPublish(TripleBuffer<T>& buffer) {
  unsigned spare = buffer.middle.exchange(buffer.writing | TripleBuffer<T>::kFresh, std::memory_order_acq_rel);
  buffer.writing = spare & TripleBuffer<T>::kSlotBits;
}

// Writer: the reader has taken the last record published (or none came yet).
template <typename T>
bool HandoverTaken(const TripleBuffer<T>& buffer) {
  return !(buffer.middle.load(std::memory_order_relaxed) & TripleBuffer<T>::kFresh);
}

// Reader: the newest published record (the one seen before when nothing new
// came).
template <typename T>
const T& HandoverLatest(TripleBuffer<T>& buffer) {
  if (buffer.middle.load(std::memory_order_relaxed) & TripleBuffer<T>::kFresh) {
    unsigned newest = buffer.middle.exchange(buffer.reading, std::memory_order_acq_rel);
    buffer.reading = newest & TripleBuffer<T>::kSlotBits;
  }
  return buffer.slots[buffer.reading];
}

// One writer, any number of readers, for a small record: a sequence count,
// odd while a write is under way, around the record kept in atomic words. The
// writer never waits; a reader tries again when a write overlapped its copy.
template <typename T>
struct SeqLock {
  static_assert(std::is_trivially_copyable_v<T>);
  static constexpr size_t kWords = (sizeof(T) + 7) / 8;
  std::atomic<uint64_t> sequence{0};
  std::atomic<uint64_t> words[kWords]{};
};

template <typename T>
void SeqLockWrite(SeqLock<T>& lock, const T& value) {
  uint64_t plain[SeqLock<T>::kWords] = {};
  std::memcpy(plain, &value, sizeof value);
  uint64_t sequence = lock.sequence.load(std::memory_order_relaxed);
  lock.sequence.store(sequence + 1, std::memory_order_relaxed);
  // Release stores: no word can be seen before the odd count is.
  for (size_t i = 0; i < SeqLock<T>::kWords; ++i) lock.words[i].store(plain[i], std::memory_order_release);
  lock.sequence.store(sequence + 2, std::memory_order_release);
}

template <typename T>
T SeqLockRead(const SeqLock<T>& lock) {
  uint64_t plain[SeqLock<T>::kWords];
  for (;;) {
    uint64_t before = lock.sequence.load(std::memory_order_acquire);
    if (before & 1) continue;
    // Acquire loads: a word of a later write makes the second count differ.
    for (size_t i = 0; i < SeqLock<T>::kWords; ++i) plain[i] = lock.words[i].load(std::memory_order_acquire);
    if (lock.sequence.load(std::memory_order_relaxed) != before) continue;
    T value;
    std::memcpy(&value, plain, sizeof value);
    return value;
  }
}

// One writer, one reader, a ring of slots filled in place and used again,
// so that nothing is allocated once their room has grown: the writer waits
// for a free slot, the reader for a filled one. A slot is the writer's until
// published and the reader's until released. Stop ends both waits for good.
// A writer that found the ring full waits until half of it is free: it is
// woken once for half a ring, not for every slot.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t slots) : slots_(slots) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Writer: the slot to fill next, once one is free; null once stopped.
  T* Room() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (written_ - read_ == slots_.size())
      freed_.wait(lock, [&] { return stopped_ || written_ - read_ <= slots_.size() / 2; });
    return stopped_ ? nullptr : &slots_[written_ % slots_.size()];
  }
  void Publish() {
    bool wanted;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++written_;
      wanted = written_ - read_ >= wanted_;
    }
    if (wanted) filled_.notify_one();
  }
  // Writer: nothing more comes; the reader takes what is left.
  void Finish() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_ = true;
    }
    filled_.notify_one();
  }
  // Reader: the oldest slot published, once there is one; null once
  // stopped, or finished with none left. A reader that finds none waits
  // for at_least of them (or the writer's last ones): one that is faster
  // than the writer is then woken once for several, not for each.
  T* Oldest(size_t at_least = 1) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (read_ == written_) {
      wanted_ = std::max<size_t>(1, std::min(at_least, slots_.size()));
      filled_.wait(lock, [&] { return stopped_ || finished_ || written_ - read_ >= wanted_; });
      wanted_ = 1;
    }
    return stopped_ || read_ == written_ ? nullptr : &slots_[read_ % slots_.size()];
  }
  void Release() {
    bool half_free;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++read_;
      half_free = written_ - read_ == slots_.size() / 2;
    }
    if (half_free) freed_.notify_one();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopped_ = true;
    }
    freed_.notify_all();
    filled_.notify_all();
  }

 private:
  std::vector<T> slots_;
  std::mutex mutex_;
  std::condition_variable freed_, filled_;
  uint64_t written_ = 0, read_ = 0;
  uint64_t wanted_ = 1;  // records the reader waits for
  bool stopped_ = false, finished_ = false;
};

}  // namespace pc
