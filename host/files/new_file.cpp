#include "host/files/new_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>

namespace {

namespace fs = std::filesystem;

constexpr int kNameTries = 16;
constexpr const char* kTempInfix = ".zentrolo-";
constexpr const char* kTempSuffix = ".part";
// The files the counter reads at every start: an output under such a name
// would be read in their place by a later start, wherever it was written.
constexpr const char* kProtectedNames[] = {"config.cfg", "font.dat"};

const char* TypeName(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a fifo";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

std::string NotRegular(mode_t mode) { return std::string("is ") + TypeName(mode) + ", not a regular file"; }

bool Fail(NewFile* f, int error) {
  if (f->failure.empty()) f->failure = std::strerror(error);
  return false;
}

std::string BaseName(const std::string& path) { return fs::path(path).filename().string(); }

std::string FolderOf(const std::string& path) {
  fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? "." : folder.string();
}

// The target's own name with a suffix no user file has, so that what a
// killed run leaves behind is found beside its target.
std::string TempName(const std::string& target) {
  static std::random_device seed;
  static std::mt19937 pick(seed());
  char suffix[32];
  std::snprintf(suffix, sizeof suffix, "%s%06x%s", kTempInfix, static_cast<unsigned>(pick() & 0xFFFFFF), kTempSuffix);
  return target + suffix;
}

bool IsTempOf(const std::string& entry, const std::string& base) {
  const std::string prefix = base + kTempInfix;
  const size_t suffix = std::strlen(kTempSuffix);
  return entry.size() > prefix.size() + suffix && entry.compare(0, prefix.size(), prefix) == 0 &&
         entry.compare(entry.size() - suffix, suffix, kTempSuffix) == 0;
}

// The new file only; it was made by NewFileOpen and never held anything else.
void RemoveOurTemp(NewFile* f) {
  std::error_code ignored;
  fs::remove(f->temp, ignored);
  f->temp.clear();
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// 1 or 2 when the file is the one our standard output or error writes, else -1.
int OwnStreamWith(const struct stat& file) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own{};
    if (fstat(fd, &own) == 0 && SameFile(own, file)) return fd;
  }
  return -1;
}

// A descriptor of the program's own on the file, beside its standard output
// and error: a file it reads as it runs (a capture device that is a file),
// which an output must not replace. -1 for none, or where /proc is not there.
int OwnDescriptorOn(const struct stat& file, bool* reading) {
  std::error_code error;
  for (fs::directory_iterator entry("/proc/self/fd", error), end; !error && entry != end; entry.increment(error)) {
    const std::string name = entry->path().filename().string();
    char* tail = nullptr;
    const long fd = std::strtol(name.c_str(), &tail, 10);
    if (*tail != '\0' || fd == STDOUT_FILENO || fd == STDERR_FILENO) continue;
    struct stat info{};
    if (fstat(static_cast<int>(fd), &info) != 0 || !SameFile(info, file)) continue;
    const int flags = fcntl(static_cast<int>(fd), F_GETFL);
    *reading = flags >= 0 && (flags & O_ACCMODE) == O_RDONLY;
    return static_cast<int>(fd);
  }
  return -1;
}

std::string OwnFileRefusal(const struct stat& file) {
  bool reading = false;
  const int fd = OwnDescriptorOn(file, &reading);
  if (fd < 0) return "";
  const std::string which = "descriptor " + std::to_string(fd);
  if (reading) return "is a file this program reads as it runs (" + which + "), so it is not replaced";
  return "is open in this program (" + which + "), so it is not replaced";
}

std::string StreamKey(int fd) {
  struct stat info{};
  if (fstat(fd, &info) != 0) return "fd:" + std::to_string(fd);
  return "stream:" + std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino);
}

// The descriptor a name spells out (/dev/stdout, /dev/fd/3, /proc/self/fd/3),
// whether or not /dev and /proc are there to resolve it; -1 for any other.
int SpelledDescriptor(const std::string& name) {
  if (name == "-") return STDOUT_FILENO;
  std::error_code error;
  const std::string path = fs::absolute(name, error).lexically_normal().string();
  if (error) return -1;
  if (path == "/dev/stdin") return STDIN_FILENO;
  if (path == "/dev/stdout") return STDOUT_FILENO;
  if (path == "/dev/stderr") return STDERR_FILENO;
  const std::string folders[] = {"/dev/fd/", "/proc/self/fd/", "/proc/thread-self/fd/",
                                 "/proc/" + std::to_string(getpid()) + "/fd/"};
  for (const std::string& folder : folders) {
    if (path.compare(0, folder.size(), folder) != 0 || path.size() == folder.size()) continue;
    char* end = nullptr;
    long fd = std::strtol(path.c_str() + folder.size(), &end, 10);
    if (*end == '\0' && fd >= 0 && fd < 1 << 20) return static_cast<int>(fd);
  }
  return -1;
}

