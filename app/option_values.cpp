#include "app/option_values.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "host/inputs/recorder.h"
#include "host/inputs/sources.h"
#include "host/remote/scpi_server.h"
#include "host/run/calibration.h"
#include "host/run/key_script.h"
#include "host/run/plot.h"

namespace {

// Above this cost per port access the interrupts' own accesses take longer
// than a tick, and a run never gets past them.
constexpr long long kMaxPortCostNs = 50'000;
constexpr int kMostChannels = 64;
constexpr int64_t kSecondNs = 1'000'000'000;

bool EndsInPng(const std::string& name) {
  PlotFormat format;
  return PlotFormatOf(name, &format) && format == PlotFormat::Png;
}

bool Refuse(std::string* error, const std::string& message) {
  *error = message;
  return false;
}

std::string Takes(const char* option, const char* what, const std::string& text) {
  return std::string(option) + " takes " + what + ", not '" + text + "'";
}

// A value left empty (an unset variable in a script) never means a default.
bool NoneEmpty(const CLI::App& app, const OptionTexts& texts, std::string* error) {
  for (const char* name : OptionsWithText()) {
    const CLI::Option* option = app.get_option(name);
    if (option->count() > 0 && option->as<std::string>().empty())
      return Refuse(error, std::string(name) + " needs a value; leave the option out for its default");
  }
  for (const auto& snap : texts.snaps)
    if (snap.empty()) return Refuse(error, "--snap needs a value such as 2s=screen.png");
  for (const auto& snap : texts.window_snaps)
    if (snap.empty()) return Refuse(error, "--snap-window needs a value such as 2s=window.png");
  for (const std::string& plot : app.get_option("--plot")->results())
    if (plot.empty()) return Refuse(error, "--plot needs a value; leave the option out for its default");
  return true;
}

// Checked here rather than by CLI11 so that NaN and the infinities are
// refused too.
bool HysteresisInRange(const CLI::App& app, double hysteresis, std::string* error) {
  const CLI::Option* option = app.get_option("--hysteresis");
  if (option->count() == 0 || (std::isfinite(hysteresis) && hysteresis >= 0 && hysteresis <= 1)) return true;
  return Refuse(error, Takes("--hysteresis", "a number from 0 to 1", option->as<std::string>()));
}

bool TakeTimes(const OptionTexts& t, AppOptions* options, std::string* error) {
  SessionOptions& s = options->session;
  if (!t.run_for.empty() && !ParseMachineTime(t.run_for, &s.run_for_ns))
    return Refuse(error, Takes("--run-for", "a time from 0s to 9000000000s, such as 5s or 300ms", t.run_for));
  for (const auto& text : t.snaps) {
    s.snaps.emplace_back();
    if (!ParseSnap("--snap", text, &s.snaps.back(), error)) return false;
  }
  for (const auto& text : t.window_snaps) {
    s.window_snaps.emplace_back();
    if (!ParseSnap("--snap-window", text, &s.window_snaps.back(), error)) return false;
  }
  if (!t.calibrate_for.empty() && (!ParseMachineTime(t.calibrate_for, &options->calibrate_ns) ||
                                   options->calibrate_ns < kSecondNs || options->calibrate_ns > 24 * 3600 * kSecondNs))
    return Refuse(error, Takes("--calibrate-for", "a time from 1s to 24h, such as 30s", t.calibrate_for));
  return true;
}

bool TakeTones(const OptionTexts& t, AppOptions* options, std::string* error) {
  SessionOptions& s = options->session;
  if (!t.channel.empty() && !ParseChannel(t.channel, &s.tone))
    return Refuse(error, Takes("--channel", "a number from 1 to 64, left, right or mix", t.channel));
  if (!t.near.empty() && !ParseNear(t.near, &s.tone))
    return Refuse(error, Takes("--near", "HZ or HZ:WIDTH, each above 0 up to 1000000 (Hz)", t.near));
  if (!t.reference.empty() && !ParseReference(t.reference, &s.tone))
    return Refuse(
        error, Takes("--reference",
                   "HZ, HZ~PPM, HZ@N or HZ~PPM@N, HZ above 0 up to 1000000, PPM (the tolerance) above 0 up to 100000 "
                   "and N a channel from 1 to 64, or system",
                   t.reference));
  if (!t.calibrate.empty() && !ParseCalibrate(t.calibrate, options))
    return Refuse(error, Takes("--calibrate", "a number from 1 to 1000000 (Hz), or HZ@N with N a channel from 1 to 64",
                               t.calibrate));
  if (!t.limits.empty() && !ParseLimits(t.limits, &s.limits))
    return Refuse(error,
                  Takes("--limits", "LO:HI, two frequencies from 0 to 1000000000 (Hz) with LO at most HI", t.limits));
  std::string address, why;
  int port = 0;
  if (!t.scpi.empty() && !ParseScpiAddress(t.scpi, &address, &port, &why))
    return Refuse(error,
                  "--scpi takes [ADDRESS:]PORT, such as 5025 or 0.0.0.0:5025: " + why + ", not '" + t.scpi + "'");
  s.scpi = t.scpi;
  s.log_format = t.log_format == "jsonl" ? LogFormat::JsonLines : LogFormat::Csv;
  if (!t.dial.empty() && !ParseHz(t.dial, &s.dial.hz, kMostRfHz))
    return Refuse(error, Takes("--dial", "a frequency above 0 up to 1000000000000 (Hz)", t.dial));
  s.dial.sign = t.sideband == "lsb" ? -1 : +1;
  if (!t.nominal.empty() && !ParseNominal(t.nominal, &s))
    return Refuse(error, Takes("--nominal",
                               HasDial(s.dial) ? "a frequency from 1 up to 1000000000000 (Hz) or first"
                                               : "a frequency from 1 up to 1000000 (Hz) or first",
                               t.nominal));
  return true;
}

bool TakeFileKinds(const SessionOptions& s, std::string* error) {
  PlotFormat format;
  for (const std::string& plot : s.plot_paths)
    if (!PlotFormatOf(plot, &format)) return Refuse(error, Takes("--plot", "a file name ending in .svg or .png", plot));
  if (!s.record_path.empty() && !RecordingFormatOf(s.record_path))
    return Refuse(error, Takes("--record", "a file name ending in .wav or .flac", s.record_path));
  return true;
}

}  // namespace

