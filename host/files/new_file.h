// Writing a file the safe way: the bytes go to a new file made beside the
// target for this write alone, and only a complete, closed file is renamed
// over the target. The target is never opened for writing, truncated or
// removed.
//
// What a name to write may be (CheckTarget):
// - "-", /dev/stdout, /dev/stderr, /dev/fd/N, or any name that resolves to
//   the program's own standard output or error: a stream, written as it is
//   and never renamed;
// - a new name, or a regular file that has a write bit and may be replaced
//   (not immutable, not another user's in a sticky folder): replaced, the
//   new file taking the old one's mode and owner;
// - a symbolic link to a regular file: the link is replaced, never followed;
// - anything else (a device, fifo, folder, socket, a link to one of those or
//   to nothing, a file without any write bit, a name like the counter's own
//   config.cfg or font.dat in any case): refused, with the reason.
// A target that another running instance is writing is refused too: each
// instance holds an advisory lock (flock) on its new file, which is the
// target's own inode once renamed, and the check tries the lock on the
// target and on every new file beside it.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

struct NewFile {
  std::string target;
  std::string temp;          // beside the target; ours to remove
  std::FILE* file = nullptr;
  std::string failure;       // why the first failure happened; "" while all is well
  int stream_fd = -1;        // >= 0: a stream onto this descriptor, never renamed
  bool placed = false;       // the file is under its target's name already
  int64_t reserved = 0;      // bytes set aside on the disk when it was made
  int64_t start = 0;         // where the output begins in its descriptor (a stream's offset when opened)
  int64_t length = 0;        // bytes written through NewFileAppendWhole
};

// A name to write, judged before anything is made.
struct Target {
  int stream_fd = -1;        // >= 0: written as a stream onto this descriptor
  std::string refusal;       // "" when it may be written, else why not ("is a fifo, not a regular file")
  std::string key;           // the same for two names that write one file or stream
  bool exists = false;       // a file or link is in its place now
  bool keep_mode = false;    // a regular file is replaced: mode and owner go on
  mode_t mode = 0;
  uid_t uid = 0;
  gid_t gid = 0;
};
Target CheckTarget(const std::string& name);

// The descriptor a name writes as a stream (1 for "-" and /dev/stdout), or -1.
int StreamOf(const std::string& name);
// "standard output", "standard error", "descriptor 3" or the name itself.
std::string OutputName(const NewFile& f);

// "" when path (links followed) is a regular file or cannot be looked at,
// else e.g. "is a directory, not a regular file".
std::string NotRegularReason(const std::string& path);
// CheckTarget's refusal alone: "" when the target may be written.
std::string ReplaceableReason(const std::string& target);

// Checks the target and makes its new file (or opens the stream), locked
// against other instances, with reserve_bytes set aside on the disk so that
// writing that much cannot fail for want of room later. False with
// f->failure set when the target is refused or the file cannot be made:
// nothing is then left behind. Every output of a run is made this way at the
// start, so that what could fail is found before anything is measured.
bool NewFileOpen(NewFile* f, const std::string& target, int64_t reserve_bytes = 0);
// Checked writes: false from the first failure on.
bool NewFileWrite(NewFile* f, const void* data, size_t size);
// Hands what is buffered to the system; false from the first failure on.
bool NewFileFlush(NewFile* f);
// For a file whose header is written again as it grows (a sound file),
// written through these three only:
// "" when f can be rewound, else why not (a pipe, a terminal, a stream
// opened for appending). A new file always can.
std::string NewFileRewindRefusal(const NewFile& f);
// Appends in one write units of `unit` bytes (a FLAC frame, a WAV's sample
// frames): each unit is in the file whole or not at all. What the system
// takes only in part (a full disk, a size limit) is taken back from our own
// file to its last whole unit; a stream keeps what it took. *kept: the
// bytes that stay. False from the first failure on.
bool NewFileAppendWhole(NewFile* f, const void* data, size_t size, size_t unit, size_t* kept = nullptr);
// Writes over what the output holds already, offset bytes from its start
// (a header); never past its end. Also after a failed append, so that a
// header can say what the file holds.
bool NewFileWriteAt(NewFile* f, int64_t offset, const void* data, size_t size);
// The output's length so far: what was written from its start.
int64_t NewFileLength(const NewFile& f);
// For a file that grows under its own name (a log): flushes, checks the
// target again and renames the new file over it now; later writes go on
// into it, and NewFileCommit then only flushes and closes. False with
// f->failure set (the target stays as it was) when it cannot. After a
// failed NewFileAppendWhole too: the whole units written go under the name.
bool NewFilePutInPlace(NewFile* f);
// Flushes, closes and renames over the target (a stream: flushes and lets
// it go). On any failure the target stays as it was and the new file is
// kept, closed, under f->temp (the caller abandons it or says where it is).
// True at once when not open and all is well.
bool NewFileCommit(NewFile* f);
// Closes without renaming: what was written stays under f->temp.
void NewFileClose(NewFile* f);
// Closes and removes the new file; the target stays as it was. A file put
// in place already stays where it is.
void NewFileAbandon(NewFile* f);
