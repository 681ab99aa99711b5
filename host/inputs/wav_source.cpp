// wav:FILE: an audio file played in machine time from program start (sample
// n at n / rate seconds, then silence), and wav:- the same from standard
// input; the input tells its end once it has read it. The file is read and
// conditioned in chunks (host/inputs/wav_decoder.h), which the store takes
// as machine time reaches them, a look-ahead ahead of the status reads, so
// memory stays flat whatever its length and the first reading comes at
// once; a thread of the input's own decodes a few chunks ahead. By default
// the sample front end makes DSR (one falling edge per period of the
// fundamental, a quality word per stretch); --frontend comparator runs the
// plain software comparator instead.
#include <fcntl.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/readings/messages.h"
#include "host/inputs/real_sources.h"
#include "host/inputs/recorder.h"
#include "host/inputs/sample_timeline.h"
#include "host/inputs/standard_input.h"
#include "host/inputs/wav_decoder.h"
#include "pc/clock.h"
#include "pc/handover.h"
#include "pc/printable.h"

namespace {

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

// Chunks decoded ahead of the counter: enough that the decoding thread
// seldom waits for it, some seconds of a recording at most.
constexpr size_t kChunksAhead = 16;

struct WavStream {
  WavStream() : ahead(kChunksAhead) { timeline.store.stream = this; }
  // The decoding thread may wait for room in the queue or for a pipe's
  // next bytes: both end first.
  ~WavStream() {
    ahead.Stop();
    if (decoding.joinable() && standard_input) standard_input->Stop();
    if (decoding.joinable()) decoding.join();
  }
  WavStream(const WavStream&) = delete;
  WavStream& operator=(const WavStream&) = delete;

