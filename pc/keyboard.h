// The BIOS keyboard buffer: a ring of (character, scan code) pairs. Host
// threads push into it; the program reads it without waiting.
#pragma once
#include <atomic>
#include <cstdint>

namespace pc {

constexpr uint8_t kScanF1 = 59;
constexpr uint8_t kScanPageUp = 73;
constexpr uint8_t kScanPageDown = 81;
constexpr int kKeyboardSlots = 16;

struct KeyPress {
  uint8_t ch;    // 0 for an extended key
  uint8_t scan;
};

struct KeyboardState {
  KeyPress ring[kKeyboardSlots];
  std::atomic<unsigned> head{0};   // next to read
  std::atomic<unsigned> tail{0};   // next to write
  std::atomic<bool> writing{false};
};
extern KeyboardState Keyboard;

void KeyboardReset();
// Thread-safe; a full buffer drops the key, as the BIOS does.
bool KeyboardPush(uint8_t ch, uint8_t scan);
// Counter thread: one key if one waits.
bool KeyboardPop(KeyPress* key);
bool KeyboardEmpty();

}  // namespace pc
