#include "host/presenters/reading_texts.h"

#include <cmath>
#include <cstdio>

#include "records/number_text.h"

namespace {

constexpr const char* kGap = "   ";

bool ReadingOf(const ReadingSnapshot& reading, ProgramView view) {
  return reading.serial != 0 && reading.view == view;
}

std::string WithReading(const char* label, const ReadingSnapshot& reading, ProgramView view) {
  return std::string(label) + kGap + (ReadingOf(reading, view) ? ReadingLine(reading) : "-");
}

}  // namespace

std::string ReciprocalText(const ReadingSnapshot& reading) {
  if (!reading.has_hires) return "";
  char text[48];
  std::snprintf(text, sizeof text, "%.4f Hz", reading.hires_hz);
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

std::string ReadingLine(const ReadingSnapshot& reading) {
  std::string line = TrimBlanks(reading.text);
  if (reading.view != ProgramView::Scope) line += kGap + std::to_string(reading.precision_hz) + " Hz step";
  for (const std::string& part : {ReciprocalText(reading), CorrectedText(reading), ClockErrorText(reading),
                                  DeviationText(reading), AverageText(reading)})
    if (!part.empty()) line += kGap + part;
  if (reading.quality != GateWord::None) line += kGap + std::string("signal ") + GateWordText(reading.quality);
  if (reading.has_level) line += kGap + LevelText(reading) + " " + SnrText(reading);
  if (reading.channel[0]) line += kGap + std::string(reading.channel);
  if (reading.held) line += "   HOLD";
  return line;
}

std::string KeyHints(ViewRecord view) {
  switch (view.view) {
    case ProgramView::Counter:
      return view.fast ? "keys: SPACE precision step   S scope chart   V signal view   H hold   ESC quit"
                       : "keys: SPACE precision step   S scope chart   V signal view   H hold   F1 or ? manual   "
                         "ESC quit";
    case ProgramView::Hold: return "keys: any key ends the hold";
    case ProgramView::Scope: return "keys: any key returns to the counter";
    case ProgramView::Signal:
      return "keys: + - Sync by 1   PgUp PgDn Sync by 10   any other key returns to the counter";
    case ProgramView::Test: return "keys: ESC quits";
    default: return "";
  }
}

std::string StatusLine(const ReadingSnapshot& reading, ViewRecord view, const std::string& key) {
  std::string line;
  switch (view.view) {
    case ProgramView::Counter: line = WithReading("counter", reading, ProgramView::Counter); break;
    case ProgramView::Hold: line = WithReading("hold", reading, ProgramView::Hold); break;
    case ProgramView::Scope: line = WithReading("scope chart", reading, ProgramView::Scope); break;
    case ProgramView::Signal: line = "signal view   Sync " + std::to_string(view.sync); break;
    case ProgramView::Test: line = "test mode"; break;
    case ProgramView::Manual: line = "manual"; break;
    case ProgramView::Starting: line = "starting"; break;
    case ProgramView::Ending: line = "ending"; break;
  }
  if (!key.empty()) line += "   key " + key;
  return line;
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