bool ParseClock(const std::string& text, SessionOptions* session) {
  session->clock_given = true;
  if (text == "real") {
    session->clock = pc::ClockKind::Real;
    return true;
  }
  const std::string kind = text.substr(0, text.find(':'));
  if (kind != "virtual" && kind != "paced") return false;
  session->clock = kind == "paced" ? pc::ClockKind::Paced : pc::ClockKind::Virtual;
  if (kind.size() == text.size()) return true;
  char* end = nullptr;
  long long ns = std::strtoll(text.c_str() + kind.size() + 1, &end, 10);
  if (!end || *end != '\0' || ns <= 0 || ns > kMaxPortCostNs ||
      !std::isdigit(static_cast<unsigned char>(text[kind.size() + 1])))
    return false;
  session->port_cost_ns = ns;
  session->port_cost_given = true;
  return true;
}

bool ParseChannel(const std::string& text, ToneChoice* tone) {
  tone->channel_name = text;
  if (text == "left" || text == "right" || text == "mix") {
    tone->channel = text == "left" ? 1 : text == "right" ? 2 : kMixChannels;
    return true;
  }
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || n < 1 || n > kMostChannels) return false;
  tone->channel = static_cast<int>(n);
  return true;
}

bool ParseHz(const std::string& text, double* hz, double most_hz) {
  char* end = nullptr;
  double value = std::strtod(text.c_str(), &end);
  if (end == text.c_str() || *end != '\0' || !std::isfinite(value) || value <= 0 || value > most_hz) return false;
  *hz = value;
  return true;
}

bool ParseNear(const std::string& text, ToneChoice* tone) {
  const size_t colon = text.find(':');
  if (!ParseHz(text.substr(0, colon), &tone->near_hz)) return false;
  return colon == std::string::npos || ParseHz(text.substr(colon + 1), &tone->near_width_hz);
}

namespace {

// A reference's tolerance in ppm: above 0, up to a tenth (100 000 ppm).
bool ParseTolerance(const std::string& text, double* ppm) {
  constexpr double kMostTolerancePpm = 100'000;
  return ParseHz(text, ppm, kMostTolerancePpm);
}

}  // namespace