  std::string path;
  // wav:- : standard input, held for the run (after the decoder is done
  // with it: members go in the reverse order).
  std::unique_ptr<StandardInputHold> standard_input;
  WavDecoder decoder;
  double rate_hz = 0;
  bool words = false;           // the front end's, with stretches and levels
  bool reference_on = false;
  bool skipped_damage = false;  // a damaged part was skipped, nobody knows where
  bool ended = false;
  SampleTimeline<FileStore> timeline;
  // Plain: each chunk decoded on the counter's thread when the store needs
  // it. Ahead: by a thread of the input's own into the queue, which the
  // store takes them from in the same order.
  FileChunk chunk;
  pc::BoundedQueue<FileChunk> ahead;
  std::thread decoding;
};
// The stream the line source reads: its table has no room for a context.
// One input plays at a time; the input owns its stream.
WavStream* playing = nullptr;

template <typename Item>
void Append(Kept<Item>* kept, const std::vector<Item>& items) {
  kept->items.insert(kept->items.end(), items.begin(), items.end());
}

// A chunk's items into the store, and what is said of it on standard
// error, at the moment the store needs them on either path.
void TakeChunk(WavStream* w, const FileChunk& chunk) {
  for (const std::string& line : chunk.said) Say("%s", line.c_str());
  FileStore& store = w->timeline.store;
  Append(&store.toggles, chunk.toggles);
  Append(&store.stretches, chunk.stretches);
  Append(&store.gaps, chunk.gaps);
  Append(&store.falls, chunk.falls);
  Append(&store.reference_stretches, chunk.reference_stretches);
  store.known_ns = chunk.known_ns;
  if (!chunk.ended) return;
  w->ended = true;
  store.end_ns = chunk.end_ns;
  // Closed on the store's thread once its end is in, whichever thread
  // decoded: the outputs look at the program's descriptors (one that reads
  // the file is a file not to replace).
  CloseFile(&w->decoder);
}

void ReadChunk(WavStream* w) {
  if (!w->decoding.joinable()) {
    DecodeChunk(&w->decoder, &w->chunk);
    return TakeChunk(w, w->chunk);
  }
  // Caught up with the decoder, the store waits for half the queue, so
  // that each wake-up brings several chunks; a pipe's one at a time, as
  // they come.
  const FileChunk* chunk = w->ahead.Oldest(w->standard_input ? 1 : kChunksAhead / 2);
  if (!chunk) return;
  TakeChunk(w, *chunk);
  w->ahead.Release();
}

void ReadUpTo(WavStream* w, int64_t t_ns) {
  while (!w->ended && w->timeline.store.known_ns < t_ns) ReadChunk(w);
}

// The decoding thread: chunk after chunk until the file's end, or until the
// input stops it.
void DecodeAhead(WavStream* w) {
  while (FileChunk* chunk = w->ahead.Room()) {
    DecodeChunk(&w->decoder, chunk);
    const bool ended = chunk->ended;
    w->ahead.Publish();
    if (ended) return w->ahead.Finish();
  }
}

// An input dropped leaves an empty bus.
uint8_t WavLines(int64_t t_ns) { return playing ? playing->timeline.Lines(t_ns) : 0; }
uint8_t WavChanges(int64_t from_ns, int64_t to_ns) { return playing ? playing->timeline.Changes(from_ns, to_ns) : 0; }
int64_t WavFallTime(int64_t from_ns, int64_t to_ns) { return playing ? playing->timeline.FallTime(from_ns, to_ns) : -1; }
int64_t WavNextChange(int64_t from_ns, int64_t to_ns) {
  return playing ? playing->timeline.NextChange(from_ns, to_ns) : INT64_MAX;
}

int64_t WavSteadyUntil(int64_t t_ns) { return playing ? playing->timeline.SteadyUntil(t_ns) : t_ns + 1; }

const pc::LineSource kWavSource{WavLines, WavChanges, nullptr, nullptr, WavFallTime, WavNextChange, WavSteadyUntil};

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
    if (!stream_->words) return GateWord::None;
    const GateWord word = stream_->timeline.Quality(from_ns, to_ns);
    return stream_->skipped_damage && word != GateWord::NoSignal ? GateWord::Transient : word;
  }
  bool HasLevel() const override { return stream_->words; }
  bool Level(int64_t from_ns, int64_t to_ns, double* level_dbfs, double* snr_db) override {
    return stream_->words && stream_->timeline.Level(from_ns, to_ns, level_dbfs, snr_db);
  }
  bool KeyUp(int64_t first_ns, int64_t last_ns, int* periods, int64_t* span_ns) override {
    return stream_->words && stream_->timeline.KeyUp(first_ns, last_ns, periods, span_ns);
  }
  bool HasReference() const override { return stream_->reference_on; }
  bool Reference(int64_t from_ns, int64_t to_ns, double* hz) override {
    return stream_->reference_on && stream_->timeline.ReferenceHz(from_ns, to_ns, hz);
  }
  GateWord ReferenceQuality(int64_t from_ns, int64_t to_ns) override {
    return stream_->reference_on ? stream_->timeline.ReferenceQuality(from_ns, to_ns) : GateWord::None;
  }
  bool ReferenceCovers(int64_t from_ns, int64_t to_ns, double period_ns) override {
    return !stream_->reference_on || stream_->timeline.ReferenceCovers(from_ns, to_ns, kReferenceGapPeriods * period_ns);
  }
  bool HasFit() const override { return true; }
  bool Fit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) override {
    return stream_->timeline.Fit(first_ns, last_ns, period_ns, fit);
  }
  bool ReferenceFit(int64_t first_ns, int64_t last_ns, double period_ns, PhaseFit* fit) override {
    return stream_->reference_on && stream_->timeline.ReferenceFit(first_ns, last_ns, period_ns, fit);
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
  WavDecoder& d = w.decoder;
  d.file = file;
  w.path = path;
  d.name = Printable(named);
  d.last_good.assign(info.channels, 0.0f);
  // Formats that do not know their length give a huge count; a writer into
  // a pipe cannot know it and gives a guess.
  if (!piped && info.frames > 0 && info.frames < INT64_MAX / 4) d.header_frames = info.frames;
  const LoggedDamage logged = ReadLog(file);
  d.cut_short = logged.cut_short;
  // What follows a part skipped where nobody can tell plays early.
  w.skipped_damage = !logged.skipped.empty();
  if (w.skipped_damage)
    Say("zentrolo: %s is damaged (libsndfile: %s): what follows the damage plays early, so every gate is "
        "marked transient\n", d.name.c_str(), logged.skipped.c_str());
  d.tone = tone;
  d.channels = info.channels;
  w.rate_hz = d.rate_hz = info.samplerate;
  RecordingStartFrame(sf_get_string(file, SF_STR_COMMENT), &d.start_frame);
  d.chunk_state = options.chunk_seed;
  d.samples.resize(static_cast<size_t>(d.chunk_state ? kMostChunkFrames : kChunkFrames) * info.channels);
  // The FFT plans are made here, on the session's thread.
  d.edges.Start(info.samplerate, options, kFileSlowAhead, options.decode_ahead);
  d.reference.Start(info.samplerate, options, d.chunk_state ? kMostChunkFrames : kChunkFrames, options.decode_ahead);
  w.words = d.edges.Words();
  w.reference_on = d.reference.On();
  if (options.decode_ahead) w.decoding = std::thread(DecodeAhead, &w);
  return std::make_unique<WavInput>(std::move(stream));
}
