#include "pc/keyboard.h"

#include <thread>

namespace pc {

KeyboardState Keyboard;

void KeyboardReset() {
  Keyboard.head.store(0);
  Keyboard.tail.store(0);
}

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
  if (head == Keyboard.tail.load(std::memory_order_acquire)) return false;
  *key = Keyboard.ring[head];
  Keyboard.head.store((head + 1) % kKeyboardSlots, std::memory_order_release);
  return true;
}

bool KeyboardEmpty() {
  return Keyboard.head.load(std::memory_order_acquire) ==
         Keyboard.tail.load(std::memory_order_acquire);
}

}  // namespace pc
