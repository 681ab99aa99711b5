#include "host/inputs/recorder.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "host/files/new_file.h"
#include "host/inputs/sound_file.h"
#include "host/readings/messages.h"

namespace {

constexpr int kRingSeconds = 10;
constexpr auto kWritePeriod = std::chrono::milliseconds(50);
// A WAV file's sizes are 32-bit: it stops short of 4 GiB.
constexpr int64_t kWavMostDataBytes = (int64_t{1} << 32) - (int64_t{1} << 20);

// One producer (the capture thread), one consumer (the writer). Frame f of
// the capture lives in slot f % capacity; the tap writes only slots the
// writer is done with, the writer reads only frames the tap has published.
// What the file does not hold as the stream came, at a frame of the file.
struct GapNote {
  int64_t file_frame = 0;
  int64_t frames = 0;
  enum Kind : uint8_t { Gap, Lost, KeptOut } kind = Gap;
};
constexpr uint64_t kMostNotes = 1024;

struct SampleRing {
  std::vector<float> samples;
  int64_t capacity = 0;                  // frames
  int channels = 1;
  int rate_hz = 0;
  std::atomic<bool> armed{false};
  std::atomic<int64_t> published{0};     // frames before this one are in the ring
  std::atomic<int64_t> taken{0};         // the writer is done with frames before this one
  // Notes from the capture thread to the writer.
  GapNote notes[kMostNotes];
  std::atomic<uint64_t> notes_published{0};
  // Capture thread only: frames kept out so far.
  int64_t kept_out = 0;
  // Written by the capture thread, read as the recording ends: the first
  // frame being kept out now (-1: none), and the stream's frames so far.
  std::atomic<int64_t> keeping_out_from{-1};
  std::atomic<int64_t> delivered{0};
};
SampleRing Ring;

struct Recording {
  SoundFile out;
  bool wav = true;
  int64_t data_bytes = 0;
  std::thread writer;
  std::atomic<bool> stop{false};
  std::atomic<bool> place{false};        // asked to go under its own name: the writer does it
  std::atomic<bool> failed{false};
  std::string failure;                   // the writer's, read after it has ended
  bool fate_said = false;                // whether the file stays was said with the failure
  std::string path;
  // The writer's: the notes taken so far.
  std::vector<GapNote> gaps;
  uint64_t notes_taken = 0;
};
Recording Rec;

bool EndsWith(const std::string& path, const char* suffix) {
  const size_t n = std::strlen(suffix);
  return path.size() > n && strcasecmp(path.c_str() + path.size() - n, suffix) == 0;
}

// The writer's first failure, said at once; nothing more is written. A
// file still under its temporary name is kept only if the run's start-up
// puts it in place after all: which is said when the recording ends.
void Fail(const std::string& why) {
  if (Rec.failed.exchange(true)) return;
  Rec.failure = why;
  Rec.fate_said = Rec.out.placed();
  Say("zentrolo: cannot write the recording %s: %s; the run ends%s\n", Rec.out.target().c_str(), why.c_str(),
      Rec.fate_said ? " (what was recorded so far stays)" : "");
}

// A failure said before the file was in place: where its samples went.
void SayTheFailedFilesFate() {
  if (!Rec.failed.load() || Rec.fate_said || !Rec.out.open()) return;
  Rec.fate_said = true;
  if (Rec.out.placed())
    Say("zentrolo: the recording %s keeps what was recorded before it failed\n", Rec.out.target().c_str());
  else
    Say("zentrolo: the recording %s was not written: the run ended before it began (a file of that name is left "
        "as it was)\n",
        Rec.out.target().c_str());
}

bool WriteFrames(const float* samples, int64_t frames) {
  const int64_t bytes = frames * Ring.channels * static_cast<int64_t>(sizeof(float));
  if (Rec.wav && Rec.data_bytes + bytes > kWavMostDataBytes) {
    Fail("a WAV file holds 4 GB; record into a .flac file for a run this long");
    return false;
  }
  if (!Rec.out.Write(samples, frames)) {
    Fail(Rec.out.failure());
    return false;
  }
  Rec.data_bytes += bytes;
  return true;
}

double Seconds(int64_t frames) { return static_cast<double>(frames) / Ring.rate_hz; }

// The capture's notes, each kept for the list; frames kept out said at once.
void TakeNotes() {
  const uint64_t published = Ring.notes_published.load(std::memory_order_acquire);
  for (; Rec.notes_taken < published; ++Rec.notes_taken) {
    const GapNote& note = Ring.notes[Rec.notes_taken % kMostNotes];
    Rec.gaps.push_back(note);
    if (note.kind == GapNote::KeptOut)
      Say("zentrolo: the recording %s: the disk did not keep up, and %.2f s the sound card delivered are not in it "
          "(at %.2f s of the file); %s lists where\n",
          Rec.out.target().c_str(), Seconds(note.frames), Seconds(note.file_frame),
          RecordingGapsName(Rec.out.target()).c_str());
  }
}

// Everything published since the last time.
void Drain() {
  TakeNotes();
  if (Rec.failed.load()) return;
  const int64_t published = Ring.published.load(std::memory_order_acquire);
  int64_t next = Ring.taken.load(std::memory_order_relaxed);
  while (next < published) {
    const int64_t slot = next % Ring.capacity;
    const int64_t frames = std::min(published - next, Ring.capacity - slot);
    if (!WriteFrames(&Ring.samples[static_cast<size_t>(slot * Ring.channels)], frames)) return;
    next += frames;
  }
  Ring.taken.store(next, std::memory_order_release);
}

// The file is the writer's alone while it runs; the counter's thread only
// asks, and never waits for a disk. After a failed write too: what was
// recorded stays, under its name.
void PlaceIfAsked() {
  if (Rec.place.exchange(false) && !Rec.out.PutInPlace()) Fail(Rec.out.failure());
}

void WriterLoop() {
  while (!Rec.stop.load()) {
    PlaceIfAsked();
    Drain();
    std::this_thread::sleep_for(kWritePeriod);
  }
}

void StopWriter() {
  if (!Rec.writer.joinable()) return;
  Rec.stop.store(true);
  Rec.writer.join();
}

}  // namespace

