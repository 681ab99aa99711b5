#include "host/inputs/sources.h"

#include "host/inputs/real_sources.h"
#include "host/inputs/stalls.h"
#include "pc/clock.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/files/new_file.h"

std::string ChannelText(const ToneChoice& tone) {
  return tone.channel == 0 ? "" : "channel " + tone.channel_name;
}

std::string ReferenceText(const ToneChoice& tone) {
  if (tone.reference_system) return "reference the system clock";
  if (tone.reference_hz <= 0) return "";
  char hz[32];
  std::snprintf(hz, sizeof hz, "%g", tone.reference_hz);
  return std::string("reference ") + hz + " Hz" +
         (tone.reference_channel > 0 ? " on channel " + std::to_string(tone.reference_channel) : "");
}

int ChannelsNeeded(const ToneChoice& tone) { return std::max({1, tone.channel, tone.reference_channel}); }

std::string ChannelProblem(int channels, const ToneChoice& tone) {
  const bool channel_missing = tone.channel > channels;
  if (!channel_missing && tone.reference_channel <= channels) return "";
  std::string has = "has " + std::to_string(channels) + (channels == 1 ? " channel" : " channels");
  const std::string asked = channel_missing ? "--channel " + tone.channel_name
                                            : "the reference's channel " + std::to_string(tone.reference_channel);
  return has + "; " + asked + " asks for one it does not have (give 1" +
         (channels > 1 ? " to " + std::to_string(channels) : "") + (channel_missing ? ", or mix)" : ")");
}

bool ReferenceInMeasuredSamples(const ToneChoice& tone) {
  if (tone.reference_hz <= 0) return false;
  return tone.reference_channel == 0 || tone.channel == kMixChannels ||
         tone.reference_channel == std::max(tone.channel, 1);
}

FrontEndBand MeasuredBand(const ToneChoice& tone) {
  FrontEndBand band = tone.near_hz > 0 ? BandNear(tone.near_hz, tone.near_width_hz) : FrontEndBand{};
  // A reference in the same samples is no candidate for the measured tone.
  if (ReferenceInMeasuredSamples(tone)) {
    FrontEndBand reference = ReferenceBand(tone);
    band.exclude_low_hz = reference.low_hz;
    band.exclude_high_hz = reference.high_hz;
  }
  return band;
}

FrontEndBand ReferenceBand(const ToneChoice& tone) { return BandNear(tone.reference_hz, std::max(0.2 * tone.reference_hz, 60.0)); }

bool LevelOf(double tone_power, double noise_power, double weight, double* level_dbfs, double* snr_db) {
  // Far beyond what any recording holds: a tone in silence of float samples.
  constexpr double kMostSnrDb = 200;
  if (weight <= 0 || tone_power <= 0) return false;
  *level_dbfs = 10 * std::log10(tone_power / weight);
  *snr_db = noise_power > 0 ? std::min(kMostSnrDb, 10 * std::log10(tone_power / noise_power)) : kMostSnrDb;
  return true;
}

void TakeChannel(const float* interleaved, size_t frames, int channels, int channel, float* out) {
  if (channel != kMixChannels) {
    const int c = std::max(channel, 1) - 1;
    for (size_t i = 0; i < frames; ++i) out[i] = interleaved[i * channels + c];
    return;
  }
  // The sum at 1/channels of its level, so that it stays within full scale.
  for (size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (int c = 0; c < channels; ++c) sum += interleaved[i * channels + c];
    out[i] = sum / channels;
  }
}

