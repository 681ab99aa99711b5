// An audio file read a chunk at a time, mended where damaged and put
// through the edge maker: each chunk's items in machine time, in the order
// the file's store takes them, and what is to be said of it. It keeps no
// store of its own, so it runs on the counter's thread or on one of its own
// ahead of it alike.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/inputs/sample_edges.h"
#include "host/inputs/sample_timeline.h"

// The frames read at a time; at most, where the sizes are random.
constexpr sf_count_t kChunkFrames = 4096;
constexpr sf_count_t kMostChunkFrames = 65536;

// What one chunk of the file gives. Its lists are cleared and filled again
// for each chunk, so that their room is kept.
struct FileChunk {
  std::vector<int64_t> toggles;
  std::vector<TimedStretch> stretches;  // the damage marks, then the front end's
  std::vector<TimedGap> gaps;
  std::vector<int64_t> falls;  // the reference's
  std::vector<TimedStretch> reference_stretches;
  std::vector<std::string> said;  // for standard error, in order
  int64_t known_ns = INT64_MIN;   // every item at or before this is out
  bool ended = false;             // the file's end: the last chunk
  int64_t end_ns = INT64_MAX;     // its last sample
};

struct WavDecoder {
  WavDecoder() = default;
  ~WavDecoder();
  WavDecoder(const WavDecoder&) = delete;
  WavDecoder& operator=(const WavDecoder&) = delete;

  SNDFILE* file = nullptr;
  std::string name;  // as messages name it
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
  std::vector<float> samples;
  std::vector<float> mono;
  // Chunks of random sizes (InputOptions::chunk_seed): the generator's
  // state, 0 for chunks of kChunkFrames.
  uint32_t chunk_state = 0;
  int64_t read_samples = 0;
  uint64_t toggles_made = 0;
  // Damaged input, said once: the frames of the file read so far, the last
  // finite sample of each channel, the frames its header gives (-1 when it
  // does not say), and what libsndfile's log says of a data chunk cut short.
  int64_t file_frames = 0;
  std::vector<float> last_good;
  int64_t header_frames = -1;
  std::string cut_short;       // why the log says the file ends early, or ""
  bool decoding_said = false;  // a part that could not be decoded was said
  bool ended = false;
};

// The next chunk of the file into *chunk, or its end (ended) once the
// samples stop; nothing after that. The file stays open for whoever takes
// the end (CloseFile).
void DecodeChunk(WavDecoder* d, FileChunk* chunk);
void CloseFile(WavDecoder* d);
