#include "pc/keyboard.h"

#include <thread>

#include "pc/bus.h"
#include "pc/video.h"

namespace pc {

KeyboardState Keyboard;

void KeyboardReset() {
  Keyboard.head.store(0);
  Keyboard.tail.store(0);
  Keyboard.typed_keys.store(true);
  Keyboard.script_pending.store(false);
  Keyboard.on_wait = nullptr;
  Keyboard.waiting.store(false);
  Keyboard.empty_reads = 0;
  Keyboard.port_reads_seen = BusPortReads;
}

void KeyboardOnWait(void (*on_wait)()) { Keyboard.on_wait = on_wait; }

namespace {

constexpr KeyPress kEnter{13, 28};

void WaitEnds() {
  if (Keyboard.waiting.load(std::memory_order_relaxed)) Keyboard.waiting.store(false);
}

void WaitBegins() {
  VideoPublish();
  Keyboard.waiting.store(true);
  if (Keyboard.on_wait) Keyboard.on_wait();
}

bool NoKeyWaiting(KeyPress* key) {
  if (BusPortReads != Keyboard.port_reads_seen) {
    Keyboard.port_reads_seen = BusPortReads;
    Keyboard.empty_reads = 0;
    WaitEnds();
    return false;
  }
  if (++Keyboard.empty_reads == kWaitReads) WaitBegins();
  if (Keyboard.empty_reads < kWaitReads || Keyboard.typed_keys.load() || Keyboard.script_pending.load())
    return false;
  Keyboard.empty_reads = 0;
  *key = kEnter;
  return true;
}

}  // namespace

// Several host threads may push; one spin flag orders them. The counter's
// thread only reads, without waiting on the flag.
bool KeyboardPush(uint8_t ch, uint8_t scan) {
  while (Keyboard.writing.exchange(true, std::memory_order_acquire)) std::this_thread::yield();
  unsigned tail = Keyboard.tail.load(std::memory_order_relaxed);
  unsigned next = (tail + 1) % kKeyboardSlots;
  bool stored = next != Keyboard.head.load(std::memory_order_acquire);
  if (stored) {
    Keyboard.ring[tail] = KeyPress{ch, scan};
    Keyboard.tail.store(next, std::memory_order_release);
  }
  Keyboard.writing.store(false, std::memory_order_release);
  return stored;
}

bool KeyboardPop(KeyPress* key) {
  unsigned head = Keyboard.head.load(std::memory_order_relaxed);
  if (head == Keyboard.tail.load(std::memory_order_acquire)) return NoKeyWaiting(key);
  Keyboard.empty_reads = 0;
  WaitEnds();
  *key = Keyboard.ring[head];
  Keyboard.head.store((head + 1) % kKeyboardSlots, std::memory_order_release);
  return true;
}

bool KeyboardEmpty() {
  return Keyboard.head.load(std::memory_order_acquire) ==
         Keyboard.tail.load(std::memory_order_acquire);
}

}  // namespace pc
