#include "host/inputs/sound_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// A FLAC file begins "fLaC", then STREAMINFO: a 4-byte block header and 34
// bytes. From its 14th byte on: 4 bits of the bits per sample, the sample
// count (36 bits, big-endian; 0 for unknown) and the MD5 of the samples (16
// bytes; zeros for unknown).
constexpr int64_t kHeadBytes = 42;
constexpr int64_t kStreamInfoAt = 8;
constexpr int64_t kCountAt = kStreamInfoAt + 13;
constexpr size_t kCountAndMd5Bytes = kHeadBytes - kCountAt;
constexpr uint8_t kStreamInfoLength = 34;
// A frame of a stream of fixed-size blocks begins with the sync code 0xFFF8;
// 0xFFF9 begins one of a stream whose blocks vary.
constexpr uint8_t kFrameSync0 = 0xFF, kFixedFrameSync1 = 0xF8, kVariableFrameSync1 = 0xF9;
constexpr int kBytesPerSample = 3;
// A WAV file's RIFF header, then its format chunk: "fmt ", the chunk's size
// and, for a format other than PCM, the size of its extension after the 16
// bytes every format has.
constexpr int64_t kRiffSizeAt = 4, kFormatSizeAt = 16, kFormatTagAt = 20, kFormatEnd = 36;
constexpr uint16_t kWaveFormatFloat = 3;
constexpr int64_t kExtensionSizeBytes = 2;
constexpr double kFullScale24 = 8388607.0;