// A descriptor named as an output must be one the program was given, open
// for writing, and not its input.
std::string DescriptorRefusal(int fd) {
  if (fd == STDIN_FILENO) return "names standard input, which the program reads";
  const std::string which = "descriptor " + std::to_string(fd);
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return "names " + which + ", which is not open";
  if ((flags & O_ACCMODE) == O_RDONLY) return "names " + which + ", which is open for reading only";
  int fd_flags = fcntl(fd, F_GETFD);
  if (fd > STDERR_FILENO && fd_flags >= 0 && (fd_flags & FD_CLOEXEC))
    return "names " + which + ", which the program was not given";
  return "";
}

bool ProtectedName(const std::string& path) {
  const std::string base = BaseName(path);
  for (const char* name : kProtectedNames)
    if (strcasecmp(base.c_str(), name) == 0) return true;
  return false;
}

std::string ProtectedRefusal(const std::string& what) {
  return what + " the name of the counter's own config.cfg or font.dat, which a later start would read";
}

// Replacing a file needs what rm and mv would ask for: a write bit on the
// file, no immutable or append-only flag, and in a sticky folder (/tmp) the
// file or the folder our own.
std::string ReplaceRefusal(const std::string& name, const struct stat& file) {
  if ((file.st_mode & 0222) == 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
    return std::string("has no write permission (mode ") + mode +
           "), so it is kept as protected; make it writable (chmod u+w) to let it be replaced";
  }
  int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd >= 0) {
    int flags = 0;
    bool got = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    close(fd);
    if (got && (flags & FS_IMMUTABLE_FL)) return "is immutable (chattr +i), so it cannot be replaced";
    if (got && (flags & FS_APPEND_FL)) return "is append-only (chattr +a), so it cannot be replaced";
  }
  struct stat folder{};
  if (geteuid() != 0 && file.st_uid != geteuid() && stat(FolderOf(name).c_str(), &folder) == 0 &&
      (folder.st_mode & S_ISVTX) && folder.st_uid != geteuid())
    return "belongs to another user in a sticky folder, where only its owner may replace it";
  return "";
}

// "" for a link to a regular file, else what is wrong with it.
std::string LinkTrouble(const std::string& name) {
  std::error_code error;
  const std::string link = "is a symbolic link to '" + fs::read_symlink(name, error).string() + "'";
  struct stat target{};
  if (stat(name.c_str(), &target) == 0) return S_ISREG(target.st_mode) ? "" : link + ", which " + NotRegular(target.st_mode);
  if (errno == ENOENT) return link + ", which is not there";
  if (errno == ELOOP) return "is a symbolic link that leads round in a loop";
  return link + ", which cannot be followed (" + std::strerror(errno) + ")";
}

std::string LinkRefusal(const std::string& name) {
  std::string trouble = LinkTrouble(name);
  if (!trouble.empty()) return trouble;
  std::error_code error;
  const fs::path resolved = fs::canonical(name, error);
  if (!error && ProtectedName(resolved.string()))
    return ProtectedRefusal("is a symbolic link to " + resolved.string() + ", which has");
  return "";
}

// The same key for every spelling of one name: its folder resolved, its own
// last part kept (a link there is what is replaced).
std::string FileKey(const std::string& name) {
  std::error_code error;
  fs::path absolute = fs::absolute(name, error);
  fs::path folder = fs::weakly_canonical(absolute.parent_path(), error);
  return "file:" + (folder / absolute.filename()).string();
}

// Another instance writing this target holds a lock on its new file beside
// it, or, once that is renamed, on the target itself. A file this user may
// not open cannot be tried: another user's run may be writing it, so it is
// never taken as free.
enum class Lock { Free, Held, Unseen };

Lock LockOn(const std::string& path, int* error) {
  int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  // A symbolic link (ELOOP under O_NOFOLLOW) is no run's file: runs write
  // regular files.
  if (fd < 0) {
    *error = errno;
    return errno == ENOENT || errno == ELOOP ? Lock::Free : Lock::Unseen;
  }
  struct stat info{};
  const bool held = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && flock(fd, LOCK_SH | LOCK_NB) != 0 &&
                    errno == EWOULDBLOCK;
  close(fd);
  return held ? Lock::Held : Lock::Free;
}

std::string LockRefusal(const std::string& target, const std::string& path, Lock lock, int error) {
  if (lock == Lock::Held) return "is being written by another zentrolo that is running now (it holds " + path + ")";
  const std::string unseen = std::string("is not open to this user (") + std::strerror(error) +
                             "), so whether another zentrolo is writing it now cannot be checked";
  if (path == target) return unseen + "; it is left alone";
  return "has " + path + " beside it, which " + unseen +
         "; both are left alone (a .part file that a killed run left may be removed)";
}

