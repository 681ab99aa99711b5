// --record: what the sound card delivered, from its first sample, in its
// channels at its rate, into a sound file that grows as the run goes on:
// WAV of 32-bit floats (the samples as they came) or FLAC of 24 bits, chosen
// by the name. The capture thread only copies each block into a ring made
// before samples flow; a writer thread of the recorder's own takes them to
// the file every 50 ms, so that no disk ever holds up the capture.
//
// The file's comment names the frame that machine time 0 read (the capture
// runs a moment before the counter starts, and the front end needs that
// moment too). A wav input that finds the note plays that frame at machine
// time 0 and feeds the front end from the file's first, so that the
// recording played back with --input wav:FILE --clock virtual gives the
// readings of the live run.
#pragma once
#include <cstdint>
#include <string>

// Whether a name asks for a format the recorder writes: .wav or .flac, in
// any case.
bool RecordingFormatOf(const std::string& path);

// The capture's side. Before samples flow: the ring for this stream, room
// for ten seconds of it.
void RecorderArm(int rate_hz, int channels);
// Capture thread: a block of `frames` interleaved frames as they came, the
// first of them frame `first_frame` since the capture began. Never waits:
// a block the ring has no room for (the disk did not keep up) is kept out,
// and where it was is noted.
void RecorderTap(const float* samples, int frames, int64_t first_frame);
// Capture thread: the stream had a gap before its frame `frame`: the server
// delivered nothing for `gap_frames` frames' time (lost: it was gone). The
// file's samples go on without one; the gap is noted.
void RecorderNoteGap(int64_t frame, int64_t gap_frames, bool lost);

// Where a recording does not hold the stream as it came is listed beside
// it, in this file, when there is anything to list (and where an old list
// lies, replacing it).
std::string RecordingGapsName(const std::string& path);

// The note that says which frame machine time 0 read, and the frame a note
// names (false for any other text).
std::string RecordingStartNote(int64_t frame);
bool RecordingStartFrame(const char* note, int64_t* frame);

// The run's side. Makes the recording's new file beside path (refused as
// every output is), notes from_frame as the frame machine time 0 reads and
// starts writing into it. False with *error saying why.
bool RecordingStart(const std::string& path, int64_t from_frame, std::string* error);
// The recording under its own name from now on, to grow there.
void RecordingPutInPlace();
// True once a write failed or samples were lost (said on stderr already).
bool RecordingFailed();
// The end: what is left is written and the file closed in its place, the
// list of gaps beside it. False when it could not be written whole, or
// holds less than the card delivered (said on stderr already).
bool RecordingFinish();
// Forgets the recording; a file not yet put in place is removed.
void RecordingDrop();
