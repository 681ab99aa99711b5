// wav:FILE: an audio file played in machine time from program start (sample
// n at n / rate seconds, then silence). The file is read and conditioned in
// blocks as machine time reaches them, a look-ahead ahead of the status
// reads, so memory stays flat whatever its length and the first reading
// comes at once. By default the sample front end makes DSR (one falling
// edge per period of the fundamental, a quality word per stretch);
// --frontend comparator runs the plain software comparator instead.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "host/signal/comparator.h"
#include "host/readings/messages.h"
#include "host/signal/front_end.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/recorder.h"
#include "host/inputs/stalls.h"
#include "pc/clock.h"
#include "pc/printable.h"

namespace {

constexpr sf_count_t kChunkFrames = 4096;
// Quality stretches are kept this long behind the reads, for the gate that
// asks for them.
constexpr int64_t kQualityKeptNs = 120'000'000'000;
// Toggles are kept a second behind the reads, a reference's falls longer
// than the longest gate.
constexpr int64_t kTogglesKeptNs = 1'000'000'000;
constexpr int64_t kReferenceKeptNs = 10'000'000'000;

// A stretch of the front end's output in machine time.
struct QualitySpan {
  int64_t begin_ns;
  int64_t end_ns;
  SignalQuality quality;
  double hz;  // 0 for stretches that are no block of a tone
  double tone_power;
  double noise_power;
};

// A keyed tone's key-up gap in machine time (FrontEndGap).
struct KeyUpGap {
  int64_t last_ns, next_ns;
  int64_t from_ns, to_ns;
  int periods;
};

// A second front end on the same file for --reference: its falling edges
// and its stretches.
struct ReferenceStream {
  bool on = false;
  int channel = 0;
  FrontEnd front_end;
  FrontEndOutput out;
  std::vector<float> mono;
  std::deque<int64_t> fall_ns;
  std::deque<QualitySpan> quality;
};

// DSR is off before the first toggle and the toggles alternate, so DSR is
// on after an odd number of them. Toggles keep their index from the start
// (first_index is that of toggles[0]); the reads go forward in time, so the
// toggles up to the latest and the previous read time are kept at hand.
struct WavStream {
  SNDFILE* file = nullptr;
  std::string path;
  int channels = 1;
  double rate_hz = 0;
  // The frame that machine time 0 plays: 0, or where a recording's note
  // says its live run began.
  int64_t start_frame = 0;
  ToneChoice tone;
  bool comparator = false;
  ComparatorState comparator_state;
  FrontEnd front_end;
  FrontEndOutput out;
  std::vector<float> chunk;
  std::vector<float> mono;
  int64_t read_samples = 0;
  // Damaged input, said once: the frames of the file read so far, the last
  // finite sample of each channel, the frames its header gives (-1 when it
  // does not say), and what libsndfile's log says of a data chunk cut short.
  int64_t file_frames = 0;
  std::vector<float> last_good;
  int64_t header_frames = -1;
  std::string cut_short;        // why the log says the file ends early, or ""
  bool skipped_damage = false;  // a damaged part was skipped, nobody knows where
  bool decoding_said = false;   // a part that could not be decoded was said
  bool ended = false;
  int64_t end_ns = INT64_MAX;   // the file's last sample, once known
  int64_t known_ns = INT64_MIN; // every toggle and stretch at or before this is in
  std::deque<int64_t> toggle_ns;
  size_t first_index = 0;
  std::deque<QualitySpan> quality;
  std::deque<KeyUpGap> gaps;
  int64_t cursor_ns = INT64_MIN;
  size_t cursor = 0;
  int64_t next_ns = INT64_MIN;  // the cursor stays put for reads before this
  int64_t previous_ns = INT64_MIN;
  size_t previous = 0;
  ReferenceStream reference;
};
WavStream Stream;

// The tone's power and the noise's over the blocks of a tone in (from, to],
// each block weighed by the time it shares with the span.
bool SpanLevel(const std::deque<QualitySpan>& quality, int64_t from_ns, int64_t to_ns, double* level_dbfs,
               double* snr_db) {
  double tone = 0, noise = 0, weight = 0;
  for (const auto& q : quality) {
    if (q.hz <= 0 || q.begin_ns > to_ns || q.end_ns <= from_ns) continue;
    const double shared = static_cast<double>(std::min(q.end_ns, to_ns) - std::max(q.begin_ns, from_ns));
    tone += shared * q.tone_power;
    noise += shared * q.noise_power;
    weight += shared;
  }
  return LevelOf(tone, noise, weight, level_dbfs, snr_db);
}

int64_t SampleNs(double position) {
  return std::llround((position - static_cast<double>(Stream.start_frame)) * 1e9 / Stream.rate_hz);
}

void TakeStretches(FrontEndOutput* out, std::deque<QualitySpan>* quality) {
  for (const auto& s : out->stretches)
    quality->push_back({SampleNs(static_cast<double>(s.begin)), SampleNs(static_cast<double>(s.end)), s.quality, s.hz,
                        s.tone_power, s.noise_power});
  out->stretches.clear();
}

void TakeFrontEndOutput(WavStream* w) {
  for (const auto& e : w->out.edges) w->toggle_ns.push_back(SampleNs(e.position));
  w->out.edges.clear();
  for (const auto& g : w->out.gaps)
    w->gaps.push_back({SampleNs(g.last_fall), SampleNs(g.next_fall), SampleNs(g.from_fall), SampleNs(g.to_fall), g.periods});
  w->out.gaps.clear();
  TakeStretches(&w->out, &w->quality);
  ReferenceStream& r = w->reference;
  if (!r.on) return;
  for (const auto& e : r.out.edges)
    if (e.falling) r.fall_ns.push_back(SampleNs(e.position));
  r.out.edges.clear();
  TakeStretches(&r.out, &r.quality);
}

// The chosen channel through the comparator; a toggle's time is its
// threshold crossing, interpolated between the two samples around it.
void Compare(WavStream* w, const float* samples, size_t count) {
  for (size_t i = 0; i < count; ++i, ++w->read_samples) {
    double fraction = 0;
    if (ComparatorFeed(&w->comparator_state, samples[i], &fraction))
      w->toggle_ns.push_back(SampleNs(w->read_samples - 1 + fraction));
  }
}

// A sample no recording holds: not finite, or 60 dB past full scale.
bool Damaged(float sample) { return !std::isfinite(sample) || std::fabs(sample) > 1000.0f; }

// A stretch of damaged frames [begin, end) marks the gates it falls in.
void MarkDamage(WavStream* w, int64_t begin, int64_t end) {
  w->quality.push_back({SampleNs(static_cast<double>(begin)), SampleNs(static_cast<double>(end)),
                        SignalQuality::Transient, 0, 0, 0});
}

// A damaged sample would spoil the front end's spectra for a whole frame:
// before any stage sees it, it is bridged from the channel's last good
// sample to the next good one in the chunk (held at the last where none
// follows), and the gates it falls in are marked transient.
void MendChannel(WavStream* w, sf_count_t frames, int channel) {
  float* samples = w->chunk.data();
  const int step = w->channels;
  float& last = w->last_good[channel];
  for (sf_count_t i = 0; i < frames;) {
    if (!Damaged(samples[i * step + channel])) {
      last = samples[i++ * step + channel];
      continue;
    }
    sf_count_t end = i;
    while (end < frames && Damaged(samples[end * step + channel])) ++end;
    const float next = end < frames ? samples[end * step + channel] : last;
    for (sf_count_t k = i; k < end; ++k)
      samples[k * step + channel] = last + (next - last) * static_cast<float>(k - i + 1) / static_cast<float>(end - i + 1);
    MarkDamage(w, w->file_frames + i, w->file_frames + end);
    i = end;
  }
}

void MendChunk(WavStream* w, sf_count_t frames) {
  for (int c = 0; c < w->channels; ++c) MendChannel(w, frames, c);
  w->file_frames += frames;
}

std::string DecoderSays(SNDFILE* file) {
  std::string why = sf_strerror(file);
  while (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

// A part the decoder could not read (it gives silence in its place, FLAC
// frames lost to damage): the chunk that held it marks its gates, and the
// first such part is said with its place.
void CheckDecoding(WavStream* w, sf_count_t frames) {
  if (sf_error(w->file) == SF_ERR_NO_ERROR) return;
  const int64_t begin = w->file_frames - frames;
  MarkDamage(w, begin, w->file_frames);
  if (w->decoding_said) return;
  w->decoding_said = true;
  Say("zentrolo: the audio file '%s' cannot be decoded at %.3f s (%s); the gates there are marked "
      "transient\n", Printable(w->path).c_str(), static_cast<double>(begin) / w->rate_hz,
      DecoderSays(w->file).c_str());
}

// Where the samples stop before the file says they should, once on
// standard error with the place; the gates from there on read no-signal.
void TellEarlyEnd(WavStream* w) {
  const double at_s = static_cast<double>(w->file_frames) / w->rate_hz;
  const std::string name = Printable(w->path);
  if (sf_error(w->file) != SF_ERR_NO_ERROR) {
    if (!w->decoding_said)
      Say("zentrolo: the audio file '%s' cannot be decoded from %.3f s on (%s); the gates from "
          "there on read no-signal\n", name.c_str(), at_s, DecoderSays(w->file).c_str());
    w->decoding_said = true;
    return;
  }
  std::string why = w->cut_short;
  if (w->header_frames > w->file_frames) {
    char promised[64];
    std::snprintf(promised, sizeof promised, "its header gives %.3f s", static_cast<double>(w->header_frames) / w->rate_hz);
    why = promised;
  }
  if (!why.empty())
    Say("zentrolo: the audio file '%s' ends early, at %.3f s: %s; the gates from there on read "
        "no-signal\n", name.c_str(), at_s, why.c_str());
}

// Reads one chunk of the file through the front end.
void ReadChunk(WavStream* w) {
  sf_count_t got = sf_readf_float(w->file, w->chunk.data(), kChunkFrames);
  if (got <= 0) {
    TellEarlyEnd(w);
    w->ended = true;
    w->end_ns = SampleNs(static_cast<double>(w->read_samples));
    if (!w->comparator) {
      FrontEndFinish(&w->front_end, &w->out);
      if (w->reference.on) FrontEndFinish(&w->reference.front_end, &w->reference.out);
      TakeFrontEndOutput(w);
    }
    w->known_ns = INT64_MAX;
    sf_close(w->file);
    w->file = nullptr;
    return;
  }
  MendChunk(w, got);
  CheckDecoding(w, got);
  w->mono.resize(got);
  TakeChannel(w->chunk.data(), static_cast<size_t>(got), w->channels, w->tone.channel, w->mono.data());
  if (w->comparator) {
    Compare(w, w->mono.data(), w->mono.size());
    w->known_ns = SampleNs(static_cast<double>(w->read_samples - 1)) - 1;
    return;
  }
  w->read_samples += got;
  FrontEndFeed(&w->front_end, w->mono.data(), w->mono.size(), &w->out);
  int64_t done = FrontEndDone(w->front_end);
  ReferenceStream& r = w->reference;
  if (r.on) {
    r.mono.resize(got);
    TakeChannel(w->chunk.data(), static_cast<size_t>(got), w->channels, r.channel, r.mono.data());
    FrontEndFeed(&r.front_end, r.mono.data(), r.mono.size(), &r.out);
    done = std::min(done, FrontEndDone(r.front_end));
  }
  TakeFrontEndOutput(w);
  w->known_ns = SampleNs(static_cast<double>(done)) - 1;
}

void ReadUpTo(int64_t t_ns) {
  while (!Stream.ended && Stream.known_ns < t_ns) ReadChunk(&Stream);
}

// What lies well behind both kept read times is not asked for again.
void Forget() {
  WavStream& w = Stream;
  if (w.previous_ns < 0) return;
  size_t keep_from = std::min(w.previous, w.cursor);
  while (w.first_index < keep_from && !w.toggle_ns.empty() && w.toggle_ns.front() + kTogglesKeptNs < w.previous_ns) {
    w.toggle_ns.pop_front();
    ++w.first_index;
  }
  while (!w.quality.empty() && w.quality.front().end_ns + kQualityKeptNs < w.previous_ns) w.quality.pop_front();
  while (!w.gaps.empty() && w.gaps.front().to_ns + kQualityKeptNs < w.previous_ns) w.gaps.pop_front();
  ReferenceStream& r = w.reference;
  while (!r.fall_ns.empty() && r.fall_ns.front() + kReferenceKeptNs < w.previous_ns) r.fall_ns.pop_front();
  while (!r.quality.empty() && r.quality.front().end_ns + kQualityKeptNs < w.previous_ns) r.quality.pop_front();
}

// Reads on, or goes back in the kept toggles.
[[gnu::noinline]] size_t SeekToggles(int64_t t_ns) {
  WavStream& w = Stream;
  ReadUpTo(t_ns);
  auto count_upto = [&](size_t from) {
    size_t i = from;
    while (i - w.first_index < w.toggle_ns.size() && w.toggle_ns[i - w.first_index] <= t_ns) ++i;
    return i;
  };
  if (t_ns > w.cursor_ns) {
    w.previous_ns = w.cursor_ns;
    w.previous = w.cursor;
    w.cursor_ns = t_ns;
    // Most reads fall between two toggles: nothing to look up.
    if (t_ns < w.next_ns) return w.cursor;
    w.cursor = count_upto(std::max(w.cursor, w.first_index));
    size_t next = w.cursor - w.first_index;
    const int64_t unread_ns = w.known_ns == INT64_MAX ? INT64_MAX : w.known_ns + 1;
    w.next_ns = next < w.toggle_ns.size() ? std::min(w.toggle_ns[next], unread_ns) : unread_ns;
    Forget();
    return w.cursor;
  }
  auto at = std::upper_bound(w.toggle_ns.begin(), w.toggle_ns.end(), t_ns);
  return w.first_index + (at - w.toggle_ns.begin());
}

inline size_t TogglesUpTo(int64_t t_ns) {
  WavStream& w = Stream;
  if (t_ns == w.cursor_ns) return w.cursor;
  if (t_ns == w.previous_ns) return w.previous;
  if (t_ns > w.cursor_ns && t_ns < w.next_ns) {
    w.previous_ns = w.cursor_ns;
    w.previous = w.cursor;
    w.cursor_ns = t_ns;
    return w.cursor;
  }
  return SeekToggles(t_ns);
}

uint8_t WavLines(int64_t t_ns) { return (TogglesUpTo(t_ns) & 1) ? pc::kMsrDsr : 0; }

uint8_t WavChanges(int64_t from_ns, int64_t to_ns) {
  return TogglesUpTo(to_ns) != TogglesUpTo(from_ns) ? pc::kMsrDsr : 0;
}

// DSR falls at every second toggle (odd indices).
int64_t WavFallTime(int64_t from_ns, int64_t to_ns) {
  size_t before = TogglesUpTo(from_ns), upto = TogglesUpTo(to_ns);
  if (upto < 2) return -1;
  size_t last_fall = (upto - 1) & 1 ? upto - 1 : upto - 2;
  if (last_fall < before || last_fall < Stream.first_index) return -1;
  return Stream.toggle_ns[last_fall - Stream.first_index];
}

// The worst word of the stretches in (from, to]; after the end of the file
// there is no signal.
GateWord WorstOf(const std::deque<QualitySpan>& quality, int64_t from_ns, int64_t to_ns) {
  ReadUpTo(to_ns);
  StretchWords words;
  for (const auto& q : quality)
    if (q.begin_ns <= to_ns && q.end_ns > from_ns) AddStretchWord(&words, q.quality);
  return to_ns > Stream.end_ns ? GateWord::NoSignal : WordOf(words);
}

// A damaged part skipped where nobody can tell marks every gate.
GateWord WavQuality(int64_t from_ns, int64_t to_ns) {
  const GateWord word = WorstOf(Stream.quality, from_ns, to_ns);
  if (Stream.skipped_damage && word != GateWord::NoSignal) return GateWord::Transient;
  return word;
}
GateWord WavReferenceQuality(int64_t from_ns, int64_t to_ns) {
  return WorstOf(Stream.reference.quality, from_ns, to_ns);
}

bool WavKeyUp(int64_t first_ns, int64_t last_ns, int* periods, int64_t* span_ns) {
  ReadUpTo(last_ns);
  *periods = 0;
  *span_ns = 0;
  for (const auto& g : Stream.gaps) {
    if (g.from_ns >= first_ns && g.to_ns <= last_ns) {
      *periods += g.periods;
      *span_ns += g.to_ns - g.from_ns;
    } else if (g.last_ns >= first_ns && g.next_ns <= last_ns) {
      *periods += 1;
      *span_ns += g.next_ns - g.last_ns;
    }
  }
  return true;
}

bool WavLevel(int64_t from_ns, int64_t to_ns, double* level_dbfs, double* snr_db) {
  ReadUpTo(to_ns);
  return SpanLevel(Stream.quality, from_ns, to_ns, level_dbfs, snr_db);
}

// The reference's reciprocal reading from its falls in [from, to].
bool WavReference(int64_t from_ns, int64_t to_ns, double* hz) {
  ReadUpTo(to_ns);
  const std::deque<int64_t>& falls = Stream.reference.fall_ns;
  auto first = std::lower_bound(falls.begin(), falls.end(), from_ns);
  auto last = std::upper_bound(first, falls.end(), to_ns);
  if (last - first < 2) return false;
  *hz = static_cast<double>(last - first - 1) * 1e9 / static_cast<double>(*(last - 1) - *first);
  return true;
}

int WavFallsLost(int64_t from_ns, int64_t to_ns) { return FallsLostBetween(TogglesUpTo(from_ns), TogglesUpTo(to_ns)); }

const pc::LineSource kWavSource{WavLines, WavChanges, nullptr, nullptr, WavFallTime};

void CloseStream() {
  if (Stream.file) sf_close(Stream.file);
  FrontEndStop(&Stream.front_end);
  FrontEndStop(&Stream.reference.front_end);
  Stream = WavStream{};
}

// The line source's table has no room for a context: the one stream the
// lines read is the file's, and the input that opened it closes it.
class WavInput;
const WavInput* stream_owner = nullptr;

class WavInput : public Input {
 public:
  WavInput() : Input(&kWavSource) {
    clock_.port_cost_ns = FilePortCostNs(static_cast<int>(Stream.rate_hz));
    stream_owner = this;
  }
  ~WavInput() override {
    if (stream_owner != this) return;
    CloseStream();
    stream_owner = nullptr;
  }
  GateWord Quality(int64_t from_ns, int64_t to_ns) override {
    return Stream.comparator ? GateWord::None : WavQuality(from_ns, to_ns);
  }
  bool HasLevel() const override { return !Stream.comparator; }
  bool Level(int64_t from_ns, int64_t to_ns, double* level_dbfs, double* snr_db) override {
    return !Stream.comparator && WavLevel(from_ns, to_ns, level_dbfs, snr_db);
  }
  bool KeyUp(int64_t first_ns, int64_t last_ns, int* periods, int64_t* span_ns) override {
    return !Stream.comparator && WavKeyUp(first_ns, last_ns, periods, span_ns);
  }
  bool HasReference() const override { return Stream.reference.on; }
  bool Reference(int64_t from_ns, int64_t to_ns, double* hz) override {
    return Stream.reference.on && WavReference(from_ns, to_ns, hz);
  }
  GateWord ReferenceQuality(int64_t from_ns, int64_t to_ns) override {
    return Stream.reference.on ? WavReferenceQuality(from_ns, to_ns) : GateWord::None;
  }
  int FallsLost(int64_t from_ns, int64_t to_ns) override { return WavFallsLost(from_ns, to_ns); }
};

// libsndfile says only in its log that it shortened a data chunk running
// past the end of the file, that a stream stopped without its end mark, or
// that it skipped a damaged part of an Ogg stream.
struct LoggedDamage {
  std::string cut_short;   // why the file ends early, or ""
  std::string skipped;     // the log's line about what was skipped, or ""
};

LoggedDamage ReadLog(SNDFILE* file) {
  LoggedDamage damage;
  static char log[16384];
  log[0] = '\0';
  sf_command(file, SFC_GET_LOG_INFO, log, sizeof log);
  for (char* line = std::strtok(log, "\n"); line; line = std::strtok(nullptr, "\n")) {
    const bool data_chunk = std::strncmp(line, "data", 4) == 0 || std::strncmp(line, "SSND", 4) == 0;
    if (data_chunk && std::strstr(line, "(should be")) damage.cut_short = "its header gives more data than the file holds";
    if (std::strstr(line, "ended unexpectedly")) damage.cut_short = "its stream stops without its end mark";
    if (damage.skipped.empty() && (std::strstr(line, "Corrupted") || std::strstr(line, "hole at")))
      damage.skipped = line;
  }
  return damage;
}

}  // namespace

int64_t FilePortCostNs(int sample_rate) {
  constexpr int64_t kTickReadNs = 2 * pc::kCallCostNs;
  constexpr int64_t kLeast = 50, kMost = 20'000;
  if (sample_rate <= 0) return pc::kDefaultPortCostNs;
  return std::clamp(int64_t{1'000'000'000} / (4 * int64_t{sample_rate}) - kTickReadNs, kLeast, kMost);
}

std::unique_ptr<Input> MakeWavSource(const std::string& path, const InputOptions& options, std::string* error) {
  CloseStream();
  stream_owner = nullptr;
  const ToneChoice& tone = options.tone;
  SF_INFO info{};
  // Opened here, so that the path is the system's to judge (libsndfile
  // refuses long ones of its own accord); libsndfile closes it.
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    *error = "cannot read the audio file '" + path + "': " + std::strerror(errno) +
             "; give a WAV, FLAC, OGG or other file that libsndfile reads, e.g. wav:tone.wav";
    return nullptr;
  }
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    std::string why = sf_strerror(nullptr);
    while (!why.empty() && why.back() == '.') why.pop_back();
    *error = "cannot read the audio file '" + path + "': " + why +
             "; give a WAV, FLAC, OGG or other file that libsndfile reads, e.g. wav:tone.wav";
    return nullptr;
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    sf_close(file);
    *error = "the audio file '" + path + "' has no samples to play; give a recording of the tone";
    return nullptr;
  }
  const std::string problem = ChannelProblem(info.channels, tone);
  if (!problem.empty()) {
    sf_close(file);
    *error = "the audio file '" + path + "' " + problem;
    return nullptr;
  }
  WavStream& w = Stream;
  w.file = file;
  w.path = path;
  w.last_good.assign(info.channels, 0.0f);
  // Formats that do not know their length give a huge count.
  if (info.frames > 0 && info.frames < INT64_MAX / 4) w.header_frames = info.frames;
  const LoggedDamage logged = ReadLog(file);
  w.cut_short = logged.cut_short;
  // What follows a part skipped where nobody can tell plays early.
  w.skipped_damage = !logged.skipped.empty();
  if (w.skipped_damage)
    Say("zentrolo: the audio file '%s' is damaged (libsndfile: %s): what follows the damage plays "
        "early, so every gate is marked transient\n", Printable(path).c_str(), logged.skipped.c_str());
  w.tone = tone;
  w.reference.on = tone.reference_hz > 0 && options.front_end == SampleFrontEnd::Pitch;
  w.reference.channel = tone.reference_channel > 0 ? tone.reference_channel : tone.channel;
  w.channels = info.channels;
  w.rate_hz = info.samplerate;
  RecordingStartFrame(sf_get_string(file, SF_STR_COMMENT), &w.start_frame);
  w.comparator = options.front_end == SampleFrontEnd::Comparator;
  w.chunk.resize(static_cast<size_t>(kChunkFrames) * info.channels);
  if (w.comparator)
    ComparatorStart(&w.comparator_state, info.samplerate, options.hysteresis);
  else
    FrontEndStart(&w.front_end, info.samplerate, options.hysteresis, MeasuredBand(tone), kFileSlowAhead);
  if (w.reference.on) FrontEndStart(&w.reference.front_end, info.samplerate, -1, ReferenceBand(tone));
  return std::make_unique<WavInput>();
}
