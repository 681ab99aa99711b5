// The BIOS keyboard buffer: a ring of (character, scan code) pairs. Host
// threads push into it; the program reads it without waiting.
#pragma once
#include <atomic>
#include <cstdint>

namespace pc {

constexpr int kKeyboardSlots = 16;

struct KeyPress {
  uint8_t ch;    // 0 for an extended key
  uint8_t scan;
};

// The keys the program, the window, the line display, the manual and key
// scripts name: what the BIOS gives for each.
constexpr KeyPress kEscKey{27, 1};
constexpr KeyPress kBackspaceKey{8, 14};
constexpr KeyPress kTabKey{'\t', 15};
constexpr KeyPress kEnterKey{13, 28};
constexpr KeyPress kCommaKey{',', 51};
constexpr KeyPress kSpaceKey{' ', 57};
constexpr KeyPress kF1Key{0, 59};
constexpr KeyPress kPageUpKey{0, 73};
constexpr KeyPress kPageDownKey{0, 81};
constexpr uint8_t kScanF1 = kF1Key.scan;
constexpr uint8_t kScanPageUp = kPageUpKey.scan;
constexpr uint8_t kScanPageDown = kPageDownKey.scan;

// Names of keys in a key script (--keys); any other printable character
// stands for itself.
struct NamedKey {
  const char* name;
  KeyPress key;
};
constexpr NamedKey kNamedKeys[] = {
    {"esc", kEscKey},  {"space", kSpaceKey},   {"enter", kEnterKey}, {"f1", kF1Key},
    {"pgup", kPageUpKey}, {"pgdn", kPageDownKey}, {"comma", kCommaKey},
};

// Where no key can ever come (no window, no terminal, no key script left), a
// wait for a key would never end. A wait is the keyboard read empty again and
// again with no port read between (counting, test mode and the views read a
// port every round); it is then told to the host, and where no key can come
// it ends with Enter, a key every wait takes and no other place needs.
constexpr int kWaitReads = 8;

struct KeyboardState {
  KeyPress ring[kKeyboardSlots];
  std::atomic<unsigned> head{0};   // next to read
  std::atomic<unsigned> tail{0};   // next to write
  std::atomic<bool> writing{false};
  // Host side: whether keys may be typed (a window or a terminal; true after
  // reset), and whether a script still has keys to press. A wait ends by
  // itself only when neither can bring a key.
  std::atomic<bool> typed_keys{true};
  std::atomic<bool> script_pending{false};
  // Host side, run on the counter's thread when a wait begins; may be null
  // (KeyboardOnWait).
  void (*on_wait)() = nullptr;
  // Any thread: the program waits for a key now. The screen it shows while
  // it waits (a stop report, the debug report) is handed to the presenter
  // as the wait begins.
  std::atomic<bool> waiting{false};
  // Counter's thread: empty reads since the last port read.
  int empty_reads = 0;
  uint64_t port_reads_seen = 0;
};
extern KeyboardState Keyboard;

void KeyboardReset();
// The host's handler of a wait for a key; KeyboardReset clears it.
void KeyboardOnWait(void (*on_wait)());
// Thread-safe; a full buffer drops the key, as the BIOS does.
bool KeyboardPush(uint8_t ch, uint8_t scan);
// Counter thread: one key if one waits (or the Enter that ends a wait where
// no key can come).
bool KeyboardPop(KeyPress* key);
bool KeyboardEmpty();

}  // namespace pc