// "" when no other run writes the target, else why it is not taken.
std::string OtherWriter(const std::string& target, const std::string& own_temp) {
  int error = 0;
  Lock lock = LockOn(target, &error);
  if (lock != Lock::Free) return LockRefusal(target, target, lock, error);
  const std::string base = BaseName(target), own = BaseName(own_temp);
  std::error_code listed;
  for (fs::directory_iterator entry(FolderOf(target), listed), end; !listed && entry != end; entry.increment(listed)) {
    const std::string name = entry->path().filename().string();
    if (!IsTempOf(name, base) || name == own) continue;
    lock = LockOn(entry->path().string(), &error);
    if (lock != Lock::Free) return LockRefusal(target, entry->path().string(), lock, error);
  }
  return "";
}

// Room on the disk for what will be written; a file system that cannot set
// room aside is written as it comes.
int Reserve(int fd, int64_t bytes) {
  if (bytes <= 0) return 0;
  int error = posix_fallocate(fd, 0, bytes);
  return error == EOPNOTSUPP || error == EINVAL || error == ENODEV ? 0 : error;
}

bool OpenStream(NewFile* f, int fd) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy >= 0) f->file = fdopen(copy, "wb");
  if (f->file) {
    f->stream_fd = fd;
    f->start = std::max<off_t>(lseek(fd, 0, SEEK_CUR), 0);
    return true;
  }
  int error = errno;
  if (copy >= 0) close(copy);
  return Fail(f, error);
}