bool ParseReference(const std::string& text, ToneChoice* tone) {
  if (text == "system") {
    tone->reference_system = true;
    return true;
  }
  const size_t at = text.find('@');
  const std::string hz = text.substr(0, at);
  const size_t tilde = hz.find('~');
  if (!ParseHz(hz.substr(0, tilde), &tone->reference_hz)) return false;
  if (tilde != std::string::npos && !ParseTolerance(hz.substr(tilde + 1), &tone->reference_tolerance_ppm)) return false;
  if (at == std::string::npos) return true;
  ToneChoice channel;
  if (!ParseChannel(text.substr(at + 1), &channel) || channel.channel == kMixChannels) return false;
  tone->reference_channel = channel.channel;
  return true;
}

bool ParseCalibrate(const std::string& text, AppOptions* options) {
  ToneChoice reference;
  if (text.find('~') != std::string::npos) return false;
  if (!ParseReference(text, &reference) || reference.reference_hz < 1) return false;
  options->calibrate_hz = reference.reference_hz;
  options->calibrate_channel = reference.reference_channel;
  if (reference.reference_channel > 0) {
    options->session.tone.reference_hz = reference.reference_hz;
    options->session.tone.reference_channel = reference.reference_channel;
    // The calibration refuses a reference more than 1 % off on its own.
    options->session.tone.reference_tolerance_ppm = kMostClockErrorPpm;
  }
  return true;
}

bool ParseLimits(const std::string& text, LimitBand* band) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  auto number = [](const std::string& part, double* hz) {
    char* end = nullptr;
    *hz = std::strtod(part.c_str(), &end);
    return !part.empty() && end && *end == '\0' && std::isfinite(*hz) && *hz >= 0 && *hz <= kLimitMostHz;
  };
  if (!number(text.substr(0, colon), &band->low_hz) || !number(text.substr(colon + 1), &band->high_hz)) return false;
  band->on = true;
  return band->low_hz <= band->high_hz;
}

bool ParseNominal(const std::string& text, SessionOptions* session) {
  if (text == "first") {
    session->nominal_first = true;
    return true;
  }
  return ParseHz(text, &session->nominal_hz, HasDial(session->dial) ? kMostRfHz : 1e6) &&
         session->nominal_hz >= kLeastNominalHz;
}

bool ParseSnap(const char* option, const std::string& text, std::pair<int64_t, std::string>* snap,
               std::string* error) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || !ParseMachineTime(text.substr(0, equals), &snap->first) ||
      equals + 1 >= text.size())
    return Refuse(error,
                  Takes(option, "AT=FILE.png with AT from 0s to 9000000000s, for example 2s=screen.png", text));
  snap->second = text.substr(equals + 1);
  if (!EndsInPng(snap->second))
    return Refuse(error, std::string(option) + " writes PNG pictures: give a file name ending in .png, not '" +
                             snap->second + "'");
  return true;
}

bool TakeValues(const CLI::App& app, const OptionTexts& t, AppOptions* options, std::string* error) {
  if (!NoneEmpty(app, t, error) || !HysteresisInRange(app, options->session.hysteresis, error)) return false;
  SessionOptions& s = options->session;
  if (t.no_aspect) options->aspect = false;
  s.window.scale = options->scale;
  s.window.aspect_4_3 = options->aspect;
  s.front_end = t.frontend == "comparator" ? SampleFrontEnd::Comparator : SampleFrontEnd::Pitch;
  options->input_given = app.get_option("--input")->count() > 0;
  s.input = ParseInput(t.input);
  s.clock_given = false;
  if (!t.clock.empty() && !ParseClock(t.clock, &s))
    return Refuse(error, Takes("--clock", "paced[:NS], virtual[:NS] or real, with NS from 1 to 50000", t.clock));
  options->display = t.display;
  s.keys = t.keys;
  std::vector<ScriptedKey> keys;
  if (!ParseKeyScript(t.keys, &keys, error)) return false;
  s.log_path = t.log;
  return TakeTimes(t, options, error) && TakeTones(t, options, error) && TakeFileKinds(s, error);
}