// libsndfile's words for a failure, as the program's other messages put
// them: "System error : File too large." is "File too large".
std::string SoundError(SNDFILE* sound) {
  std::string text = sf_strerror(sound);
  const std::string system = "System error : ";
  if (text.rfind(system, 0) == 0) text.erase(0, system.size());
  while (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

SoundFile* Of(void* self) { return static_cast<SoundFile*>(self); }
sf_count_t VioLength(void* self) { return Of(self)->Length(); }
sf_count_t VioSeek(sf_count_t offset, int whence, void* self) { return Of(self)->Seek(offset, whence); }
sf_count_t VioRead(void*, sf_count_t, void*) { return 0; }
sf_count_t VioWrite(const void* data, sf_count_t size, void* self) { return Of(self)->Put(data, size); }
sf_count_t VioTell(void* self) { return Of(self)->Tell(); }

// As libsndfile scales a float to 24 bits, with clipping; what is not a
// number is silence.
int32_t To24Bits(float sample) {
  const double scaled = static_cast<double>(sample) * kFullScale24;
  if (!(scaled == scaled)) return 0;
  if (scaled >= kFullScale24) return 8388607;
  if (scaled <= -kFullScale24 - 1) return -8388608;
  return static_cast<int32_t>(std::lrint(scaled));
}

uint32_t Little32(const uint8_t* at) { return at[0] | at[1] << 8 | at[2] << 16 | uint32_t{at[3]} << 24; }

void PutLittle32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// libsndfile writes a float WAV's format chunk in 16 bytes, without the
// size of its extension, which readers of such a chunk look for (and warn
// of): the whole header, as it writes it at the start of the file.
bool IsFloatWavHeaderWithoutExtension(const uint8_t* bytes, int64_t size) {
  return size >= kFormatEnd && std::memcmp(bytes, "RIFF", 4) == 0 && std::memcmp(bytes + 8, "WAVEfmt ", 8) == 0 &&
         Little32(bytes + kFormatSizeAt) == 16 && (bytes[kFormatTagAt] | bytes[kFormatTagAt + 1] << 8) == kWaveFormatFloat;
}

}  // namespace

bool SoundFile::Open(const std::string& path, const SoundFileFormat& format, std::string* error) {
  Drop();
  format_ = format;
  if (!NewFileOpen(&file_, path)) {
    *error = file_.failure;
    return false;
  }
  const std::string rewind = NewFileRewindRefusal(file_);
  if (!rewind.empty()) {
    *error = rewind + ", and a sound file's header is written again as it grows: record into a file";
    Drop();
    return false;
  }
  SF_INFO info{};
  info.samplerate = format.rate_hz;
  info.channels = format.channels;
  info.format = format.flac ? SF_FORMAT_FLAC | SF_FORMAT_PCM_24 : SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  vio_ = SF_VIRTUAL_IO{VioLength, VioSeek, VioRead, VioWrite, VioTell};
  sound_ = sf_open_virtual(&vio_, SFM_WRITE, &info, this);
  if (!sound_) {
    *error = failure_.empty() ? SoundError(nullptr) : failure_;
    Drop();
    return false;
  }
  if (!format.flac) sf_command(sound_, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
  sf_set_string(sound_, SF_STR_SOFTWARE, format.software.c_str());
  if (sf_set_string(sound_, SF_STR_COMMENT, format.comment.c_str()) != 0) {
    *error = SoundError(sound_);
    Drop();
    return false;
  }
  return true;
}

bool SoundFile::Write(const float* samples, int64_t frames) {
  if (!sound_ || !failure_.empty()) return false;
  if (!format_.flac) return sf_writef_float(sound_, samples, frames) == frames || Fail(SoundError(sound_));
  // libsndfile takes ints for 24 bits in the top three bytes; the MD5 is of
  // the samples' three bytes, little-endian.
  const size_t n = static_cast<size_t>(frames * format_.channels);
  ints_.resize(n);
  for (size_t i = 0; i < n; ++i) {
    const int32_t value = To24Bits(samples[i]);
    ints_[i] = value * 256;
    const uint32_t bits = static_cast<uint32_t>(value);
    const uint8_t bytes[kBytesPerSample] = {static_cast<uint8_t>(bits), static_cast<uint8_t>(bits >> 8),
                                            static_cast<uint8_t>(bits >> 16)};
    unsummed_.insert(unsummed_.end(), bytes, bytes + kBytesPerSample);
  }
  const bool whole = sf_writef_int(sound_, ints_.data(), frames) == frames;
  // After a failed frame too: the header says what the whole frames hold.
  SayWhatFramesHold();
  return whole || Fail(SoundError(sound_));
}

bool SoundFile::PutInPlace() {
  if (!sound_ || NewFilePutInPlace(&file_)) return true;
  return Fail(file_.failure);
}

bool SoundFile::Close() {
  if (!sound_) return failure_.empty();
  const bool closed = sf_close(sound_) == 0;
  sound_ = nullptr;
  if (!closed) Fail("the file could not be closed");
  if (!NewFileCommit(&file_)) Fail(file_.failure);
  return failure_.empty();
}

void SoundFile::Drop() {
  if (sound_) sf_close(sound_);
  sound_ = nullptr;
  NewFileAbandon(&file_);
  file_ = NewFile{};
  failure_.clear();
  position_ = 0;
  ints_.clear();
  unsummed_.clear();
  md5_ = Md5{};
  frames_in_file_ = samples_summed_ = head_bytes_ = wav_shift_ = 0;
  header_known_ = uncountable_ = false;
}

int64_t SoundFile::Seek(int64_t offset, int whence) {
  const int64_t base = whence == SEEK_CUR ? position_ : whence == SEEK_END ? Length() : 0;
  if (base + offset < 0) return -1;
  position_ = base + offset;
  return position_;
}

// What libsndfile writes at its position: a float WAV's header given the
// extension's size (libsndfile's positions after it lie that much further
// on in the file), the rest as it comes. Returns what went in.
int64_t SoundFile::Put(const void* data, int64_t size) {
  if (size < 0 || position_ > Length()) return 0;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  int64_t stored = 0;
  if (!format_.flac && position_ == 0 && IsFloatWavHeaderWithoutExtension(bytes, size)) {
    std::vector<uint8_t> header(bytes, bytes + size);
    PutLittle32(&header[kRiffSizeAt], Little32(bytes + kRiffSizeAt) + kExtensionSizeBytes);
    PutLittle32(&header[kFormatSizeAt], 16 + kExtensionSizeBytes);
    header.insert(header.begin() + kFormatEnd, kExtensionSizeBytes, 0);
    const int64_t whole = static_cast<int64_t>(header.size());
    if (PutAt(0, header.data(), whole) < whole) return 0;
    wav_shift_ = kExtensionSizeBytes;
    stored = size;
  } else {
    stored = PutAt(position_ + (position_ >= kFormatEnd ? wav_shift_ : 0), bytes, size);
  }
  position_ += stored;
  return stored;
}

// Over what the file holds (a header), then on at its end: a FLAC frame
// whole or not at all, a WAV's samples in whole frames. A FLAC frame makes
// the count and MD5 unknown before it goes in, so that no moment leaves a
// header that is wrong. After a failure nothing grows the file; a WAV's
// header may still say what it holds (a FLAC's is the writer's own).
int64_t SoundFile::PutAt(int64_t at, const uint8_t* bytes, int64_t size) {
  const int64_t length = NewFileLength(file_);
  if (!failure_.empty() && (format_.flac || at + size > length)) return 0;
  if (format_.flac) Mirror(at, bytes, size);
  const int64_t over = std::min(size, length - at);
  if (over > 0 && !NewFileWriteAt(&file_, at, bytes, static_cast<size_t>(over))) {
    Fail(file_.failure);
    return 0;
  }
  if (size == over) return size;
  const bool frame = format_.flac && over == 0 && IsFrame(bytes, size);
  if (frame && header_known_ && !WriteCountAndMd5(false)) return over;
  const size_t rest = static_cast<size_t>(size - over);
  const size_t unit = format_.flac || at == 0 ? rest : static_cast<size_t>(format_.channels) * sizeof(float);
  size_t kept = 0;
  if (!NewFileAppendWhole(&file_, bytes + over, rest, unit, &kept)) Fail(file_.failure);
  frames_in_file_ += frame && kept == rest;
  return over + static_cast<int64_t>(kept);
}

bool SoundFile::Fail(const std::string& why) {
  if (failure_.empty()) failure_ = why;
  return false;
}

void SoundFile::Mirror(int64_t at, const uint8_t* bytes, int64_t size) {
  for (int64_t i = at; i < at + size && i < kHeadBytes; ++i) head_[i] = bytes[i - at];
  head_bytes_ = std::max(head_bytes_, std::min(at + size, kHeadBytes));
}

bool SoundFile::IsFrame(const uint8_t* bytes, int64_t size) {
  if (size < 2 || bytes[0] != kFrameSync0 || (bytes[1] | 1) != kVariableFrameSync1) return false;
  if (bytes[1] != kFixedFrameSync1) uncountable_ = true;
  return true;
}

// Every frame but the last of a fixed-size stream holds one block.
int64_t SoundFile::BlockFrames() const {
  if (uncountable_ || head_bytes_ < kHeadBytes || std::memcmp(head_, "fLaC", 4) != 0 || (head_[4] & 0x7F) != 0 ||
      head_[5] != 0 || head_[6] != 0 || head_[7] != kStreamInfoLength)
    return 0;
  const int least = head_[8] << 8 | head_[9], most = head_[10] << 8 | head_[11];
  return least == most ? least : 0;
}

void SoundFile::SayWhatFramesHold() {
  const int64_t block = BlockFrames();
  // Frames that cannot be counted leave the header as libFLAC writes it.
  if (block == 0 && head_bytes_ >= kHeadBytes) unsummed_.clear();
  if (block == 0 || header_known_ || frames_in_file_ == 0) return;
  const int64_t in_frames = frames_in_file_ * block;
  const size_t bytes = static_cast<size_t>((in_frames - samples_summed_) * format_.channels * kBytesPerSample);
  if (in_frames < samples_summed_ || bytes > unsummed_.size()) {
    uncountable_ = true;
    return;
  }
  Md5Add(&md5_, unsummed_.data(), bytes);
  unsummed_.erase(unsummed_.begin(), unsummed_.begin() + static_cast<std::ptrdiff_t>(bytes));
  samples_summed_ = in_frames;
  WriteCountAndMd5(true);
}

// Written even after a failed frame: it only overwrites the header.
bool SoundFile::WriteCountAndMd5(bool known) {
  uint8_t info[kCountAndMd5Bytes] = {};
  const uint64_t count = known ? static_cast<uint64_t>(samples_summed_) : 0;
  info[0] = static_cast<uint8_t>((head_[kCountAt] & 0xF0) | ((count >> 32) & 0x0F));
  for (int i = 0; i < 4; ++i) info[1 + i] = static_cast<uint8_t>(count >> (24 - 8 * i));
  if (known) Md5Digest(md5_, info + 5);
  if (!NewFileWriteAt(&file_, kCountAt, info, sizeof info)) return Fail(file_.failure);
  std::memcpy(head_ + kCountAt, info, sizeof info);
  header_known_ = known;
  return true;
}