int MakeTemp(NewFile* f) {
  int fd = -1;
  errno = 0;
  // O_EXCL: made here and now, never an existing file or a link planted in its place.
  for (int tries = 0; tries < kNameTries && fd < 0; ++tries) {
    f->temp = TempName(f->target);
    fd = open(f->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) f->temp.clear();
  return fd;
}

// The old file's owner where the program may give it, then its mode.
void KeepModeAndOwner(int fd, const Target& t) {
  if (!t.keep_mode) return;
  if (fchown(fd, t.uid, t.gid) != 0 && fchown(fd, static_cast<uid_t>(-1), t.gid) != 0) {
    // Left as the program's own.
  }
  if (fchmod(fd, t.mode & 0777) != 0) {
    // A file system without modes keeps its own.
  }
}

// Writes all of data at offset `at`, or says why not with *done what the
// system took.
int PutAll(int fd, const void* data, size_t size, int64_t at, size_t* done) {
  const char* bytes = static_cast<const char*>(data);
  for (*done = 0; *done < size;) {
    const ssize_t n = pwrite(fd, bytes + *done, size - *done, at + static_cast<int64_t>(*done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    *done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

Target CheckTarget(const std::string& name) {
  Target t;
  int spelled = SpelledDescriptor(name);
  if (spelled >= 0) {
    t.refusal = DescriptorRefusal(spelled);
    t.stream_fd = spelled;
    t.key = StreamKey(spelled);
    return t;
  }
  t.key = FileKey(name);
  if (ProtectedName(name)) {
    t.refusal = ProtectedRefusal("has");
    return t;
  }
  struct stat own{};
  if (lstat(name.c_str(), &own) != 0) return t;   // new, or the making says why
  t.exists = true;
  struct stat resolved = own;
  if (S_ISLNK(own.st_mode) && stat(name.c_str(), &resolved) != 0) resolved = own;
  int stream = OwnStreamWith(resolved);
  if (stream >= 0) {
    t.stream_fd = stream;
    t.key = StreamKey(stream);
    return t;
  }
  if (S_ISREG(own.st_mode)) t.refusal = OwnFileRefusal(own);
  if (!t.refusal.empty()) {
    // Its own input: never replaced.
  } else if (S_ISLNK(own.st_mode)) {
    t.refusal = LinkRefusal(name);
  } else if (!S_ISREG(own.st_mode)) {
    t.refusal = NotRegular(own.st_mode);
  } else {
    t.refusal = ReplaceRefusal(name, own);
    t.keep_mode = true;
    t.mode = own.st_mode;
    t.uid = own.st_uid;
    t.gid = own.st_gid;
  }
  return t;
}

int StreamOf(const std::string& name) {
  Target t = CheckTarget(name);
  return t.refusal.empty() ? t.stream_fd : -1;
}

std::string OutputName(const NewFile& f) {
  if (f.stream_fd == STDOUT_FILENO) return "standard output";
  if (f.stream_fd == STDERR_FILENO) return "standard error";
  if (f.stream_fd >= 0) return "descriptor " + std::to_string(f.stream_fd);
  return f.target;
}

std::string NotRegularReason(const std::string& path) {
  struct stat own{};
  if (lstat(path.c_str(), &own) != 0 || S_ISREG(own.st_mode)) return "";
  return S_ISLNK(own.st_mode) ? LinkTrouble(path) : NotRegular(own.st_mode);
}

std::string ReplaceableReason(const std::string& target) { return CheckTarget(target).refusal; }

bool NewFileOpen(NewFile* f, const std::string& target, int64_t reserve_bytes) {
  *f = NewFile{};
  f->target = target;
  const Target t = CheckTarget(target);
  f->failure = t.refusal;
  if (!f->failure.empty()) return false;
  if (t.stream_fd >= 0) return OpenStream(f, t.stream_fd);
  int fd = MakeTemp(f);
  if (fd < 0) return Fail(f, errno ? errno : EEXIST);
  // Locked before the others are looked for: of two starting at once, at
  // least one sees the other.
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // A file system without locks: the others are still looked for.
  }
  KeepModeAndOwner(fd, t);
  int error = 0;
  const std::string other = OtherWriter(target, f->temp);
  if (!other.empty())
    f->failure = other;
  else if ((error = Reserve(fd, reserve_bytes)) != 0)
    f->failure = std::strerror(error);
  else if (!(f->file = fdopen(fd, "wb")))
    f->failure = std::strerror(errno);
  if (f->file) {
    f->reserved = reserve_bytes;
    return true;
  }
  close(fd);
  RemoveOurTemp(f);
  return false;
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

std::string NewFileRewindRefusal(const NewFile& f) {
  if (f.stream_fd < 0 || !f.file) return "";
  struct stat info{};
  const int fd = fileno(f.file);
  if (fstat(fd, &info) != 0) return std::strerror(errno);
  if (!S_ISREG(info.st_mode)) return std::string("is ") + TypeName(info.st_mode) + ", which cannot be rewound";
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0 && (flags & O_APPEND)) return "is open for appending (>>), where nothing can be written again";
  return "";
}

bool NewFileAppendWhole(NewFile* f, const void* data, size_t size, size_t unit, size_t* kept) {
  if (kept) *kept = 0;
  if (!NewFileFlush(f)) return false;
  const int fd = fileno(f->file);
  size_t done = 0;
  const int error = PutAll(fd, data, size, f->start + f->length, &done);
  if (error == 0) {
    f->length += static_cast<int64_t>(size);
    if (kept) *kept = size;
    return true;
  }
  // Our own file keeps whole units only; where even that fails, the cut one
  // stays, and the failure is said all the same. A stream keeps what it took.
  const size_t whole = f->stream_fd >= 0 || unit == 0 ? done : done - done % unit;
  if (whole < done && ftruncate(fd, f->start + f->length + static_cast<int64_t>(whole)) != 0) errno = 0;
  f->length += static_cast<int64_t>(whole);
  if (kept) *kept = whole;
  return Fail(f, error);
}

bool NewFileWriteAt(NewFile* f, int64_t offset, const void* data, size_t size) {
  if (!f->file) return false;
  if (offset < 0 || offset + static_cast<int64_t>(size) > f->length) return Fail(f, EINVAL);
  size_t done = 0;
  const int error = PutAll(fileno(f->file), data, size, f->start + offset, &done);
  return error == 0 || Fail(f, error);
}

int64_t NewFileLength(const NewFile& f) { return f.length; }

bool NewFilePutInPlace(NewFile* f) {
  if (!f->file || (f->failure.empty() && !NewFileFlush(f))) return false;
  if (f->stream_fd >= 0 || f->placed) return true;
  const std::string refusal = ReplaceableReason(f->target);
  if (!refusal.empty()) {
    if (f->failure.empty()) f->failure = refusal;
    return false;
  }
  if (std::rename(f->temp.c_str(), f->target.c_str()) != 0) return Fail(f, errno);
  f->temp.clear();
  f->placed = true;
  return true;
}

bool NewFileCommit(NewFile* f) {
  if (!f->file) return f->failure.empty();
  errno = 0;
  bool flushed = std::fflush(f->file) == 0 && !std::ferror(f->file);
  if (!flushed) Fail(f, errno ? errno : EIO);
  // The room set aside beyond what was written goes back.
  if (flushed && f->reserved > 0) {
    off_t end = ftello(f->file);
    if (end < 0 || ftruncate(fileno(f->file), end) != 0) Fail(f, errno ? errno : EIO);
  }
  errno = 0;
  bool closed = std::fclose(f->file) == 0;
  f->file = nullptr;
  if (!closed) Fail(f, errno ? errno : EIO);
  if (f->stream_fd >= 0 || f->placed) return f->failure.empty();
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

