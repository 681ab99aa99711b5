// Writing a file the safe way: the bytes go to a new file made beside the
// target for this write alone, and only a complete, closed file is renamed
// over the target. The target is never opened, truncated or removed; a
// symbolic link in its place is replaced, never followed; anything else
// that is not a regular file (a device, a fifo, a directory) is refused.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

namespace pc {

struct NewFile {
  std::string target;
  std::string temp;          // beside the target; ours to remove
  std::FILE* file = nullptr;
  std::string failure;       // why the first failure happened; "" while all is well
};

// "" when path (links followed) is a regular file or cannot be looked at,
// else e.g. "is a directory, not a regular file".
std::string NotRegularReason(const std::string& path);
// "" when the target may be replaced, else why not (e.g. "is a character
// device, not a regular file").
std::string ReplaceableReason(const std::string& target);

// False with f->failure set when the new file cannot be made.
bool NewFileOpen(NewFile* f, const std::string& target);
// Checked writes: false from the first failure on.
bool NewFileWrite(NewFile* f, const void* data, size_t size);
// Hands what is buffered to the system; false from the first failure on.
bool NewFileFlush(NewFile* f);
// Flushes, closes and renames over the target. On any failure the target
// stays as it was and the new file is kept, closed, under f->temp (the caller
// abandons it or says where it is). True at once when not open and all is well.
bool NewFileCommit(NewFile* f);
// Closes without renaming: what was written stays under f->temp.
void NewFileClose(NewFile* f);
// Closes and removes the new file; the target stays as it was.
void NewFileAbandon(NewFile* f);

}  // namespace pc