namespace {

// The demonstration signal: glides between about 400 Hz and 3 kHz, resting
// on round values, some twenty seconds a round.
struct DemoSegment {
  double seconds, from_hz, to_hz;
};
constexpr DemoSegment kDemo[] = {
    {3, 1000, 1000}, {2, 1000, 2500}, {3, 2500, 2500}, {3, 2500, 440}, {3, 440, 440},
    {3, 440, 3000},  {2, 3000, 3000}, {2, 3000, 1000},
};
constexpr int kDemoSegments = sizeof kDemo / sizeof kDemo[0];

double DemoRoundSeconds() {
  double total = 0;
  for (const auto& s : kDemo) total += s.seconds;
  return total;
}
double DemoRoundCycles() {
  double total = 0;
  for (const auto& s : kDemo) total += s.seconds * (s.from_hz + s.to_hz) / 2;
  return total;
}

// Cycles of a linear glide from f0 to f1 over d seconds, after u seconds.
double GlideCycles(double f0, double f1, double d, double u) {
  return f0 * u + (f1 - f0) * u * u / (2 * d);
}

double DemoCycles(double t) {
  static const double round_s = DemoRoundSeconds();
  static const double round_cycles = DemoRoundCycles();
  double rounds = std::floor(t / round_s);
  double u = t - rounds * round_s;
  double cycles = rounds * round_cycles;
  for (const auto& s : kDemo) {
    if (u < s.seconds) return cycles + GlideCycles(s.from_hz, s.to_hz, s.seconds, u);
    cycles += s.seconds * (s.from_hz + s.to_hz) / 2;
    u -= s.seconds;
  }
  return cycles;
}

double DemoHz(double t) {
  static const double round_s = DemoRoundSeconds();
  double u = std::fmod(t, round_s);
  for (int i = 0; i < kDemoSegments; ++i) {
    const auto& s = kDemo[i];
    if (u < s.seconds) return s.from_hz + (s.to_hz - s.from_hz) * u / s.seconds;
    u -= s.seconds;
  }
  return kDemo[0].from_hz;
}

// LO to HI in sweep_s seconds, then back.
double SweepCycles(const GeneratedSignal& g, double t) {
  const double d = g.sweep_s, lo = g.low_hz, hi = g.high_hz;
  double period_cycles = (lo + hi) * d;
  double periods = std::floor(t / (2 * d));
  double u = t - periods * 2 * d;
  double cycles = periods * period_cycles;
  if (u < d) return cycles + GlideCycles(lo, hi, d, u);
  return cycles + period_cycles / 2 + GlideCycles(hi, lo, d, u - d);
}

// The line source's table has no room for a context: the signal the lines
// now play. One input plays at a time.
GeneratedSignal playing;
// Half periods since time 0: even indices are the on halves.
double tone_half_periods_per_ns = 0;

int64_t ToneHalf(int64_t t_ns) { return static_cast<int64_t>(t_ns * tone_half_periods_per_ns); }

uint8_t ToneLines(int64_t t_ns) { return (ToneHalf(t_ns) & 1) ? 0 : pc::kMsrDsr; }

uint8_t ToneChanges(int64_t from_ns, int64_t to_ns) { return ToneHalf(from_ns) != ToneHalf(to_ns) ? pc::kMsrDsr : 0; }

// The half period never goes back as time goes on (a product with a
// positive number, rounded, then cut), so the first nanosecond of the next
// one is found by halving (from, to].
int64_t ToneNextChange(int64_t from_ns, int64_t to_ns) {
  const int64_t half = ToneHalf(from_ns);
  if (ToneHalf(to_ns) == half) return INT64_MAX;
  int64_t before = from_ns, at = to_ns;
  while (at - before > 1) {
    const int64_t middle = before + (at - before) / 2;
    if (ToneHalf(middle) != half)
      at = middle;
    else
      before = middle;
  }
  return at;
}

// The last odd half period (DSR off) that starts in (from, to]; -1 for none.
int64_t LastFallingHalf(int64_t half_from, int64_t half_to) {
  int64_t k = (half_to & 1) ? half_to : half_to - 1;
  return k > half_from ? k : -1;
}

int64_t ToneFallTime(int64_t from_ns, int64_t to_ns) {
  int64_t k = LastFallingHalf(ToneHalf(from_ns), ToneHalf(to_ns));
  if (k < 0) return -1;
  return std::clamp(static_cast<int64_t>(std::ceil(k / tone_half_periods_per_ns)), from_ns + 1, to_ns);
}

int64_t HalfCycles(int64_t t_ns) {
  return static_cast<int64_t>(std::floor(2 * GeneratedCycles(playing, t_ns * 1e-9)));
}

uint8_t GlideLines(int64_t t_ns) { return (HalfCycles(t_ns) & 1) ? 0 : pc::kMsrDsr; }

uint8_t GlideChanges(int64_t from_ns, int64_t to_ns) {
  return HalfCycles(from_ns) != HalfCycles(to_ns) ? pc::kMsrDsr : 0;
}

// The phase only grows, so the first nanosecond of half period k is found by
// halving (from, to]: the very time at which the levels change.
int64_t GlideFallTime(int64_t from_ns, int64_t to_ns) {
  int64_t k = LastFallingHalf(HalfCycles(from_ns), HalfCycles(to_ns));
  if (k < 0) return -1;
  int64_t before = from_ns, at = to_ns;
  while (at - before > 1) {
    int64_t middle = before + (at - before) / 2;
    if (HalfCycles(middle) >= k)
      at = middle;
    else
      before = middle;
  }
  return at;
}

const pc::LineSource kToneSource{ToneLines, ToneChanges, nullptr, nullptr, ToneFallTime, ToneNextChange};
// A glide's phase is a sum of rounded terms that need not keep growing at
// the last bit: its reads are taken one by one.
const pc::LineSource kGlideSource{GlideLines, GlideChanges, nullptr, nullptr, GlideFallTime, nullptr};

// A generated signal knows every edge, so it can tell what a long gap
// between two reads lost. Half period k is on for even k: as if DSR had
// been switched on once at 0.
class GeneratedInput : public Input {
 public:
  explicit GeneratedInput(const GeneratedSignal& signal)
      : Input(signal.kind == GeneratedSignal::Tone ? &kToneSource : &kGlideSource), tone_(signal.kind == GeneratedSignal::Tone) {
    playing = signal;
    tone_half_periods_per_ns = 2 * signal.tone_hz * 1e-9;
  }
  int FallsLost(int64_t from_ns, int64_t to_ns) override {
    if (tone_)
      return FallsLostBetween(static_cast<uint64_t>(from_ns * tone_half_periods_per_ns) + 1,
                              static_cast<uint64_t>(to_ns * tone_half_periods_per_ns) + 1);
    return FallsLostBetween(HalfCycles(from_ns) + 1, HalfCycles(to_ns) + 1);
  }

