#include "host/remote/scpi_parse.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "host/remote/scpi_errors.h"

namespace {

bool IsLetter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsBlank(char c) { return c == ' ' || c == '\t'; }
// Letters, digits and '_' continue a mnemonic or a word.
bool IsNameChar(char c) { return IsLetter(c) || IsDigit(c) || c == '_'; }

char Upper(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }

struct Cursor {
  std::string_view text;
  size_t at = 0;
  bool End() const { return at >= text.size(); }
  char Peek() const { return End() ? '\0' : text[at]; }
  void SkipBlanks() {
    while (!End() && IsBlank(text[at])) ++at;
  }
};

// A mnemonic: a letter, then letters, digits and '_'; its trailing digits
// are its numeric suffix.
int ReadMnemonic(Cursor* c, ScpiMnemonic* m) {
  if (!IsLetter(c->Peek())) return c->End() ? kScpiCommandHeaderError : kScpiInvalidCharacter;
  const size_t from = c->at;
  while (!c->End() && IsNameChar(c->Peek())) ++c->at;
  std::string_view word = c->text.substr(from, c->at - from);
  size_t digits = word.size();
  while (digits > 0 && IsDigit(word[digits - 1])) --digits;
  const std::string_view suffix = word.substr(digits);
  word = word.substr(0, digits);
  if (word.size() > kScpiMnemonicMost) return kScpiMnemonicTooLong;
  m->name.clear();
  for (char ch : word) m->name += Upper(ch);
  m->suffix = -1;
  if (!suffix.empty()) {
    if (suffix.size() > 9) return kScpiHeaderSuffixOutOfRange;
    m->suffix = std::atoi(std::string(suffix).c_str());
  }
  return 0;
}

int ReadHeader(Cursor* c, ScpiUnit* unit) {
  if (c->Peek() == '*') {
    ++c->at;
    unit->common = true;
    ScpiMnemonic m;
    if (int error = ReadMnemonic(c, &m)) return error;
    if (m.suffix >= 0) return kScpiHeaderSuffixOutOfRange;
    unit->path.push_back(m);
  } else {
    if (c->Peek() == ':') {
      unit->absolute = true;
      ++c->at;
    }
    for (;;) {
      ScpiMnemonic m;
      if (int error = ReadMnemonic(c, &m)) return error;
      unit->path.push_back(m);
      if (c->Peek() != ':') break;
      ++c->at;
    }
  }
  if (c->Peek() == '?') {
    unit->query = true;
    ++c->at;
  }
  return 0;
}

// Decimal numeric data: [+|-] digits [. digits] [E [+|-] digits], then an
// optional suffix unit after optional blanks.
int ReadNumber(Cursor* c, ScpiParam* p) {
  const size_t from = c->at;
  if (c->Peek() == '+' || c->Peek() == '-') ++c->at;
  size_t mantissa_digits = 0;
  while (IsDigit(c->Peek())) ++c->at, ++mantissa_digits;
  if (c->Peek() == '.') {
    ++c->at;
    while (IsDigit(c->Peek())) ++c->at, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return kScpiNumericDataError;
  if (mantissa_digits > 255) return kScpiTooManyDigits;
  // An E followed by digits is the exponent; otherwise it begins a unit.
  if (Upper(c->Peek()) == 'E') {
    const size_t mark = c->at++;
    if (c->Peek() == '+' || c->Peek() == '-') ++c->at;
    size_t exponent_digits = 0;
    while (IsDigit(c->Peek())) ++c->at, ++exponent_digits;
    if (exponent_digits == 0) c->at = mark;
  }
  const std::string number(c->text.substr(from, c->at - from));
  char* end = nullptr;
  p->kind = ScpiParamKind::Number;
  p->number = std::strtod(number.c_str(), &end);
  if (!end || *end != '\0') return kScpiInvalidCharacterInNumber;
  if (!std::isfinite(p->number)) return kScpiExponentTooLarge;
  const size_t before_unit = c->at;
  c->SkipBlanks();
  if (IsLetter(c->Peek())) {
    while (IsLetter(c->Peek())) p->unit += Upper(c->text[c->at++]);
    if (p->unit.size() > kScpiMnemonicMost) return kScpiInvalidSuffix;
    if (IsDigit(c->Peek())) return kScpiInvalidSuffix;
  } else {
    c->at = before_unit;
  }
  if (IsDigit(c->Peek()) || c->Peek() == '.') return kScpiInvalidCharacterInNumber;
  return 0;
}

// A string in single or double quotes; a quote doubled stands for itself.
int ReadString(Cursor* c, ScpiParam* p) {
  const char quote = c->text[c->at++];
  p->kind = ScpiParamKind::Text;
  for (;;) {
    if (c->End()) return kScpiInvalidStringData;
    const char ch = c->text[c->at++];
    if (ch == quote) {
      if (c->Peek() != quote) return 0;
      ++c->at;
    }
    p->text += ch;
  }
}

// A channel list: "(@" ... ")", kept as written between them.
int ReadChannels(Cursor* c, ScpiParam* p) {
  if (c->text.substr(c->at, 2) != "(@") return kScpiInvalidCharacter;
  c->at += 2;
  const size_t close = c->text.find(')', c->at);
  if (close == std::string_view::npos) return kScpiSyntaxError;
  p->kind = ScpiParamKind::Channels;
  p->text = std::string(c->text.substr(c->at, close - c->at));
  c->at = close + 1;
  return 0;
}

int ReadWord(Cursor* c, ScpiParam* p) {
  p->kind = ScpiParamKind::Word;
  while (IsNameChar(c->Peek())) p->text += Upper(c->text[c->at++]);
  if (p->text.size() > kScpiMnemonicMost) return kScpiCharacterDataTooLong;
  return 0;
}

int ReadParam(Cursor* c, ScpiParam* p) {
  const char ch = c->Peek();
  if (c->End() || ch == ',') return kScpiMissingParameter;
  if (IsDigit(ch) || ch == '+' || ch == '-' || ch == '.') return ReadNumber(c, p);
  if (ch == '"' || ch == '\'') return ReadString(c, p);
  if (ch == '(') return ReadChannels(c, p);
  if (IsLetter(ch)) return ReadWord(c, p);
  // Block data and non-decimal numbers (#...) are nothing any command takes.
  if (ch == '#') return kScpiDataTypeError;
  return kScpiInvalidCharacter;
}

}  // namespace

std::vector<std::string_view> SplitScpiUnits(std::string_view line) {
  std::vector<std::string_view> units;
  char quote = 0;
  bool in_channels = false;
  size_t from = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char ch = line[i];
    if (quote) {
      if (ch == quote) quote = 0;
    } else if (in_channels) {
      if (ch == ')') in_channels = false;
    } else if (ch == '"' || ch == '\'') {
      quote = ch;
    } else if (ch == '(') {
      in_channels = true;
    } else if (ch == ';') {
      units.push_back(line.substr(from, i - from));
      from = i + 1;
    }
  }
  units.push_back(line.substr(from));
  return units;
}

int ParseScpiUnit(std::string_view text, ScpiUnit* unit) {
  *unit = ScpiUnit{};
  Cursor c{text};
  c.SkipBlanks();
  if (c.End()) return kScpiCommandHeaderError;
  if (int error = ReadHeader(&c, unit)) return error;
  if (c.End()) return 0;
  if (!IsBlank(c.Peek())) return c.Peek() == ',' || c.Peek() == ';' ? kScpiInvalidSeparator : kScpiInvalidCharacter;
  c.SkipBlanks();
  if (c.End()) return 0;
  for (;;) {
    if (unit->params.size() == kScpiMostParams) return kScpiParameterNotAllowed;
    unit->params.emplace_back();
    if (int error = ReadParam(&c, &unit->params.back())) return error;
    c.SkipBlanks();
    if (c.End()) return 0;
    if (c.Peek() != ',') return kScpiInvalidSeparator;
    ++c.at;
    c.SkipBlanks();
    if (c.End()) return kScpiMissingParameter;
  }
}
