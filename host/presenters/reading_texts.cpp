#include "host/presenters/reading_texts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "records/number_text.h"

namespace {

constexpr const char* kGap = "   ";

bool ReadingOf(const ReadingSnapshot& reading, ProgramView view) {
  return reading.serial != 0 && reading.view == view;
}

}  // namespace

std::string ReciprocalText(const ReadingSnapshot& reading) {
  if (!reading.has_hires) return "";
  char text[48];
  std::snprintf(text, sizeof text, "%.4f Hz", reading.hires_hz);
  return text;
}

std::string FittedText(const ReadingSnapshot& reading) {
  if (!reading.has_fit) return "";
  constexpr int kMostDecimals = 9;
  const int decimals =
      reading.u_hz > 0 ? std::clamp(1 - static_cast<int>(std::floor(std::log10(reading.u_hz))), 0, kMostDecimals)
                       : kMostDecimals;
  char text[64];
  std::snprintf(text, sizeof text, "%.*f ± %.*f Hz", decimals, reading.fit_hz, decimals, reading.u_hz);
  return text;
}

std::string AverageText(const ReadingSnapshot& reading) {
  if (reading.averaged <= 0) return "";
  char text[96];
  std::snprintf(text, sizeof text, "mean %.4f sd %.4f (n=%d)", reading.mean_hz, reading.sd_hz,
                reading.averaged);
  return text;
}

std::string PartsText(double ppm) {
  char text[48];
  if (std::fabs(ppm) >= 1)
    std::snprintf(text, sizeof text, "%+.2f ppm", ppm);
  else
    std::snprintf(text, sizeof text, "%+.1f ppb", ppm * 1e3);
  return text;
}

std::string CorrectedText(const ReadingSnapshot& reading) {
  if (!reading.referenced || !reading.has_hires) return "";
  if (!reading.has_corrected) return "corrected - (no reference)";
  char text[48];
  std::snprintf(text, sizeof text, "corrected %.4f Hz", reading.corrected_hz);
  return text;
}

std::string ClockErrorText(const ReadingSnapshot& reading) {
  if (!reading.has_corrected) return "";
  char text[48];
  // As --calibrate says it: a clock that runs slow makes readings high; an
  // error that rounds to 0.00 has no direction.
  const bool right = std::fabs(reading.clock_ppm) < 0.005;
  std::snprintf(text, sizeof text, "clock error %+.2f ppm%s", right ? 0.0 : reading.clock_ppm,
                right ? "" : reading.clock_ppm > 0 ? " (runs slow)" : " (runs fast)");
  return text;
}

std::string CardClockText(const ReadingSnapshot& reading) {
  if (!reading.has_card) return "";
  char text[64];
  std::snprintf(text, sizeof text, "card %+.2f ± %.2f ppm", reading.card_ppm, reading.card_u_ppm);
  return text;
}

std::string DeviationText(const ReadingSnapshot& reading) {
  if (!reading.has_deviation) return "";
  char text[64];
  std::snprintf(text, sizeof text, "deviation %+.4f Hz ", reading.deviation_hz);
  return text + PartsText(reading.deviation_ppm);
}

std::string LevelText(const ReadingSnapshot& reading) {
  if (!reading.has_level) return "";
  char text[32];
  std::snprintf(text, sizeof text, "level %.1f dBFS", reading.level_dbfs);
  return text;
}

std::string SnrText(const ReadingSnapshot& reading) {
  if (!reading.has_level) return "";
  char text[32];
  std::snprintf(text, sizeof text, "SNR %.1f dB", reading.snr_db);
  return text;
}