 private:
  bool tone_;
};

// A generated tone's edges are timed to the nanosecond: at 100 MHz a half
// period is five of them.
constexpr double kMostToneHz = 1e8;

bool ParseNumber(const std::string& text, double* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  *value = std::strtod(text.c_str(), &end);
  return end && *end == '\0' && std::isfinite(*value);
}

bool ToneOf(const std::string& text, GeneratedSignal* signal, std::string* error) {
  double hz = 0;
  if (!ParseNumber(text, &hz) || hz <= 0 || hz > kMostToneHz) {
    *error = "tone:HZ takes a frequency above 0 and up to 100000000 (Hz), for example tone:1000, not '" + text + "'";
    return false;
  }
  *signal = GeneratedSignal{};
  signal->kind = GeneratedSignal::Tone;
  signal->tone_hz = hz;
  return true;
}

bool SweepOf(const std::string& text, GeneratedSignal* signal, std::string* error) {
  size_t a = text.find(':');
  size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  double lo = 0, hi = 0, seconds = 0;
  if (b == std::string::npos || !ParseNumber(text.substr(0, a), &lo) ||
      !ParseNumber(text.substr(a + 1, b - a - 1), &hi) || !ParseNumber(text.substr(b + 1), &seconds) ||
      lo <= 0 || hi <= 0 || seconds <= 0 || lo > kMostToneHz || hi > kMostToneHz) {
    *error = "sweep:LO:HI:SECONDS takes two frequencies above 0 and up to 100000000 (Hz) and a time above 0, for "
             "example sweep:400:3000:20, not '" + text + "'";
    return false;
  }
  *signal = GeneratedSignal{};
  signal->kind = GeneratedSignal::Sweep;
  signal->low_hz = lo;
  signal->high_hz = hi;
  signal->sweep_s = seconds;
  return true;
}

// libsndfile says "Format not recognised" of a folder or a missing file: the
// path's own trouble comes first, in the system's words. "-" is standard
// input, judged as it is taken.
bool AudioFileReadable(const std::string& path, std::string* error) {
  if (path == "-") return true;
  std::string why = NotRegularReason(path);
  if (why.empty()) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file) {
      std::fclose(file);
      return true;
    }
    why = std::strerror(errno);
  }
  *error = "cannot read the audio file '" + path + "': " + why + "; give a recording, e.g. wav:tone.wav";
  return false;
}

