#include "records/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>

namespace {

// Beyond this a hexadecimal or octal value no longer grows; it is far above
// any address anyway.
constexpr uint64_t kRadixValueCap = uint64_t{1} << 60;

int DigitValue(char c, int radix) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  else if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  else if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < radix ? value : -1;
}

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// "&H" and "&O" numbers: a value that fits 16 bits is a signed 16-bit
// number (&HFFFF is -1), one that fits 32 bits a signed 32-bit number.
double ReadRadixNumber(std::string_view digits, int radix) {
  uint64_t value = 0;
  for (char c : digits) {
    const int digit = DigitValue(c, radix);
    if (digit < 0) break;
    value = value * radix + digit;
    if (value > kRadixValueCap) value = kRadixValueCap;
  }
  if (value <= 0xFFFF) return static_cast<int16_t>(value);
  if (value <= 0xFFFFFFFF) return static_cast<int32_t>(value);
  return static_cast<double>(value);
}

size_t SkipDigits(std::string_view text, size_t pos) {
  while (pos < text.size() && IsDecimalDigit(text[pos])) ++pos;
  return pos;
}

// Digits with an optional sign, fraction and exponent (E or D); the reading
// stops at the first character that cannot continue the number.
double ReadDecimalNumber(std::string_view text) {
  size_t pos = 0;
  bool negative = false;
  if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) negative = text[pos++] == '-';
  std::string number;
  const size_t whole_end = SkipDigits(text, pos);
  number.append(text.substr(pos, whole_end - pos));
  pos = whole_end;
  if (pos < text.size() && text[pos] == '.') {
    const size_t fraction_end = SkipDigits(text, pos + 1);
    number.append(text.substr(pos, fraction_end - pos));
    pos = fraction_end;
  }
  if (number.find_first_of("0123456789") == std::string::npos) return 0.0;

  bool exponent_negative = false;
  if (pos < text.size() && std::string_view("EeDd").find(text[pos]) != std::string_view::npos) {
    size_t exponent_pos = pos + 1;
    std::string_view sign;
    if (exponent_pos < text.size() && (text[exponent_pos] == '+' || text[exponent_pos] == '-'))
      sign = text.substr(exponent_pos++, 1);
    const size_t exponent_end = SkipDigits(text, exponent_pos);
    if (exponent_end > exponent_pos) {
      exponent_negative = sign == "-";
      number += 'e';
      number.append(sign);
      number.append(text.substr(exponent_pos, exponent_end - exponent_pos));
    }
  }

  double value = 0.0;
  const auto result = std::from_chars(number.data(), number.data() + number.size(), value);
  if (result.ec == std::errc::result_out_of_range) value = exponent_negative ? 0.0 : HUGE_VAL;
  return negative ? -value : value;
}

}  // namespace

double ReadNumberText(const std::string& text) {
  const std::string_view view(text);
  if (view.empty() || view[0] != '&') return ReadDecimalNumber(view);
  if (view.size() > 1 && (view[1] == 'H' || view[1] == 'h')) return ReadRadixNumber(view.substr(2), 16);
  if (view.size() > 1 && (view[1] == 'O' || view[1] == 'o')) return ReadRadixNumber(view.substr(2), 8);
  return ReadRadixNumber(view.substr(1), 8);
}

std::string TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(' ');
  return std::string(text.substr(first, last - first + 1));
}