bool RecordingFormatOf(const std::string& path) { return EndsWith(path, ".wav") || EndsWith(path, ".flac"); }

namespace {
constexpr const char* kStartNote = "zentrolo: machine time 0 at frame %lld";
}

std::string RecordingStartNote(int64_t frame) {
  char note[64];
  std::snprintf(note, sizeof note, kStartNote, static_cast<long long>(frame));
  return note;
}

bool RecordingStartFrame(const char* note, int64_t* frame) {
  if (!note) return false;
  long long value = 0;
  int used = -1;
  const std::string pattern = std::string(kStartNote) + "%n";
  if (std::sscanf(note, pattern.c_str(), &value, &used) != 1 || used < 0 || note[used] != '\0') return false;
  *frame = value;
  return true;
}

void RecorderArm(int rate_hz, int channels) {
  Ring.armed.store(false);
  Ring.rate_hz = rate_hz;
  Ring.channels = channels;
  Ring.capacity = int64_t{kRingSeconds} * rate_hz;
  Ring.samples.assign(static_cast<size_t>(Ring.capacity * channels), 0.0f);
  Ring.published.store(0);
  Ring.taken.store(0);
  Ring.notes_published.store(0);
  Ring.kept_out = 0;
  Ring.keeping_out_from.store(-1);
  Ring.delivered.store(0);
  Ring.armed.store(true, std::memory_order_release);
}

namespace {

// Capture thread.
void AddNote(const GapNote& note) {
  const uint64_t n = Ring.notes_published.load(std::memory_order_relaxed);
  if (n >= kMostNotes) return;
  Ring.notes[n] = note;
  Ring.notes_published.store(n + 1, std::memory_order_release);
}

}  // namespace

void RecorderTap(const float* samples, int frames, int64_t first_frame) {
  if (!Ring.armed.load(std::memory_order_acquire) || frames <= 0) return;
  Ring.delivered.store(first_frame + frames, std::memory_order_relaxed);
  // The ring holds frames of the file in order: a frame's place is its frame
  // of the stream less those kept out before it.
  const int64_t at = Ring.published.load(std::memory_order_relaxed);
  const int64_t end = at + frames;
  const int64_t keeping_out_from = Ring.keeping_out_from.load(std::memory_order_relaxed);
  if (end - Ring.taken.load(std::memory_order_acquire) > Ring.capacity) {
    if (keeping_out_from < 0) Ring.keeping_out_from.store(first_frame, std::memory_order_relaxed);
    return;
  }
  if (keeping_out_from >= 0) {
    const int64_t kept_out = first_frame - keeping_out_from;
    Ring.kept_out += kept_out;
    Ring.keeping_out_from.store(-1, std::memory_order_relaxed);
    AddNote({at, kept_out, GapNote::KeptOut});
  }
  for (int64_t f = at; f < end;) {
    const int64_t slot = f % Ring.capacity;
    const int64_t n = std::min(end - f, Ring.capacity - slot);
    std::memcpy(&Ring.samples[static_cast<size_t>(slot * Ring.channels)], samples + (f - at) * Ring.channels,
                static_cast<size_t>(n * Ring.channels) * sizeof(float));
    f += n;
  }
  Ring.published.store(end, std::memory_order_release);
}