// The kinds by their words: a whole word, or a prefix before the argument.
struct KindWord {
  const char* word;
  InputKind kind;
  bool prefix;
};
constexpr KindWord kKindWords[] = {
    {"none", InputKind::None, false},   {"demo", InputKind::Demo, false},   {"tone:", InputKind::Tone, true},
    {"sweep:", InputKind::Sweep, true}, {"wav:", InputKind::Wav, true},     {"audio", InputKind::Audio, false},
    {"audio:", InputKind::Audio, true}, {"tty:", InputKind::Tty, true},     {"port", InputKind::Port, false},
};

}  // namespace

InputSpec ParseInput(const std::string& text) {
  InputSpec spec;
  spec.text = text;
  spec.kind = text.empty() ? InputKind::ConfiguredPort : InputKind::Unknown;
  for (const KindWord& k : kKindWords) {
    const size_t n = std::strlen(k.word);
    if (k.prefix ? text.compare(0, n, k.word) == 0 : text == k.word) {
      spec.kind = k.kind;
      if (k.prefix) spec.argument = text.substr(n);
      break;
    }
  }
  return spec;
}

bool IsSampled(const InputSpec& input) { return input.kind == InputKind::Wav || input.kind == InputKind::Audio; }

pc::ClockKind DefaultClock(const InputSpec& input) {
  switch (input.kind) {
    case InputKind::ConfiguredPort:
    case InputKind::Port:
    case InputKind::Tty: return pc::ClockKind::Real;
    default: return pc::ClockKind::Paced;
  }
}

bool GeneratedOf(const InputSpec& input, GeneratedSignal* signal, std::string* error) {
  switch (input.kind) {
    case InputKind::Tone: return ToneOf(input.argument, signal, error);
    case InputKind::Sweep: return SweepOf(input.argument, signal, error);
    case InputKind::Demo:
      *signal = GeneratedSignal{};
      signal->kind = GeneratedSignal::Demo;
      return true;
    default: *error = "'" + input.text + "' is no generated signal"; return false;
  }
}

double GeneratedCycles(const GeneratedSignal& signal, double t_s) {
  switch (signal.kind) {
    case GeneratedSignal::Tone: return signal.tone_hz * t_s;
    case GeneratedSignal::Sweep: return SweepCycles(signal, t_s);
    case GeneratedSignal::Demo: return DemoCycles(t_s);
  }
  return 0;
}

double GeneratedHz(const GeneratedSignal& signal, double t_s) {
  switch (signal.kind) {
    case GeneratedSignal::Tone: return signal.tone_hz;
    case GeneratedSignal::Sweep: {
      double u = std::fmod(t_s, 2 * signal.sweep_s);
      double rise = u < signal.sweep_s ? u : 2 * signal.sweep_s - u;
      return signal.low_hz + (signal.high_hz - signal.low_hz) * rise / signal.sweep_s;
    }
    case GeneratedSignal::Demo: return DemoHz(t_s);
  }
  return 0;
}

std::unique_ptr<Input> MakeSource(const InputSpec& input, const InputOptions& options, std::string* error) {
  error->clear();
  GeneratedSignal signal;
  switch (input.kind) {
    case InputKind::None: return std::make_unique<Input>();
    case InputKind::ConfiguredPort: return MakeDefaultSource(options.tty);
    case InputKind::Tone:
    case InputKind::Sweep:
    case InputKind::Demo:
      if (!GeneratedOf(input, &signal, error)) return nullptr;
      return std::make_unique<GeneratedInput>(signal);
    case InputKind::Wav:
      return AudioFileReadable(input.argument, error) ? MakeWavSource(input.argument, options, error) : nullptr;
    case InputKind::Audio: return MakeAudioSource(input.argument, options, error);
    case InputKind::Tty: return MakeTtySource(input.argument, options.tty, error);
    case InputKind::Port: return MakePortSource(options.port_io, error);
    case InputKind::Unknown: break;
  }
  *error = "unknown input '" + input.text +
           "'; try none, tone:HZ, sweep:LO:HI:SECONDS, demo, wav:FILE, audio[:DEVICE], tty:DEVICE or port";
  return nullptr;
}
