// wav:FILE: an audio file played in machine time from program start (sample
// n at n / rate seconds, then silence) through the software comparator. The
// whole file is run through the comparator at load; what stays is the list
// of times at which DSR toggles, so a status read costs a step of a cursor.
#include <sndfile.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "host/comparator.h"
#include "host/real_sources.h"
#include "host/sources.h"

namespace {

constexpr sf_count_t kChunkFrames = 4096;

// DSR is off before the first toggle; the reads go forward in time, so the
// toggles up to the latest and the previous read time are kept at hand.
struct WavTrack {
  std::vector<int64_t> toggle_ns;
  int64_t cursor_ns = INT64_MIN;
  size_t cursor = 0;
  int64_t previous_ns = INT64_MIN;
  size_t previous = 0;
};
WavTrack Track;

size_t TogglesUpTo(int64_t t_ns) {
  WavTrack& w = Track;
  if (t_ns == w.cursor_ns) return w.cursor;
  if (t_ns == w.previous_ns) return w.previous;
  if (t_ns > w.cursor_ns) {
    w.previous_ns = w.cursor_ns;
    w.previous = w.cursor;
    size_t i = w.cursor;
    while (i < w.toggle_ns.size() && w.toggle_ns[i] <= t_ns) ++i;
    w.cursor_ns = t_ns;
    w.cursor = i;
    return i;
  }
  return std::upper_bound(w.toggle_ns.begin(), w.toggle_ns.end(), t_ns) - w.toggle_ns.begin();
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
  return last_fall >= before ? Track.toggle_ns[last_fall] : -1;
}

const pc::LineSource kWavSource{WavLines, WavChanges, nullptr, nullptr, WavFallTime};

// The first channel through the comparator; a toggle's time is its
// threshold crossing, interpolated between the two samples around it.
void ReadToggles(SNDFILE* file, const SF_INFO& info, std::vector<int64_t>* toggles) {
  ComparatorState comparator;
  ComparatorStart(&comparator, info.samplerate);
  const double ns_per_sample = 1e9 / info.samplerate;
  std::vector<float> frames(kChunkFrames * info.channels);
  int64_t n = 0;
  sf_count_t got;
  while ((got = sf_readf_float(file, frames.data(), kChunkFrames)) > 0) {
    for (sf_count_t i = 0; i < got; ++i, ++n) {
      double fraction = 0;
      if (ComparatorFeed(&comparator, frames[i * info.channels], &fraction))
        toggles->push_back(std::llround((n - 1 + fraction) * ns_per_sample));
    }
  }
}

}  // namespace

const pc::LineSource* MakeWavSource(const std::string& path, std::string* error) {
  Track = WavTrack{};
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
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
  ReadToggles(file, info, &Track.toggle_ns);
  SourcePortCostNs = FilePortCostNs(info.samplerate);
  sf_close(file);
  return &kWavSource;
}
