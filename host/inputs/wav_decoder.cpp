#include "host/inputs/wav_decoder.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "host/inputs/real_sources.h"

namespace {

int64_t SampleNs(const WavDecoder& d, double position) {
  return std::llround((position - static_cast<double>(d.start_frame)) * 1e9 / d.rate_hz);
}

TimedStretch Timed(const WavDecoder& d, const FrontEndStretch& s) {
  return {SampleNs(d, static_cast<double>(s.begin)), SampleNs(d, static_cast<double>(s.end)), s.quality, s.hz > 0,
          s.tone_power, s.noise_power};
}

void Note(FileChunk* chunk, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Note(FileChunk* chunk, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  char line[4096];
  std::vsnprintf(line, sizeof line, format, arguments);
  va_end(arguments);
  chunk->said.emplace_back(line);
}

void TakeFrontEndOutput(WavDecoder* d, FileChunk* chunk) {
  for (const auto& e : d->out.edges)
    for (int n = TogglesOfEdge(d->toggles_made, e.falling); n > 0; --n, ++d->toggles_made)
      chunk->toggles.push_back(SampleNs(*d, e.position));
  d->out.edges.clear();
  for (const auto& g : d->out.gaps)
    chunk->gaps.push_back({SampleNs(*d, g.last_fall), SampleNs(*d, g.next_fall), SampleNs(*d, g.from_fall),
                           SampleNs(*d, g.to_fall), g.periods});
  d->out.gaps.clear();
  for (const auto& s : d->out.stretches) chunk->stretches.push_back(Timed(*d, s));
  d->out.stretches.clear();
  for (const auto& e : d->reference_out.edges)
    if (e.falling) chunk->falls.push_back(SampleNs(*d, e.position));
  d->reference_out.edges.clear();
  for (const auto& s : d->reference_out.stretches) chunk->reference_stretches.push_back(Timed(*d, s));
  d->reference_out.stretches.clear();
}

// A sample no recording holds: not finite, or 60 dB past full scale.
bool Damaged(float sample) { return !std::isfinite(sample) || std::fabs(sample) > 1000.0f; }

// A stretch of damaged frames [begin, end) marks the gates it falls in.
void MarkDamage(const WavDecoder& d, int64_t begin, int64_t end, FileChunk* chunk) {
  chunk->stretches.push_back(
      {SampleNs(d, static_cast<double>(begin)), SampleNs(d, static_cast<double>(end)), GateWord::Transient});
}

// A damaged sample would spoil the front end's spectra for a whole frame:
// before any stage sees it, it is bridged from the channel's last good
// sample to the next good one in the chunk (held at the last where none
// follows), and the gates it falls in are marked transient.
void MendChannel(WavDecoder* d, sf_count_t frames, int channel, FileChunk* chunk) {
  float* samples = d->samples.data();
  const int step = d->channels;
  float& last = d->last_good[channel];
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
    MarkDamage(*d, d->file_frames + i, d->file_frames + end, chunk);
    i = end;
  }
}

void MendChunk(WavDecoder* d, sf_count_t frames, FileChunk* chunk) {
  for (int c = 0; c < d->channels; ++c) MendChannel(d, frames, c, chunk);
  d->file_frames += frames;
}

std::string DecoderSays(SNDFILE* file) {
  std::string why = sf_strerror(file);
  while (!why.empty() && why.back() == '.') why.pop_back();
  return why;
}

// A part the decoder could not read (it gives silence in its place, FLAC
// frames lost to damage): the chunk that held it marks its gates, and the
// first such part is said with its place.
void CheckDecoding(WavDecoder* d, sf_count_t frames, FileChunk* chunk) {
  if (sf_error(d->file) == SF_ERR_NO_ERROR) return;
  const int64_t begin = d->file_frames - frames;
  MarkDamage(*d, begin, d->file_frames, chunk);
  if (d->decoding_said) return;
  d->decoding_said = true;
  Note(chunk, "zentrolo: %s cannot be decoded at %.3f s (%s); the gates there are marked transient\n",
       d->name.c_str(), static_cast<double>(begin) / d->rate_hz, DecoderSays(d->file).c_str());
}

// Where the samples stop before the file says they should, once on
// standard error with the place: the readings end there, as at a file's end.
void TellEarlyEnd(WavDecoder* d, FileChunk* chunk) {
  const double at_s = static_cast<double>(d->file_frames) / d->rate_hz;
  const char* name = d->name.c_str();
  if (sf_error(d->file) != SF_ERR_NO_ERROR) {
    if (!d->decoding_said)
      Note(chunk, "zentrolo: %s cannot be decoded from %.3f s on (%s); the readings end there\n", name, at_s,
           DecoderSays(d->file).c_str());
    d->decoding_said = true;
    return;
  }
  std::string why = d->cut_short;
  if (d->header_frames > d->file_frames) {
    char promised[64];
    std::snprintf(promised, sizeof promised, "its header gives %.3f s", static_cast<double>(d->header_frames) / d->rate_hz);
    why = promised;
  }
  if (!why.empty()) Note(chunk, "zentrolo: %s ends early, at %.3f s: %s; the readings end there\n", name, at_s, why.c_str());
}

void Clear(FileChunk* chunk) {
  chunk->toggles.clear();
  chunk->stretches.clear();
  chunk->gaps.clear();
  chunk->falls.clear();
  chunk->reference_stretches.clear();
  chunk->said.clear();
}

// The samples have stopped: what the front ends still hold comes out.
void EndOfFile(WavDecoder* d, FileChunk* chunk) {
  TellEarlyEnd(d, chunk);
  d->ended = true;
  chunk->ended = true;
  chunk->end_ns = SampleNs(*d, static_cast<double>(d->read_samples));
  d->edges.Finish(&d->out);
  d->reference.Finish(&d->reference_out);
  TakeFrontEndOutput(d, chunk);
  chunk->known_ns = INT64_MAX;
}

}  // namespace

WavDecoder::~WavDecoder() { CloseFile(this); }

void CloseFile(WavDecoder* d) {
  if (d->file) sf_close(d->file);
  d->file = nullptr;
}

// The frames of the next chunk: kChunkFrames, or a size from 1 to
// kMostChunkFrames drawn by a xorshift generator.
sf_count_t NextChunkFrames(WavDecoder* d) {
  if (d->chunk_state == 0) return kChunkFrames;
  uint32_t x = d->chunk_state;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  d->chunk_state = x;
  return 1 + static_cast<sf_count_t>(x % kMostChunkFrames);
}

void DecodeChunk(WavDecoder* d, FileChunk* chunk) {
  Clear(chunk);
  chunk->ended = false;
  if (d->ended) return;
  const sf_count_t got = sf_readf_float(d->file, d->samples.data(), NextChunkFrames(d));
  if (got <= 0) return EndOfFile(d, chunk);
  MendChunk(d, got, chunk);
  CheckDecoding(d, got, chunk);
  d->mono.resize(got);
  TakeChannel(d->samples.data(), static_cast<size_t>(got), d->channels, d->tone.channel, d->mono.data());
  d->read_samples += got;
  d->edges.Feed(d->mono.data(), d->mono.size(), &d->out);
  int64_t done = d->edges.Done();
  if (d->reference.On()) {
    d->reference.Feed(d->samples.data(), static_cast<size_t>(got), d->channels, &d->reference_out);
    done = std::min(done, d->reference.Done());
  }
  TakeFrontEndOutput(d, chunk);
  chunk->known_ns = SampleNs(*d, static_cast<double>(done)) - 1;
}
