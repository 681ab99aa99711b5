#include "pc/new_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

namespace pc {

namespace {

namespace fs = std::filesystem;

constexpr int kNameTries = 16;

const char* TypeName(fs::file_type type) {
  switch (type) {
    case fs::file_type::directory: return "a directory";
    case fs::file_type::character: return "a character device";
    case fs::file_type::block: return "a block device";
    case fs::file_type::fifo: return "a fifo";
    case fs::file_type::socket: return "a socket";
    default: return "not a file";
  }
}

bool Fail(NewFile* f, int error) {
  if (f->failure.empty()) f->failure = std::strerror(error);
  return false;
}

// The target's own name with a suffix no user file has, so that what a
// killed run leaves behind is found beside its target.
std::string TempName(const std::string& target) {
  static std::random_device seed;
  static std::mt19937 pick(seed());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, ".zentrolo-%06x.part", static_cast<unsigned>(pick() & 0xFFFFFF));
  return target + suffix;
}

// The new file only; it was made by NewFileOpen and never held anything else.
void RemoveOurTemp(NewFile* f) {
  std::error_code ignored;
  fs::remove(f->temp, ignored);
  f->temp.clear();
}

}  // namespace

std::string NotRegularReason(const std::string& path) {
  std::error_code error;
  fs::file_type type = fs::status(path, error).type();
  if (error || type == fs::file_type::regular) return "";
  return std::string("is ") + TypeName(type) + ", not a regular file";
}

std::string ReplaceableReason(const std::string& target) {
  std::error_code error;
  fs::file_type type = fs::symlink_status(target, error).type();
  if (error || type == fs::file_type::regular || type == fs::file_type::symlink) return "";
  return std::string("is ") + TypeName(type) + ", not a regular file";
}

bool NewFileOpen(NewFile* f, const std::string& target) {
  *f = NewFile{};
  f->target = target;
  f->failure = ReplaceableReason(target);
  if (!f->failure.empty()) return false;
  // "x": made here and now, never an existing file or a link planted in its place.
  for (int tries = 0; tries < kNameTries && !f->file; ++tries) {
    f->temp = TempName(target);
    errno = 0;
    f->file = std::fopen(f->temp.c_str(), "wbx");
    if (!f->file && errno != EEXIST) break;
  }
  if (f->file) return true;
  f->temp.clear();
  return Fail(f, errno ? errno : EEXIST);
}

bool NewFileWrite(NewFile* f, const void* data, size_t size) {
  if (!f->file || !f->failure.empty()) return false;
  errno = 0;
  if (std::fwrite(data, 1, size, f->file) == size) return true;
  return Fail(f, errno ? errno : EIO);
}

bool NewFileFlush(NewFile* f) {
  if (!f->file || !f->failure.empty()) return false;
  errno = 0;
  return std::fflush(f->file) == 0 || Fail(f, errno ? errno : EIO);
}

bool NewFileCommit(NewFile* f) {
  if (!f->file) return f->failure.empty();
  errno = 0;
  bool flushed = std::fflush(f->file) == 0 && !std::ferror(f->file);
  if (!flushed) Fail(f, errno ? errno : EIO);
  errno = 0;
  bool closed = std::fclose(f->file) == 0;
  f->file = nullptr;
  if (!closed) Fail(f, errno ? errno : EIO);
  // Checked again: the target may have been changed while the file was written.
  if (f->failure.empty()) f->failure = ReplaceableReason(f->target);
  if (f->failure.empty() && std::rename(f->temp.c_str(), f->target.c_str()) == 0) {
    f->temp.clear();
    return true;
  }
  Fail(f, errno ? errno : EIO);
  return false;
}

void NewFileClose(NewFile* f) {
  if (f->file) std::fclose(f->file);
  f->file = nullptr;
}

void NewFileAbandon(NewFile* f) {
  if (f->file) std::fclose(f->file);
  f->file = nullptr;
  if (!f->temp.empty()) RemoveOurTemp(f);
}

}  // namespace pc
