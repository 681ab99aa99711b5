// wav:FILE: an audio file played in machine time from program start (sample
// n at n / rate seconds, then silence), and wav:- the same from standard
// input; the input tells its end once it has read it. The file is read and conditioned in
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
#include <memory>
#include <string>
#include <vector>

#include "host/readings/messages.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sample_edges.h"
#include "host/inputs/sample_timeline.h"
#include "host/inputs/standard_input.h"
#include "pc/clock.h"
#include "pc/printable.h"

namespace {

constexpr sf_count_t kChunkFrames = 4096;
// Quality stretches are kept this long behind the reads, for the gate that
// asks for them.
constexpr int64_t kQualityKeptNs = 120'000'000'000;
// Toggles are kept longer behind the reads than the longest gate lasts (a
// gate's fitted reading reads all of its falls), a reference's falls longer
// still.
constexpr int64_t kTogglesKeptNs = 2'500'000'000;
constexpr int64_t kReferenceKeptNs = 10'000'000'000;

struct WavStream;
void ReadUpTo(WavStream* w, int64_t t_ns);

// A list that grows at its back and forgets at its front; items keep their
// index from the start of the stream.
template <typename Item>
struct Kept {
  std::deque<Item> items;
  uint64_t first = 0;
  Held Range() const { return {first, first + items.size()}; }
  const Item& At(uint64_t i) const { return items[i - first]; }
  template <typename Old>
  void ForgetWhile(Old old) {
    while (!items.empty() && old(items.front())) {
      items.pop_front();
      ++first;
    }
  }
};

// The file's items in machine time, read in as machine time reaches them.
struct FileStore {
  Kept<int64_t> toggles;
  Kept<TimedStretch> stretches;
  Kept<TimedGap> gaps;
  Kept<int64_t> falls;  // the reference's
  Kept<TimedStretch> reference_stretches;
  int64_t known_ns = INT64_MIN;  // every item at or before this is in
  int64_t end_ns = INT64_MAX;    // the file's last sample, once known
  WavStream* stream = nullptr;   // what reads them in

