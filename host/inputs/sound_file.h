// A sound file that grows as it is written, through libsndfile onto the
// safe writer (a new file beside the name, checked writes), so that what a
// failed write or a killed run leaves is a file that plays to its end:
// - WAV (32-bit floats, the samples as they came): its header says how much
//   it holds after every write;
// - FLAC (24 bits): frames go to the file whole or not at all, and after
//   every write the STREAMINFO block says how many samples the file's frames
//   hold and their MD5, or, while frames are being added, "unknown" (which
//   the format allows), never a count that is wrong.
#pragma once
#include <sndfile.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/inputs/md5.h"
#include "host/files/new_file.h"

struct SoundFileFormat {
  int rate_hz = 0;
  int channels = 1;
  bool flac = false;
  std::string comment;     // the file's comment, set before any sample
  std::string software;
};

class SoundFile {
 public:
  SoundFile() = default;
  SoundFile(const SoundFile&) = delete;
  SoundFile& operator=(const SoundFile&) = delete;
  ~SoundFile() { Drop(); }

  // Makes the new file beside path (refused as every output is; a stream
  // only where it can be rewound) and its header. False with *error.
  bool Open(const std::string& path, const SoundFileFormat& format, std::string* error);
  // Interleaved frames; false from the first failure on (failure() says why).
  bool Write(const float* samples, int64_t frames);
  // Under its own name from now on, to grow there.
  bool PutInPlace();
  // The last header written, the file closed and in its place. False when
  // that failed now or a write failed before.
  bool Close();
  // Closed; a file not yet put in place is removed.
  void Drop();

  bool open() const { return sound_ != nullptr; }
  bool placed() const { return file_.placed; }
  const std::string& failure() const { return failure_; }
  const std::string& target() const { return file_.target; }

  // libsndfile's virtual I/O, onto the new file.
  int64_t Seek(int64_t offset, int whence);
  int64_t Put(const void* data, int64_t size);
  int64_t Length() const { return NewFileLength(file_) - wav_shift_; }
  int64_t Tell() const { return position_; }

 private:
  bool Fail(const std::string& why);
  int64_t PutAt(int64_t at, const uint8_t* bytes, int64_t size);
  // FLAC: the file's head mirrored, its frames counted as they go in.
  void Mirror(int64_t at, const uint8_t* bytes, int64_t size);
  bool IsFrame(const uint8_t* bytes, int64_t size);
  int64_t BlockFrames() const;        // 0 where frames cannot be counted
  void SayWhatFramesHold();
  bool WriteCountAndMd5(bool known);

  NewFile file_;
  SNDFILE* sound_ = nullptr;
  SF_VIRTUAL_IO vio_{};
  SoundFileFormat format_;
  std::string failure_;
  int64_t position_ = 0;              // libsndfile's
  int64_t wav_shift_ = 0;             // a WAV's bytes after its format chunk lie this much further on
  // FLAC
  std::vector<int> ints_;             // the samples as libsndfile takes them
  std::vector<uint8_t> unsummed_;     // 24-bit little-endian samples given, not yet in a counted frame
  Md5 md5_;
  int64_t frames_in_file_ = 0;        // FLAC frames in the file
  int64_t samples_summed_ = 0;        // per channel, in md5_
  uint8_t head_[42] = {};             // "fLaC" and STREAMINFO
  int64_t head_bytes_ = 0;
  bool header_known_ = false;         // STREAMINFO holds a count and an MD5 now
  bool uncountable_ = false;          // blocks that vary: the header is left as libFLAC writes it
};