void RecorderNoteGap(int64_t frame, int64_t gap_frames, bool lost) {
  if (!Ring.armed.load(std::memory_order_acquire)) return;
  // A frame of the stream at or after those being kept out now comes, if
  // it comes at all, where they would have been.
  const int64_t keeping_out_from = Ring.keeping_out_from.load(std::memory_order_relaxed);
  const bool kept_out = keeping_out_from >= 0 && frame >= keeping_out_from;
  const int64_t place = (kept_out ? keeping_out_from : frame) - Ring.kept_out;
  AddNote({place, gap_frames, lost ? GapNote::Lost : GapNote::Gap});
}

std::string RecordingGapsName(const std::string& path) { return path + ".gaps"; }

namespace {

const char* NoteWord(GapNote::Kind kind) {
  switch (kind) {
    case GapNote::Gap: return "gap";
    case GapNote::Lost: return "lost";
    case GapNote::KeptOut: return "kept-out";
  }
  return "";
}

// The list beside the recording, written the safe way; false with why.
bool WriteGapList(std::string* why) {
  const std::string name = RecordingGapsName(Rec.path);
  if (Rec.gaps.empty() && !CheckTarget(name).exists) return true;
  std::stable_sort(Rec.gaps.begin(), Rec.gaps.end(),
            [](const GapNote& a, const GapNote& b) { return a.file_frame < b.file_frame; });
  std::string text =
      "# where " + Rec.path +
      " does not hold the sound card's stream as it came: gap, the server delivered nothing for that long; lost, "
      "the server was gone for that long (the file's samples go on without a break at file_frame); kept-out, "
      "frames the card delivered that the disk could not take, missing from the file before file_frame\n"
      "file_frame,file_seconds,what,frames,seconds\n";
  for (const GapNote& note : Rec.gaps) {
    char line[128];
    std::snprintf(line, sizeof line, "%lld,%.6f,%s,%lld,%.6f\n", static_cast<long long>(note.file_frame),
                  Seconds(note.file_frame), NoteWord(note.kind), static_cast<long long>(note.frames),
                  Seconds(note.frames));
    text += line;
  }
  NewFile list;
  if (!NewFileOpen(&list, name) || !NewFileWrite(&list, text.data(), text.size()) || !NewFileCommit(&list)) {
    *why = "cannot write " + name + ": " + list.failure;
    NewFileAbandon(&list);
    return false;
  }
  return true;
}

}  // namespace

bool RecordingStart(const std::string& path, int64_t from_frame, std::string* error) {
  RecordingDrop();
  if (!Ring.armed.load()) {
    *error = "cannot write the recording " + path + ": only the sound card's capture is recorded";
    return false;
  }
  Rec.wav = EndsWith(path, ".wav");
  const SoundFileFormat format{.rate_hz = Ring.rate_hz, .channels = Ring.channels, .flac = !Rec.wav,
                               .comment = RecordingStartNote(from_frame), .software = "Zentrolo " ZENTROLO_VERSION};
  std::string why;
  if (!Rec.out.Open(path, format, &why)) {
    *error = "cannot write the recording " + path + ": " + why;
    return false;
  }
  Rec.path = path;
  Rec.writer = std::thread(WriterLoop);
  return true;
}

void RecordingPutInPlace() { Rec.place.store(true); }

bool RecordingFailed() { return Rec.failed.load(); }

bool RecordingFinish() {
  if (!Rec.out.open()) return true;
  StopWriter();
  PlaceIfAsked();
  SayTheFailedFilesFate();
  Drain();
  Ring.armed.store(false);
  TakeNotes();
  // The disk had not caught up when the run ended: the frames since it fell
  // behind are missing from the file's end.
  const int64_t keeping_out_from = Ring.keeping_out_from.exchange(-1);
  if (keeping_out_from >= 0)
    Rec.gaps.push_back({Ring.published.load(), Ring.delivered.load() - keeping_out_from, GapNote::KeptOut});
  if (!Rec.out.Close() && !Rec.failed.load()) Fail(Rec.out.failure());
  std::string why;
  if (!WriteGapList(&why)) Fail(why);
  int64_t kept_out = 0;
  for (const GapNote& note : Rec.gaps) kept_out += note.kind == GapNote::KeptOut ? note.frames : 0;
  if (kept_out > 0)
    Say("zentrolo: the recording %s holds %.2f s less than the sound card delivered; %s lists where\n",
        Rec.out.target().c_str(), Seconds(kept_out), RecordingGapsName(Rec.out.target()).c_str());
  const bool whole = !Rec.failed.load() && kept_out == 0;
  RecordingDrop();
  return whole;
}

void RecordingDrop() {
  StopWriter();
  SayTheFailedFilesFate();
  Rec.out.Drop();
  Rec.stop.store(false);
  Rec.place.store(false);
  Rec.failed.store(false);
  Rec.failure.clear();
  Rec.fate_said = false;
  Rec.data_bytes = 0;
  Rec.gaps.clear();
  Rec.notes_taken = 0;
}
