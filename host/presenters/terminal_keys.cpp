#include "host/presenters/terminal_keys.h"

namespace {

constexpr char kEsc = 27;

// Escape sequences after ESC: vt100 / xterm (ESC O P, ESC [ 11 ~), the Linux
// console's F1 (ESC [ [ A), Page Up and Page Down.
struct EscapeKey {
  const char* tail;
  uint8_t scan;
};
constexpr EscapeKey kEscapeKeys[] = {
    {"OP", pc::kScanF1},       {"[11~", pc::kScanF1},       {"[[A", pc::kScanF1},
    {"[5~", pc::kScanPageUp},  {"[6~", pc::kScanPageDown},
};

// Length of the escape sequence at the start of text (text[0] is ESC), 0 when
// it is cut off. A control sequence ends at its final byte 40h..7Eh; ESC O
// and ESC [ [ take one byte more.
size_t EscapeLength(const std::string& text) {
  if (text.size() < 2) return 0;
  if (text[1] == 'O') return text.size() >= 3 ? 3 : 0;
  if (text[1] != '[') return 1;
  if (text.size() >= 3 && text[2] == '[') return text.size() >= 4 ? 4 : 0;
  for (size_t i = 2; i < text.size(); ++i)
    if (text[i] >= 0x40 && text[i] <= 0x7E) return i + 1;
  return 0;
}

void DecodeEscape(const std::string& sequence, std::vector<pc::KeyPress>* keys) {
  if (sequence.size() == 1) {
    keys->push_back(pc::kEscKey);
    return;
  }
  for (const auto& known : kEscapeKeys)
    if (sequence.compare(1, std::string::npos, known.tail) == 0) keys->push_back({0, known.scan});
}

// One plain byte; returns the bytes used (CR LF is one Enter).
size_t DecodePlain(const std::string& text, std::vector<pc::KeyPress>* keys) {
  uint8_t byte = static_cast<uint8_t>(text[0]);
  if (byte == '\r' || byte == '\n') {
    keys->push_back(pc::kEnterKey);
    return (byte == '\r' && text.size() > 1 && text[1] == '\n') ? 2 : 1;
  }
  if (byte == 0x7F || byte == '\b')
    keys->push_back(pc::kBackspaceKey);
  else if (byte == '\t')
    keys->push_back(pc::kTabKey);
  else if (byte == ' ')
    keys->push_back(pc::kSpaceKey);
  else if (byte > ' ' && byte < 0x7F)
    keys->push_back({byte, 0});
  return 1;
}

}  // namespace

bool DecodeTerminalKeys(std::string* pending, bool timed_out, std::vector<pc::KeyPress>* keys) {
  std::string& text = *pending;
  while (!text.empty()) {
    size_t used = 0;
    if (text[0] == kEsc) {
      used = EscapeLength(text);
      if (used == 0 && !timed_out) return true;
      // A sequence that never finished: the ESC key, the rest as typed.
      if (used == 0) used = 1;
      DecodeEscape(text.substr(0, used), keys);
    } else {
      used = DecodePlain(text, keys);
    }
    text.erase(0, used);
  }
  return false;
}
