#include "measure/precision.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "display/block_font.h"
#include "display/main_screen.h"
#include "display/screen.h"
#include "records/settings.h"

namespace {

constexpr int kLastStep = 4;
constexpr int16_t kStepHz[kLastStep + 1] = {1, 2, 5, 10, 50};

constexpr int kSingleDigits = 7;
constexpr int kDoubleDigits = 16;
// Enough digits for the exact decimal value of any float (at most 112
// significant digits) or double (at most 767), so printf never rounds: the
// rule rounds the exact value half away from zero, printf half to even.
constexpr int kSingleExactDigits = 120;
constexpr int kDoubleExactDigits = 770;
constexpr int kTextRoom = 32;

struct NumberForm {
  int wanted;
  int exact;
  char letter;
};
constexpr NumberForm kSingleForm{kSingleDigits, kSingleExactDigits, 'E'};
constexpr NumberForm kDoubleForm{kDoubleDigits, kDoubleExactDigits, 'D'};

struct Digits {
  char digit[kDoubleDigits + 1];
  int count;
  int exponent;
};

// |x| rounded to `wanted` significant digits, half away from zero, trailing
// zeros dropped; exponent is the power of ten of the first digit.
Digits RoundDecimal(double magnitude, const NumberForm& form) {
  char exact[kDoubleExactDigits + 16];
  std::snprintf(exact, sizeof exact, "%.*e", form.exact, magnitude);
  const int wanted = form.wanted;
  Digits d{};
  d.digit[0] = exact[0];
  for (int i = 1; i < wanted; ++i) d.digit[i] = exact[i + 1];
  const char first_dropped = exact[wanted + 1];
  d.exponent = std::atoi(exact + 3 + form.exact);
  if (first_dropped >= '5') {
    int i = wanted - 1;
    while (i >= 0 && d.digit[i] == '9') d.digit[i--] = '0';
    if (i >= 0) {
      ++d.digit[i];
    } else {
      d.digit[0] = '1';
      ++d.exponent;
    }
  }
  d.count = wanted;
  while (d.count > 1 && d.digit[d.count - 1] == '0') --d.count;
  return d;
}

int AppendExponent(char* out, int length, char letter, int exponent) {
  out[length++] = letter;
  out[length++] = exponent < 0 ? '-' : '+';
  const int size = std::abs(exponent);
  if (size >= 100) out[length++] = static_cast<char>('0' + size / 100);
  out[length++] = static_cast<char>('0' + size / 10 % 10);
  out[length++] = static_cast<char>('0' + size % 10);
  return length;
}

// The number rule in the given form; writes the text to out and returns its
// length.
int FormatNumber(double x, const NumberForm& form, char* out) {
  int length = 0;
  out[length++] = std::signbit(x) && x != 0 ? '-' : ' ';
  if (x == 0) {
    out[length++] = '0';
    return length;
  }
  if (!std::isfinite(x)) {
    const char* word = std::isnan(x) ? "NAN" : "INF";
    while (*word) out[length++] = *word++;
    return length;
  }
  const Digits d = RoundDecimal(std::fabs(x), form);
  const int wanted = form.wanted;
  const int n = d.count;
  const int e = d.exponent - (n - 1);
  const int p = e + n;
  if (e < -wanted || e > wanted || p > wanted) {
    out[length++] = d.digit[0];
    if (n > 1) {
      out[length++] = '.';
      for (int i = 1; i < n; ++i) out[length++] = d.digit[i];
    }
    return AppendExponent(out, length, form.letter, d.exponent);
  }
  if (p <= 0) {
    out[length++] = '.';
    for (int i = 0; i < -p; ++i) out[length++] = '0';
    for (int i = 0; i < n; ++i) out[length++] = d.digit[i];
  } else if (p >= n) {
    for (int i = 0; i < n; ++i) out[length++] = d.digit[i];
    for (int i = n; i < p; ++i) out[length++] = '0';
  } else {
    for (int i = 0; i < p; ++i) out[length++] = d.digit[i];
    out[length++] = '.';
    for (int i = p; i < n; ++i) out[length++] = d.digit[i];
  }
  return length;
}

// The reading is rounded to single precision before it is written; the text
// goes into DisplayText's own room, so no string is built on the way.
float SetResultText(double value) {
  char text[kTextRoom];
  const float shown = static_cast<float>(std::fabs(value));
  const int length = FormatNumber(shown, kSingleForm, text);
  DisplayText.assign(text, length);
  DisplayText.append(Settings.Unit);
  return shown;
}

// A positive factor multiplies the reading and the offset is added after;
// a negative one divides it, after the offset is added.
double ScaledReading(double hz_times_count) {
  if (Settings.Offset > 0.0f) return hz_times_count * Settings.Offset + Settings.HzOffset;
  return (hz_times_count + Settings.HzOffset) / Settings.Offset;
}

float SetZeroText() {
  DisplayText.assign(" 0");
  DisplayText.append(Settings.Unit);
  return 0;
}

}  // namespace

std::string FormatSingle(float x) {
  char text[kTextRoom];
  return std::string(text, FormatNumber(x, kSingleForm, text));
}

std::string FormatDouble(double x) {
  char text[kTextRoom];
  return std::string(text, FormatNumber(x, kDoubleForm, text));
}

float MakeResultText(int32_t count) {
  if (count == 0) return SetZeroText();
  // Formed in 64 bits, the product is exact in a double as well.
  const int64_t hz_times_count = static_cast<int64_t>(Settings.PrecisionHz) * count;
  return SetResultText(ScaledReading(static_cast<double>(hz_times_count)));
}

float MakeResultTextSingle(float count) {
  if (count == 0.0f) return SetZeroText();
  return SetResultText(ScaledReading(static_cast<double>(Settings.PrecisionHz) * count));
}

void ChangePrecisionStep() {
  ++Settings.PrecisionStep;
  if (Settings.PrecisionStep > kLastStep || Settings.PrecisionStep < 0) Settings.PrecisionStep = 0;
  BlankDigitField();
  DrainKeys();
  Settings.Scans = Settings.Calibrations[Settings.PrecisionStep];
  Settings.PrecisionHz = kStepHz[Settings.PrecisionStep];
  DrawPrecisionLine();
}