  void Reach(int64_t t_ns) { ReadUpTo(stream, t_ns); }
  int64_t Line(int64_t t_ns) const { return t_ns; }
  int64_t SettledNs() const { return known_ns; }
  int64_t EndNs() const { return end_ns; }
  int64_t KeyUpSlackNs() const { return 0; }
  Held Toggles() const { return toggles.Range(); }
  int64_t Toggle(uint64_t i) const { return toggles.At(i); }
  Held Stretches(bool reference) const { return (reference ? reference_stretches : stretches).Range(); }
  const TimedStretch& Stretch(bool reference, uint64_t i) const {
    return (reference ? reference_stretches : stretches).At(i);
  }
  Held Gaps() const { return gaps.Range(); }
  const TimedGap& Gap(uint64_t i) const { return gaps.At(i); }
  Held Falls() const { return falls.Range(); }
  int64_t Fall(uint64_t i) const { return falls.At(i); }
  void Forget(int64_t before_ns, uint64_t keep_toggles_from) {
    if (before_ns < 0) return;
    toggles.ForgetWhile([&](int64_t t) { return toggles.first < keep_toggles_from && t + kTogglesKeptNs < before_ns; });
    const auto old_stretch = [&](const TimedStretch& s) { return s.end_ns + kQualityKeptNs < before_ns; };
    stretches.ForgetWhile(old_stretch);
    reference_stretches.ForgetWhile(old_stretch);
    gaps.ForgetWhile([&](const TimedGap& g) { return g.to_ns + kQualityKeptNs < before_ns; });
    falls.ForgetWhile([&](int64_t t) { return t + kReferenceKeptNs < before_ns; });
  }
};

struct WavStream {
  WavStream() { timeline.store.stream = this; }
  ~WavStream() {
    if (file) sf_close(file);
  }
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  SNDFILE* file = nullptr;
  std::string path;
  std::string name;  // as messages name it
  // wav:- : standard input, held for the run.
  std::unique_ptr<StandardInputHold> standard_input;
  int channels = 1;
  double rate_hz = 0;
  // The frame that machine time 0 plays: 0, or where a recording's note
  // says its live run began.
  int64_t start_frame = 0;
  ToneChoice tone;
  EdgeMaker edges;
  FrontEndOutput out;
  ReferenceTrack reference;
  FrontEndOutput reference_out;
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
  SampleTimeline<FileStore> timeline;
};
// The stream the line source reads: its table has no room for a context.
// One input plays at a time; the input owns its stream.
WavStream* playing = nullptr;

int64_t SampleNs(const WavStream& w, double position) {
  return std::llround((position - static_cast<double>(w.start_frame)) * 1e9 / w.rate_hz);
}

TimedStretch Timed(const WavStream& w, const FrontEndStretch& s) {
  return {SampleNs(w, static_cast<double>(s.begin)), SampleNs(w, static_cast<double>(s.end)), s.quality, s.hz > 0,
          s.tone_power, s.noise_power};
}

void TakeFrontEndOutput(WavStream* w) {
  FileStore& store = w->timeline.store;
  for (const auto& e : w->out.edges)
    for (int n = TogglesOfEdge(store.toggles.Range().known, e.falling); n > 0; --n)
      store.toggles.items.push_back(SampleNs(*w, e.position));
  w->out.edges.clear();
  for (const auto& g : w->out.gaps)
    store.gaps.items.push_back({SampleNs(*w, g.last_fall), SampleNs(*w, g.next_fall), SampleNs(*w, g.from_fall),
                                SampleNs(*w, g.to_fall), g.periods});
  w->out.gaps.clear();
  for (const auto& s : w->out.stretches) store.stretches.items.push_back(Timed(*w, s));
  w->out.stretches.clear();
  for (const auto& e : w->reference_out.edges)
    if (e.falling) store.falls.items.push_back(SampleNs(*w, e.position));
  w->reference_out.edges.clear();
  for (const auto& s : w->reference_out.stretches) store.reference_stretches.items.push_back(Timed(*w, s));
  w->reference_out.stretches.clear();
}

// A sample no recording holds: not finite, or 60 dB past full scale.
bool Damaged(float sample) { return !std::isfinite(sample) || std::fabs(sample) > 1000.0f; }

// A stretch of damaged frames [begin, end) marks the gates it falls in.
void MarkDamage(WavStream* w, int64_t begin, int64_t end) {
  w->timeline.store.stretches.items.push_back(
      {SampleNs(*w, static_cast<double>(begin)), SampleNs(*w, static_cast<double>(end)), GateWord::Transient});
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
  Say("zentrolo: %s cannot be decoded at %.3f s (%s); the gates there are marked transient\n", w->name.c_str(),
      static_cast<double>(begin) / w->rate_hz, DecoderSays(w->file).c_str());
}

// Where the samples stop before the file says they should, once on
// standard error with the place: the readings end there, as at a file's end.
void TellEarlyEnd(WavStream* w) {
  const double at_s = static_cast<double>(w->file_frames) / w->rate_hz;
  const char* name = w->name.c_str();
  if (sf_error(w->file) != SF_ERR_NO_ERROR) {
    if (!w->decoding_said)
      Say("zentrolo: %s cannot be decoded from %.3f s on (%s); the readings end there\n", name, at_s,
          DecoderSays(w->file).c_str());
    w->decoding_said = true;
    return;
  }
  std::string why = w->cut_short;
  if (w->header_frames > w->file_frames) {
    char promised[64];
    std::snprintf(promised, sizeof promised, "its header gives %.3f s", static_cast<double>(w->header_frames) / w->rate_hz);
    why = promised;
  }
  if (!why.empty()) Say("zentrolo: %s ends early, at %.3f s: %s; the readings end there\n", name, at_s, why.c_str());
}

// Reads one chunk of the file through the front end.
void ReadChunk(WavStream* w) {
  FileStore& store = w->timeline.store;
  sf_count_t got = sf_readf_float(w->file, w->chunk.data(), kChunkFrames);
  if (got <= 0) {
    TellEarlyEnd(w);
    w->ended = true;
    store.end_ns = SampleNs(*w, static_cast<double>(w->read_samples));
    w->edges.Finish(&w->out);
    w->reference.Finish(&w->reference_out);
    TakeFrontEndOutput(w);
    store.known_ns = INT64_MAX;
    sf_close(w->file);
    w->file = nullptr;
    return;
  }
  MendChunk(w, got);
  CheckDecoding(w, got);
  w->mono.resize(got);
  TakeChannel(w->chunk.data(), static_cast<size_t>(got), w->channels, w->tone.channel, w->mono.data());
  w->read_samples += got;
  w->edges.Feed(w->mono.data(), w->mono.size(), &w->out);
  int64_t done = w->edges.Done();
  if (w->reference.On()) {
    w->reference.Feed(w->chunk.data(), static_cast<size_t>(got), w->channels, &w->reference_out);
    done = std::min(done, w->reference.Done());
  }
  TakeFrontEndOutput(w);
  store.known_ns = SampleNs(*w, static_cast<double>(done)) - 1;
}

void ReadUpTo(WavStream* w, int64_t t_ns) {
  while (!w->ended && w->timeline.store.known_ns < t_ns) ReadChunk(w);
}

// An input dropped leaves an empty bus.
uint8_t WavLines(int64_t t_ns) { return playing ? playing->timeline.Lines(t_ns) : 0; }
uint8_t WavChanges(int64_t from_ns, int64_t to_ns) { return playing ? playing->timeline.Changes(from_ns, to_ns) : 0; }
int64_t WavFallTime(int64_t from_ns, int64_t to_ns) { return playing ? playing->timeline.FallTime(from_ns, to_ns) : -1; }
int64_t WavNextChange(int64_t from_ns, int64_t to_ns) {
  return playing ? playing->timeline.NextChange(from_ns, to_ns) : INT64_MAX;
}

const pc::LineSource kWavSource{WavLines, WavChanges, nullptr, nullptr, WavFallTime, WavNextChange};

class WavInput : public Input {
 public:
  explicit WavInput(std::unique_ptr<WavStream> stream) : Input(&kWavSource), stream_(std::move(stream)) {
    clock_.port_cost_ns = FilePortCostNs(static_cast<int>(stream_->rate_hz));
    playing = stream_.get();
  }
  ~WavInput() override {
    if (playing == stream_.get()) playing = nullptr;
  }
  // A damaged part skipped where nobody can tell marks every gate.
  GateWord Quality(int64_t from_ns, int64_t to_ns) override {
    if (!stream_->edges.Words()) return GateWord::None;
    const GateWord word = stream_->timeline.Quality(from_ns, to_ns);
    return stream_->skipped_damage && word != GateWord::NoSignal ? GateWord::Transient : word;
  }
  bool HasLevel() const override { return stream_->edges.Words(); }
  bool Level(int64_t from_ns, int64_t to_ns, double* level_dbfs, double* snr_db) override {
    return stream_->edges.Words() && stream_->timeline.Level(from_ns, to_ns, level_dbfs, snr_db);
  }
  bool KeyUp(int64_t first_ns, int64_t last_ns, int* periods, int64_t* span_ns) override {
    return stream_->edges.Words() && stream_->timeline.KeyUp(first_ns, last_ns, periods, span_ns);
  }
  bool HasReference() const override { return stream_->reference.On(); }
  bool Reference(int64_t from_ns, int64_t to_ns, double* hz) override {
    return stream_->reference.On() && stream_->timeline.ReferenceHz(from_ns, to_ns, hz);
  }
  GateWord ReferenceQuality(int64_t from_ns, int64_t to_ns) override {
    return stream_->reference.On() ? stream_->timeline.ReferenceQuality(from_ns, to_ns) : GateWord::None;
  }
  bool ReferenceCovers(int64_t from_ns, int64_t to_ns, double period_ns) override {
    return !stream_->reference.On() || stream_->timeline.ReferenceCovers(from_ns, to_ns, kReferenceGapPeriods * period_ns);
  }
  bool HasFit() const override { return true; }
  bool Fit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) override {
    return stream_->timeline.Fit(first_ns, last_ns, period_ns, fit);
  }
  bool ReferenceFit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) override {
    return stream_->reference.On() && stream_->timeline.ReferenceFit(first_ns, last_ns, period_ns, fit);
  }
  int FallsLost(int64_t from_ns, int64_t to_ns) override { return stream_->timeline.FallsLost(from_ns, to_ns); }
  int64_t EndNs(int64_t by_ns) override {
    ReadUpTo(stream_.get(), by_ns);
    return stream_->ended ? stream_->timeline.store.end_ns : kNoEnd;
  }

 private:
  std::unique_ptr<WavStream> stream_;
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