namespace {

// Cuts a text to at most `bytes`, never inside a UTF-8 character.
std::string Cut(const std::string& text, size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

void AddPart(std::vector<LinePart>* parts, const std::string& text, const std::string& brief = "",
             bool essential = false) {
  if (!text.empty()) parts->push_back({text, static_cast<int>(parts->size()), brief, essential});
}

std::string Joined(std::vector<LinePart> parts, const std::string& lead) {
  std::stable_sort(parts.begin(), parts.end(), [](const LinePart& a, const LinePart& b) { return a.place < b.place; });
  std::string line = lead;
  for (size_t i = 0; i < parts.size(); ++i) line += (i ? kGap : "") + parts[i].text;
  return line;
}

}  // namespace

namespace {

// The parts that fit, each in its whole text or else its brief one (in
// brief first where `brief_first`); `kept` says which essential parts are
// there, in their order.
std::vector<LinePart> Take(const std::vector<LinePart>& parts, size_t room, size_t used, bool brief_first,
                           std::vector<bool>* kept) {
  std::vector<LinePart> taken;
  for (const LinePart& part : parts) {
    const size_t gap = taken.empty() ? 0 : std::strlen(kGap);
    const std::string& first = brief_first && !part.brief.empty() ? part.brief : part.text;
    const std::string& second = brief_first || part.brief.empty() ? first : part.brief;
    const std::string* text = used + gap + first.size() <= room    ? &first
                              : used + gap + second.size() <= room ? &second
                                                                   : nullptr;
    if (part.essential) kept->push_back(text != nullptr);
    if (text) {
      taken.push_back({*text, part.place});
      used += gap + text->size();
    } else if (taken.empty() && used < room) {
      taken.push_back({Cut(part.text, room - used), part.place});
      used = room;
    }
  }
  return taken;
}

}  // namespace

std::string FitLine(const std::vector<LinePart>& parts, int columns, const std::string& lead) {
  const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
  std::vector<bool> kept_whole, kept_brief;
  std::vector<LinePart> whole = Take(parts, room, lead.size(), false, &kept_whole);
  std::vector<LinePart> brief = Take(parts, room, lead.size(), true, &kept_brief);
  const bool brief_keeps_more = kept_whole < kept_brief;
  return Cut(Joined(brief_keeps_more ? brief : whole, lead), room);
}

std::string WholeLine(const std::vector<LinePart>& parts, const std::string& lead) { return Joined(parts, lead); }

std::string RfText(const ReadingSnapshot& reading) {
  if (!reading.has_rf) return "";
  char text[48];
  std::snprintf(text, sizeof text, "RF %.4f Hz", reading.rf_hz);
  return text;
}

std::string SegmentText(const ReadingSnapshot& reading) {
  if (reading.segment == 0) return "";
  const bool rf = reading.has_rf;
  char text[96];
  std::snprintf(text, sizeof text, "segment %d %s%.4f ± %.4f Hz (n=%lld)", reading.segment, rf ? "RF " : "",
                rf ? reading.segment_rf_mean_hz : reading.segment_mean_hz, reading.segment_sem_hz,
                static_cast<long long>(reading.segment_gates));
  return text;
}

std::vector<LinePart> ReadingParts(const ReadingSnapshot& reading) {
  std::vector<LinePart> parts;
  AddPart(&parts, TrimBlanks(reading.text), "", true);
  const std::string precise = reading.referenced ? CorrectedText(reading) : ReciprocalText(reading);
  const std::string fitted = FittedText(reading);
  AddPart(&parts, fitted.empty() ? precise : fitted, "", true);
  const std::string word = GateWordText(reading.quality);
  if (!word.empty()) AddPart(&parts, "signal " + word, word, true);
  if (reading.limit == kLimitLow) AddPart(&parts, "below the limit", "LOW", true);
  if (reading.limit == kLimitHigh) AddPart(&parts, "above the limit", "HIGH", true);
  if (reading.held) AddPart(&parts, "HOLD");
  AddPart(&parts, RfText(reading));
  AddPart(&parts, DeviationText(reading));
  if (reading.view != ProgramView::Scope) AddPart(&parts, std::to_string(reading.precision_hz) + " Hz step");
  AddPart(&parts, SegmentText(reading));
  AddPart(&parts, AverageText(reading));
  AddPart(&parts, ClockErrorText(reading));
  AddPart(&parts, CardClockText(reading));
  if (!fitted.empty() && reading.referenced) AddPart(&parts, precise);
  if ((reading.referenced || !fitted.empty()) && reading.has_hires) AddPart(&parts, "reciprocal " + ReciprocalText(reading));
  if (reading.has_level) AddPart(&parts, LevelText(reading) + " " + SnrText(reading));
  AddPart(&parts, reading.channel);
  return parts;
}

std::string ReadingLine(const ReadingSnapshot& reading) { return WholeLine(ReadingParts(reading)); }

namespace {

// A key and what it does, in long and in short words.
struct KeyHint {
  const char* keys;
  const char* does;
  const char* does_briefly;
};

std::vector<KeyHint> HintsOf(ViewRecord view) {
  switch (view.view) {
    case ProgramView::Counter: {
      std::vector<KeyHint> hints = {{"SPACE", "precision step", "step"}, {"S", "scope chart", "scope"},
                                    {"V", "signal view", "signal"},      {"H", "hold", "hold"},
                                    {"F1 or ?", "manual", "manual"},     {"ESC", "quit", "quit"}};
      if (view.fast) hints.erase(hints.begin() + 4);
      return hints;
    }
    case ProgramView::Hold: return {{"any key", "ends the hold", "ends the hold"}};
    case ProgramView::Scope: return {{"any key", "returns to the counter", "back"}};
    case ProgramView::Signal:
      return {{"+ -", "Sync by 1", "Sync 1"}, {"PgUp PgDn", "Sync by 10", "Sync 10"},
              {"any other key", "returns to the counter", "back"}};
    case ProgramView::Test: return {{"ESC", "quits", "quits"}};
    default: return {};
  }
}

}  // namespace

std::string KeyHints(ViewRecord view, int columns) {
  const std::vector<KeyHint> hints = HintsOf(view);
  if (hints.empty()) return "";
  const std::string lead = "keys: ";
  std::vector<LinePart> whole, brief;
  for (const KeyHint& hint : hints) {
    whole.push_back({std::string(hint.keys) + " " + hint.does, static_cast<int>(whole.size())});
    brief.push_back({std::string(hint.keys) + " " + hint.does_briefly, static_cast<int>(brief.size())});
  }
  std::string line = WholeLine(whole, lead);
  if (static_cast<int>(line.size()) < columns) return line;
  // The way out matters most: ESC, where it is one of several keys, is kept first.
  std::stable_partition(brief.begin(), brief.end(), [](const LinePart& part) { return part.text.rfind("ESC ", 0) == 0; });
  return FitLine(brief, columns, lead);
}

std::vector<LinePart> StatusParts(const ReadingSnapshot& reading, ViewRecord view, const std::string& key,
                                  const std::string& clock, const std::string& trouble) {
  auto with_reading = [&](const char* label, ProgramView of) {
    std::vector<LinePart> parts = ReadingOf(reading, of) ? ReadingParts(reading) : std::vector<LinePart>{{"-", 0}};
    parts[0].brief = parts[0].text;
    parts[0].text = label + (kGap + parts[0].text);
    return parts;
  };
  std::vector<LinePart> parts;
  switch (view.view) {
    case ProgramView::Counter: parts = with_reading("counter", ProgramView::Counter); break;
    case ProgramView::Hold: parts = with_reading("hold", ProgramView::Hold); break;
    case ProgramView::Scope: parts = with_reading("scope chart", ProgramView::Scope); break;
    case ProgramView::Signal: parts = {{"signal view   Sync " + std::to_string(view.sync), 0}}; break;
    case ProgramView::Test: parts = {{"test mode", 0}}; break;
    case ProgramView::Manual: parts = {{"manual", 0}}; break;
    case ProgramView::Starting: parts = {{"starting", 0}}; break;
    case ProgramView::Ending: parts = {{"ending", 0}}; break;
  }
  if (!trouble.empty()) {
    // Second only to the view itself, so that a narrow terminal still says it.
    for (LinePart& part : parts) part.place += part.place > 0 ? 1 : 0;
    parts.insert(parts.begin() + 1, LinePart{"input " + trouble, 1, "", true});
  }
  if (!key.empty()) AddPart(&parts, "key " + key);
  AddPart(&parts, clock);
  return parts;
}

std::string StatusLine(const ReadingSnapshot& reading, ViewRecord view, const std::string& key) {
  return WholeLine(StatusParts(reading, view, key));
}

std::string KeyName(pc::KeyPress key) {
  switch (key.ch) {
    case 27: return "ESC";
    case ' ': return "SPACE";
    case 13: return "Enter";
    case 8: return "Backspace";
    case '\t': return "Tab";
    case 0: break;
    default: return std::string(1, static_cast<char>(key.ch));
  }
  if (key.scan == pc::kScanF1) return "F1";
  if (key.scan == pc::kScanPageUp) return "PgUp";
  if (key.scan == pc::kScanPageDown) return "PgDn";
  return "";
}