constexpr const char* kFormats = "give a WAV, FLAC, OGG or other file that libsndfile reads, e.g. wav:tone.wav";
constexpr const char* kPipedFormats =
    "give a WAV (sox ... -t wav -) or another format that libsndfile reads from a pipe";

std::string RecordingName(const std::string& path) {
  return path == "-" ? "the recording on standard input" : "the audio file '" + path + "'";
}

// The descriptor libsndfile reads: the file opened here, so that the path is
// the system's to judge (libsndfile refuses long ones of its own accord), or
// standard input for "-"; -1 with *error.
int OpenRecording(const std::string& path, WavStream* w, std::string* error) {
  if (path == "-") {
    w->standard_input = StandardInputHold::Take(error);
    return w->standard_input ? w->standard_input->ReadFd() : -1;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) *error = "cannot read the audio file '" + path + "': " + std::strerror(errno) + "; " + kFormats;
  return fd;
}

}  // namespace

int64_t FilePortCostNs(int sample_rate) {
  constexpr int64_t kTickReadNs = 2 * pc::kCallCostNs;
  constexpr int64_t kLeast = 50, kMost = 20'000;
  if (sample_rate <= 0) return pc::kDefaultPortCostNs;
  return std::clamp(int64_t{1'000'000'000} / (4 * int64_t{sample_rate}) - kTickReadNs, kLeast, kMost);
}

std::unique_ptr<Input> MakeWavSource(const std::string& path, const InputOptions& options, std::string* error) {
  const ToneChoice& tone = options.tone;
  auto stream = std::make_unique<WavStream>();
  WavStream& w = *stream;
  const int fd = OpenRecording(path, &w, error);
  if (fd < 0) return nullptr;
  const bool piped = w.standard_input && w.standard_input->Piped();
  const std::string named = RecordingName(path);
  SF_INFO info{};
  SNDFILE* file = sf_open_fd(fd, SFM_READ, &info, SF_TRUE);
  if (!file) {
    std::string why = sf_strerror(nullptr);
    while (!why.empty() && why.back() == '.') why.pop_back();
    *error = "cannot read " + named + ": " + why + "; " + (piped ? kPipedFormats : kFormats);
    return nullptr;
  }
  if (info.samplerate <= 0 || info.channels <= 0) {
    sf_close(file);
    *error = named + " has no samples to play; give a recording of the tone";
    return nullptr;
  }
  const std::string problem = ChannelProblem(info.channels, tone);
  if (!problem.empty()) {
    sf_close(file);
    *error = named + " " + problem;
    return nullptr;
  }
  w.file = file;
  w.path = path;
  w.name = Printable(named);
  w.last_good.assign(info.channels, 0.0f);
  // Formats that do not know their length give a huge count; a writer into
  // a pipe cannot know it and gives a guess.
  if (!piped && info.frames > 0 && info.frames < INT64_MAX / 4) w.header_frames = info.frames;
  const LoggedDamage logged = ReadLog(file);
  w.cut_short = logged.cut_short;
  // What follows a part skipped where nobody can tell plays early.
  w.skipped_damage = !logged.skipped.empty();
  if (w.skipped_damage)
    Say("zentrolo: %s is damaged (libsndfile: %s): what follows the damage plays early, so every gate is "
        "marked transient\n", w.name.c_str(), logged.skipped.c_str());
  w.tone = tone;
  w.channels = info.channels;
  w.rate_hz = info.samplerate;
  RecordingStartFrame(sf_get_string(file, SF_STR_COMMENT), &w.start_frame);
  w.chunk.resize(static_cast<size_t>(kChunkFrames) * info.channels);
  w.edges.Start(info.samplerate, options, kFileSlowAhead);
  w.reference.Start(info.samplerate, options, kChunkFrames);
  return std::make_unique<WavInput>(std::move(stream));
}
