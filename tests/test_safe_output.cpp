// What the program writes, and what it must never touch: snapshots, the log
// and Debug.log go to a new file renamed over their name; a device, fifo or
// folder in their place is refused; links are replaced, never written
// through; a failed write is said once with its reason and ends the run with
// status 3; an output that is one of the program's own input files is refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <csignal>
#include <unistd.h>

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/options.h"
#include "host/run/dos_services.h"
#include "pc/dos.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

namespace fs = std::filesystem;

constexpr int kOutputFailed = 3;
constexpr int kBadOption = 2;
const std::string kRun = "--input tone:1000 --clock virtual --display none --run-for 2s ";
const std::string kVictim = "someone else's file\n";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The program's own messages; with --log - the text screen left at the end
// shares standard error with them.
size_t MessageLines(const std::string& text) {
  size_t n = 0;
  for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
    n += text.compare(at, 10, "zentrolo: ") == 0;
    if (text.find('\n', at) == std::string::npos) break;
  }
  return n;
}

// A device node made in the test's own folder (root only): 1,7 is a full
// device, 1,3 a null device.
bool MakeDevice(const fixture::WorkDir& dir, const std::string& name, int minor) {
  return mknod((dir.path() + "/" + name).c_str(), S_IFCHR | 0600, makedev(1, minor)) == 0;
}

bool IsCharDevice(const fixture::WorkDir& dir, const std::string& name) {
  return fs::is_character_file(fs::symlink_status(dir.path() + "/" + name));
}

bool IsRegular(const fixture::WorkDir& dir, const std::string& name) {
  return fs::is_regular_file(fs::symlink_status(dir.path() + "/" + name));
}

bool NoPartFilesLeft(const fixture::WorkDir& dir) {
  for (const auto& entry : fs::directory_iterator(dir.path()))
    if (Contains(entry.path().filename().string(), ".part")) return false;
  return true;
}

struct OutputCase {
  const char* name;
  std::function<bool(const fixture::WorkDir&)> setup;   // false: skip (needs root)
  std::string args;                                     // after kRun; a shell line when shell is set
  bool shell = false;
  int status;
  const char* said;                                     // once on stderr, "" for nothing
  std::function<void(const fixture::WorkDir&)> holds;
};

// Each case in a fresh folder with the shipped files; shell cases run as a
// bash script (their standard error in err.txt).
void RunOutputCases(const std::vector<OutputCase>& cases) {
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir;
    if (!c.setup(dir)) {
      std::printf("skipped (needs root, or what the case needs is missing): %s\n", c.name);
      continue;
    }
    std::string err;
    int status = -1;
    if (c.shell) {
      status = fixture::RunScript(c.args);
      err = dir.Read("err.txt");
    } else {
      status = fixture::RunExecutable(kRun + c.args, nullptr, &err);
    }
    EXPECT_EQ(status, c.status) << err;
    if (*c.said) {
      EXPECT_TRUE(Contains(err, c.said)) << err;
      EXPECT_EQ(MessageLines(err), 1u) << "said once: " << err;
    } else {
      EXPECT_EQ(MessageLines(err), 0u) << err;
    }
    c.holds(dir);
    if (c.status != kOutputFailed) {
      EXPECT_TRUE(NoPartFilesLeft(dir));
    }
  }
}

TEST(SafeOutput, TargetsAreReplacedNeverWrittenThroughAndFailuresEndTheRun) {
  const std::vector<OutputCase> cases = {
      {"snapshot onto a full device", [](const auto& d) { return MakeDevice(d, "full.png", 7); },
       "--snap 1s=full.png", false, kBadOption, "snapshot full.png: is a character device, not a regular file",
       [](const auto& d) { EXPECT_TRUE(IsCharDevice(d, "full.png")); }},
      {"snapshot onto a fifo", [](const auto& d) { return mkfifo((d.path() + "/fifo.png").c_str(), 0600) == 0; },
       "--snap 1s=fifo.png", false, kBadOption, "fifo.png: is a fifo, not a regular file",
       [](const auto& d) { EXPECT_TRUE(fs::is_fifo(d.path() + "/fifo.png")); }},
      {"snapshot onto a folder", [](const auto& d) { return fs::create_directory(d.path() + "/shots.png"); },
       "--snap 1s=shots.png", false, kBadOption, "shots.png: is a directory, not a regular file",
       [](const auto& d) { EXPECT_TRUE(fs::is_directory(d.path() + "/shots.png")); }},
      {"snapshot into a missing folder: said at the start", [](const auto&) { return true; },
       "--snap 1s=gone/s.png", false, kBadOption,
       "cannot write the snapshot gone/s.png: No such file or directory; give a file in a folder",
       [](const auto& d) { EXPECT_FALSE(d.Exists("gone")); }},
      {"snapshot over a link",
       [](const auto& d) {
         d.Write("victim", kVictim);
         fs::create_symlink("victim", d.path() + "/s.png");
         return true;
       },
       "--snap 1s=s.png", false, 0, "",
       [](const auto& d) {
         EXPECT_EQ(d.Read("victim"), kVictim);
         EXPECT_TRUE(IsRegular(d, "s.png"));
         EXPECT_EQ(d.Read("s.png").substr(1, 3), "PNG");
       }},
      {"log over a link",
       [](const auto& d) {
         d.Write("victim", kVictim);
         fs::create_symlink("victim", d.path() + "/out.csv");
         return true;
       },
       "--log out.csv", false, 0, "",
       [](const auto& d) {
         EXPECT_EQ(d.Read("victim"), kVictim);
         EXPECT_TRUE(IsRegular(d, "out.csv"));
         EXPECT_EQ(d.Read("out.csv").rfind("seconds,view,count", 0), 0u);
       }},
      {"log onto a null device", [](const auto& d) { return MakeDevice(d, "null", 3); }, "--log null", false,
       kBadOption, "cannot write the log to null: is a character device",
       [](const auto& d) { EXPECT_TRUE(IsCharDevice(d, "null")); }},
      {"log that outgrows the file size limit",
       [](const auto& d) {
         d.Write("out.csv", kVictim);
         return true;
       },
       "ulimit -f 1; \"$Z\" --input tone:1000 --clock virtual --display none --run-for 300s --log out.csv "
       ">/dev/null 2>err.txt </dev/null",
       true, kOutputFailed,
       "cannot write the log to out.csv: File too large; the run ends (the rows written so far stay in it)",
       [](const auto& d) {
         const std::string log = d.Read("out.csv");
         EXPECT_EQ(log.rfind("seconds,view,count", 0), 0u) << "the log grows under its own name";
         EXPECT_GT(std::count(log.begin(), log.end(), '\n'), 10);
         EXPECT_EQ(log.back(), '\n') << "the row the limit cut is taken back";
         EXPECT_TRUE(NoPartFilesLeft(d));
       }},
      {"log on standard output into a full device", [](const auto& d) { return MakeDevice(d, "full", 7); },
       "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 2s --log - >full 2>err.txt </dev/null",
       true, kBadOption, "cannot write the log to standard output: No space left on device",
       [](const auto& d) { EXPECT_TRUE(IsCharDevice(d, "full")); }},
      {"log on standard output into a pipe closed early, with DEBUG", [](const auto&) { return true; },
       "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 60s --log - DEBUG 2>err.txt </dev/null "
       "| head -1 >first.txt; exit ${PIPESTATUS[0]}",
       true, kOutputFailed, "cannot write the log to standard output: Broken pipe; the run ends",
       [](const auto& d) {
         EXPECT_EQ(d.Read("first.txt").rfind("seconds,", 0), 0u);
         EXPECT_TRUE(Contains(d.Read("Debug.log"), "DEBUG MODE")) << "the shut-down ran in full";
       }},
      // The reader has ended before the program starts (with "| true" it
      // might still be starting when the header goes out).
      {"log on standard output into a pipe already closed", [](const auto&) { return true; },
       "exec 3> >(true); wait $!\n"
       "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 2s --log - >&3 2>err.txt </dev/null",
       true, kBadOption, "cannot write the log to standard output: Broken pipe; nothing reads standard output",
       [](const auto&) {}},
      {"line display into a pipe closed early: ended as by SIGPIPE", [](const auto&) { return true; },
       "timeout 20 \"$Z\" --input tone:1000 --clock virtual --display line 2>err.txt </dev/null | head -1 "
       ">/dev/null; "
       "exit ${PIPESTATUS[0]}",
       true, 128 + SIGPIPE, "", [](const auto&) {}},
      {"log on standard output with a beep: CSV from first byte to last",
       [](const auto& d) {
         d.Write("config.cfg", "");   // an empty config.cfg beeps, then the defaults hold
         return true;
       },
       "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 2s --log - >out.txt 2>err.txt "
       "</dev/null",
       true, 0, "",
       [](const auto& d) {
         const std::string out = d.Read("out.txt");
         EXPECT_EQ(out.rfind("seconds,", 0), 0u) << out;
         EXPECT_EQ(out.back(), '\n');
         for (size_t at = 0; at < out.size(); at = out.find('\n', at) + 1)
           EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(out[at])) || at == 0) << out.substr(at, 40);
         EXPECT_TRUE(Contains(d.Read("err.txt"), "\a")) << "the bell went to standard error";
       }},
      {"Debug.log is a link",
       [](const auto& d) {
         d.Write("victim", kVictim);
         fs::create_symlink("victim", d.path() + "/Debug.log");
         return true;
       },
       "DEBUG", false, 0, "",
       [](const auto& d) {
         EXPECT_EQ(d.Read("victim"), kVictim);
         EXPECT_TRUE(IsRegular(d, "Debug.log"));
         EXPECT_TRUE(Contains(d.Read("Debug.log"), "DEBUG MODE"));
       }},
      {"Debug.log is a folder: said at the start", [](const auto& d) { return fs::create_directory(d.path() + "/Debug.log"); },
       "DEBUG", false, kBadOption, "cannot write Debug.log: is a directory, not a regular file",
       [](const auto& d) { EXPECT_TRUE(fs::is_empty(d.path() + "/Debug.log")); }},
  };
  RunOutputCases(cases);
}

// A copy of /dev with the links a system has, bind-mounted over /dev in a
// private mount namespace for one command ("$@"), so that a name under /dev
// is tried without the machine's own /dev at stake. Root only.
const std::string kPrivateDev =
    "mkdir dev && ln -s /proc/self/fd/1 dev/stdout && ln -s /proc/self/fd/2 dev/stderr && "
    "ln -s /proc/self/fd dev/fd && mknod dev/null c 1 3\n"
    "in_private_dev() { unshare -m sh -c 'mount --bind \"$PWD/dev\" /dev && exec \"$@\"' sh \"$@\"; }\n";

bool PrivateDevWorks(const fixture::WorkDir&) {
  return geteuid() == 0 && std::system("unshare -m true 2>/dev/null") == 0;
}

bool IsLinkTo(const fixture::WorkDir& dir, const std::string& name, const std::string& to) {
  std::error_code error;
  return fs::is_symlink(fs::symlink_status(dir.path() + "/" + name)) &&
         fs::read_symlink(dir.path() + "/" + name, error).string() == to;
}

bool IsLog(const std::string& text) { return text.rfind("seconds,view,count", 0) == 0 && Contains(text, ",full,"); }

bool Made(const std::function<void()>& make) {
  make();
  return true;
}

unsigned ModeOf(const fixture::WorkDir& dir, const std::string& name) {
  struct stat info{};
  stat((dir.path() + "/" + name).c_str(), &info);
  return info.st_mode & 07777;
}

const std::string kOld = "the old file\n";

// What SDL's disk driver captures: raw 32-bit floats at 48 kHz, here a tone
// the front end reads without a word to say.
std::string TenthOfASecond() {
  std::vector<float> samples(4800);
  for (size_t n = 0; n < samples.size(); ++n) samples[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * n / 48.0));
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

std::string Feed() {
  std::string feed;
  for (int i = 0; i < 40; ++i) feed += TenthOfASecond();
  return feed;
}

bool WithFeed(const fixture::WorkDir& dir) {
  dir.Write("feed.wav", Feed());
  return true;
}

bool WithStdoutLink(const fixture::WorkDir& dir) {
  dir.Write("old.wav", kOld);
  return WithFeed(dir) && Made([&] { fs::create_symlink("/dev/stdout", dir.path() + "/so.wav"); });
}

// Where each output name may go: streams, links, the counter's own file
// names, two outputs on one file, a protected file's mode, and what only the
// end could see before (no room, an immutable file, another user's file in a
// sticky folder), all judged at the start.
TEST(SafeOutput, NamesLinksModesAndRoomAreJudgedAtTheStart) {
  const std::string run = "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 2s ";
  const std::string capture = "SDL_AUDIODRIVER=disk \"$Z\" --display none --run-for 1s </dev/null ";
  const std::vector<OutputCase> cases = {
      // ---- streams and links
      {"--log /dev/stdout: the program's own standard output, /dev untouched", PrivateDevWorks,
       kPrivateDev + "in_private_dev " + run + "--log /dev/stdout >out.txt 2>err.txt </dev/null", true, 0, "",
       [](const auto& d) {
         EXPECT_TRUE(IsLog(d.Read("out.txt"))) << d.Read("out.txt");
         EXPECT_FALSE(Contains(d.Read("out.txt"), "Zentrolo " ZENTROLO_VERSION)) << "the last screen goes to standard error";
         EXPECT_TRUE(IsLinkTo(d, "dev/stdout", "/proc/self/fd/1"));
         EXPECT_EQ(std::distance(fs::directory_iterator(d.path() + "/dev"), fs::directory_iterator()), 4);
       }},
      {"--log /dev/stderr", PrivateDevWorks,
       kPrivateDev + "in_private_dev " + run + "--log /dev/stderr >out.txt 2>log.txt </dev/null; s=$?; "
                     "touch err.txt; exit $s",
       true, 0, "",
       [](const auto& d) {
         EXPECT_TRUE(IsLog(d.Read("log.txt")));
         EXPECT_TRUE(IsLinkTo(d, "dev/stderr", "/proc/self/fd/2"));
       }},
      {"--log /dev/fd/3 onto a descriptor the shell opened", [](const auto&) { return true; },
       run + "--log /dev/fd/3 3>fd3.txt >/dev/null 2>err.txt </dev/null", true, 0, "",
       [](const auto& d) { EXPECT_TRUE(IsLog(d.Read("fd3.txt"))); }},
      {"--log /dev/fd/9, not open", [](const auto&) { return true; }, "--log /dev/fd/9", false, kBadOption,
       "cannot write the log to /dev/fd/9: names descriptor 9, which is not open", [](const auto&) {}},
      {"a name resolving to standard output is written as a stream",
       [](const auto& d) { return Made([&] { fs::create_symlink("out.txt", d.path() + "/mine.csv"); }); },
       run + "--log mine.csv >out.txt 2>err.txt </dev/null", true, 0, "",
       [](const auto& d) {
         EXPECT_TRUE(IsLog(d.Read("out.txt")));
         EXPECT_TRUE(IsLinkTo(d, "mine.csv", "out.txt"));
       }},
      {"a link to a device made by the test",
       [](const auto& d) { return MakeDevice(d, "full", 7) && Made([&] { fs::create_symlink("full", d.path() + "/l.csv"); }); },
       "--log l.csv", false, kBadOption,
       "cannot write the log to l.csv: is a symbolic link to 'full', which is a character device, not a regular file",
       [](const auto& d) { EXPECT_TRUE(IsLinkTo(d, "l.csv", "full")); }},
      {"a link to a fifo, as the plot",
       [](const auto& d) {
         return mkfifo((d.path() + "/fifo").c_str(), 0600) == 0 &&
                Made([&] { fs::create_symlink("fifo", d.path() + "/p.svg"); });
       },
       "--plot p.svg", false, kBadOption, "cannot write the plot p.svg: is a symbolic link to 'fifo', which is a fifo",
       [](const auto& d) { EXPECT_TRUE(IsLinkTo(d, "p.svg", "fifo")); }},
      {"a link to nothing",
       [](const auto& d) { return Made([&] { fs::create_symlink("nowhere/x", d.path() + "/s.png"); }); },
       "--snap 1s=s.png", false, kBadOption, "is a symbolic link to 'nowhere/x', which is not there",
       [](const auto& d) { EXPECT_TRUE(IsLinkTo(d, "s.png", "nowhere/x")); }},
      {"a snapshot time the run never reached", [](const auto&) { return true; }, "--snap 10s=late.png", false,
       kOutputFailed, "the snapshot late.png at 10.000 s was not taken: the run ended at 2.0",
       [](const auto& d) { EXPECT_FALSE(d.Exists("late.png")); }},
      // ---- a start-up stop measures nothing and replaces nothing
      {"a start-up stop keeps the old log and plot",
       [](const auto& d) {
         d.Remove("font.dat");
         d.Write("keep.csv", kOld);
         d.Write("keep.svg", kOld);
         return true;
       },
       "--log keep.csv --plot keep.svg", false, 1, "font.dat was looked for in",
       [](const auto& d) {
         EXPECT_EQ(d.Read("keep.csv"), kOld);
         EXPECT_EQ(d.Read("keep.svg"), kOld);
       }},
      // ---- the counter's own file names, wherever they are
      {"a log named like config.cfg beside CONFIG.CFG and FONT.DAT",
       [](const auto& d) {
         fs::rename(d.path() + "/config.cfg", d.path() + "/CONFIG.CFG");
         fs::rename(d.path() + "/font.dat", d.path() + "/FONT.DAT");
         return true;
       },
       "--log config.cfg", false, kBadOption, "has the name of the counter's own config.cfg or font.dat",
       [](const auto& d) { EXPECT_FALSE(d.Exists("config.cfg")); }},
      {"a log named like font.dat in another folder",
       [](const auto& d) { return fs::create_directory(d.path() + "/sub"); }, "--log sub/Font.Dat", false, kBadOption,
       "cannot write the log to sub/Font.Dat: has the name of the counter's own config.cfg or font.dat",
       [](const auto& d) { EXPECT_FALSE(d.Exists("sub/Font.Dat")); }},
      // ---- two outputs of one run on one file
      {"--plot and --log on one file", [](const auto&) { return true; }, "--plot same.svg --log same.svg", false,
       kBadOption, "the log same.svg and the plot same.svg would write the same file",
       [](const auto& d) { EXPECT_FALSE(d.Exists("same.svg")); }},
      {"--log and --snap on one file", [](const auto&) { return true; }, "--log s.png --snap 1s=s.png", false,
       kBadOption, "the log s.png and the snapshot s.png would write the same file", [](const auto&) {}},
      {"--plot and --snap on one file", [](const auto&) { return true; }, "--plot same.png --snap 1s=same.png", false,
       kBadOption, "the plot same.png and the snapshot same.png would write the same file", [](const auto&) {}},
      {"two snapshots on one file, spelled apart", [](const auto& d) { return fs::create_directory(d.path() + "/sub"); },
       "--snap 1s=a.png --snap 1500ms=sub/../a.png", false, kBadOption, "would write the same file",
       [](const auto&) {}},
      {"--log - and a plot through a link to standard output",
       [](const auto& d) { return Made([&] { fs::create_symlink("out.txt", d.path() + "/p.svg"); }); },
       run + "--log - --plot p.svg >out.txt 2>err.txt </dev/null", true, kBadOption,
       "the log standard output and the plot p.svg would write the same file", [](const auto&) {}},
      // ---- a run refused at its start leaves nothing behind
      {"--log - beside a plot that cannot be made: no byte on standard output", [](const auto&) { return true; },
       run + "--log - --plot gone/p.svg >out.txt 2>err.txt </dev/null", true, kBadOption,
       "cannot write the plot gone/p.svg: No such file or directory",
       [](const auto& d) { EXPECT_EQ(d.Read("out.txt"), ""); }},
      {"the outputs made before the one that cannot be made are dropped", [](const auto&) { return true; },
       "--summary s.csv --snap 1s=a.png --log gone/x.csv DEBUG", false, kBadOption,
       "cannot write the log to gone/x.csv: No such file or directory",
       [](const auto& d) {
         for (const char* name : {"s.csv", "a.png", "Debug.log"}) EXPECT_FALSE(d.Exists(name)) << name;
       }},
      // ---- modes and owners
      {"a 0600 log stays 0600",
       [](const auto& d) {
         d.Write("out.csv", kOld);
         return chmod((d.path() + "/out.csv").c_str(), 0600) == 0;
       },
       "--log out.csv", false, 0, "",
       [](const auto& d) {
         EXPECT_TRUE(IsLog(d.Read("out.csv")));
         EXPECT_EQ(ModeOf(d, "out.csv"), 0600u);
       }},
      {"a file without any write bit is refused, root included",
       [](const auto& d) {
         d.Write("out.csv", kOld);
         return chmod((d.path() + "/out.csv").c_str(), 0444) == 0;
       },
       "--log out.csv", false, kBadOption, "cannot write the log to out.csv: has no write permission (mode 0444)",
       [](const auto& d) { EXPECT_EQ(d.Read("out.csv"), kOld); }},
      {"another user's file keeps its owner when root replaces it",
       [](const auto& d) {
         d.Write("out.svg", kOld);
         return geteuid() == 0 && chown((d.path() + "/out.svg").c_str(), 1234, 1235) == 0;
       },
       "--plot out.svg", false, 0, "",
       [](const auto& d) {
         struct stat info{};
         ASSERT_EQ(stat((d.path() + "/out.svg").c_str(), &info), 0);
         EXPECT_EQ(info.st_uid, 1234u);
         EXPECT_EQ(info.st_gid, 1235u);
         EXPECT_TRUE(Contains(d.Read("out.svg"), "<svg"));
       }},
      // ---- what only the end could see before
      {"a plot that would outgrow the file size limit", [](const auto&) { return true; },
       "ulimit -f 64; " + run + "--plot big.svg >/dev/null 2>err.txt </dev/null", true, kBadOption,
       "cannot write the plot big.svg: File too large", [](const auto& d) { EXPECT_FALSE(d.Exists("big.svg")); }},
      {"a plot on a disk without room", PrivateDevWorks,
       "mkdir small && unshare -m sh -c 'mount -t tmpfs -o size=256k none small && exec \"$0\" \"$@\"' " + run +
           "--plot small/p.svg >/dev/null 2>err.txt </dev/null",
       true, kBadOption, "cannot write the plot small/p.svg: No space left on device", [](const auto&) {}},
      {"a summary that would outgrow the file size limit, as the plot", [](const auto&) { return true; },
       "ulimit -f 64; " + run + "--summary s.csv >/dev/null 2>err.txt </dev/null", true, kBadOption,
       "cannot write the summary s.csv: File too large", [](const auto& d) { EXPECT_FALSE(d.Exists("s.csv")); }},
      {"a summary on a disk without room", PrivateDevWorks,
       "mkdir small && unshare -m sh -c 'mount -t tmpfs -o size=256k none small && exec \"$0\" \"$@\"' " + run +
           "--summary small/s.csv >/dev/null 2>err.txt </dev/null",
       true, kBadOption, "cannot write the summary small/s.csv: No space left on device", [](const auto&) {}},
      // ---- the recording: into a file it can rewind, never over what the capture reads
      {"--record onto the capture device's own file", WithFeed,
       capture + "--input audio:feed.wav --record feed.wav >/dev/null 2>err.txt", true, kBadOption,
       "'feed.wav' is feed.wav, which the program reads",
       [](const auto& d) { EXPECT_TRUE(d.Read("feed.wav") == Feed()) << "the feed as it was"; }},
      {"--record onto the file the disk driver reads by default", WithFeed,
       "SDL_DISKAUDIOFILEIN=feed.wav " + capture + "--input audio --record feed.wav >/dev/null 2>err.txt", true,
       kBadOption, "cannot write the recording feed.wav: is a file this program reads as it runs",
       [](const auto& d) { EXPECT_TRUE(d.Read("feed.wav") == Feed()) << "the feed as it was"; }},
      {"--record into a pipe", WithStdoutLink,
       capture + "--input audio:feed.wav --record so.wav 2>err.txt | cat >/dev/null; exit ${PIPESTATUS[0]}", true,
       kBadOption, "cannot write the recording so.wav: is a fifo, which cannot be rewound", [](const auto&) {}},
      {"--record appended to a file", WithStdoutLink,
       capture + "--input audio:feed.wav --record so.wav >>old.wav 2>err.txt", true, kBadOption,
       "cannot write the recording so.wav: is open for appending (>>)",
       [](const auto& d) { EXPECT_EQ(d.Read("old.wav"), kOld); }},
      {"--record onto standard output redirected to a file", WithStdoutLink,
       capture + "--input audio:feed.wav --record so.wav >out.wav 2>err.txt", true, 0, "",
       [](const auto& d) {
         SF_INFO info{};
         SNDFILE* file = sf_open((d.path() + "/out.wav").c_str(), SFM_READ, &info);
         ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
         sf_close(file);
         EXPECT_GT(info.frames, 48000) << "the run's second and more";
         EXPECT_TRUE(IsLinkTo(d, "so.wav", "/dev/stdout"));
       }},
      {"an immutable target",
       [](const auto& d) {
         d.Write("out.csv", kOld);
         return geteuid() == 0 && std::system(("chattr +i '" + d.path() + "/out.csv' 2>/dev/null").c_str()) == 0;
       },
       "--log out.csv", false, kBadOption, "cannot write the log to out.csv: is immutable (chattr +i)",
       [](const auto& d) {
         EXPECT_EQ(std::system(("chattr -i '" + d.path() + "/out.csv'").c_str()), 0);
         EXPECT_EQ(d.Read("out.csv"), kOld);
       }},
      {"another user's file in a sticky folder",
       [](const auto& d) {
         fs::create_directory(d.path() + "/shared");
         d.Write("shared/out.svg", kOld);
         return geteuid() == 0 && chmod(d.path().c_str(), 0755) == 0 &&
                chmod((d.path() + "/shared").c_str(), 01777) == 0 &&
                chown((d.path() + "/shared/out.svg").c_str(), 1234, 1234) == 0;
       },
       "setpriv --reuid=4321 --regid=4321 --clear-groups " + run + "--plot shared/out.svg >/dev/null 2>err.txt "
                                                                   "</dev/null",
       true, kBadOption, "belongs to another user in a sticky folder",
       [](const auto& d) { EXPECT_EQ(d.Read("shared/out.svg"), kOld); }},
  };
  RunOutputCases(cases);
}

// A run writing a file holds a lock on it: a second run naming the same
// file, however spelled, is refused while the first runs; the first ends
// normally and writes its outputs.
TEST(SafeOutput, ASecondRunCannotWriteWhatARunningOneWrites) {
  fixture::WorkDir dir;
  const std::string quick = "\"$Z\" --input tone:1000 --clock virtual --display none --run-for 1s ";
  const int status = fixture::RunScript(
      "\"$Z\" --input tone:1000 --clock real --display none --run-for 60s --log shared.csv --plot shared.svg "
      "</dev/null >/dev/null 2>first.txt &\n"
      "first=$!\n"
      "for i in $(seq 400); do [ \"$(ls shared.svg.zentrolo-*.part 2>/dev/null)\" ] && break; sleep 0.05; done\n"
      "sleep 1.5\n" +
      quick + "--log shared.csv </dev/null >/dev/null 2>log.txt; echo $? >log.status\n" + quick +
      "--plot ./shared.svg </dev/null >/dev/null 2>plot.txt; echo $? >plot.status\n"
      "kill -TERM $first; wait $first");
  EXPECT_EQ(status, 128 + SIGTERM) << dir.Read("first.txt");
  for (const char* which : {"log", "plot"}) {
    SCOPED_TRACE(which);
    EXPECT_EQ(dir.Read(std::string(which) + ".status"), "2\n");
    EXPECT_TRUE(Contains(dir.Read(std::string(which) + ".txt"), "is being written by another zentrolo that is running"))
        << dir.Read(std::string(which) + ".txt");
  }
  EXPECT_TRUE(IsLog(dir.Read("shared.csv"))) << "the first run's log, written at its SIGTERM";
  EXPECT_TRUE(Contains(dir.Read("shared.svg"), "<svg"));
  EXPECT_TRUE(NoPartFilesLeft(dir));
}

// Two real users: root runs with a log in a folder every user may write,
// and another user names the same file while it runs. Under a umask of 077
// the other user cannot open root's file to try its lock, and is refused
// for that; where it can, it sees the lock. Root's log stays root's, whole.
TEST(SafeOutput, AnotherUsersRunNeverReplacesWhatARunWrites) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root, to run as a second user";
  const struct {
    const char* umask;
    const char* said;
  } cases[] = {
      {"077", "cannot write the log to shared/x.csv: is not open to this user (Permission denied), so whether "
              "another zentrolo is writing it now cannot be checked"},
      {"022", "is being written by another zentrolo that is running now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("umask ") + c.umask + ": " + c.said);
    fixture::WorkDir dir;
    ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
    ASSERT_TRUE(fs::create_directory(dir.path() + "/shared"));
    ASSERT_EQ(chmod((dir.path() + "/shared").c_str(), 0777), 0);
    const int status = fixture::RunScript(
        std::string("(umask ") + c.umask +
        "; exec \"$Z\" --input tone:1000 --clock real --display none --run-for 60s --log shared/x.csv </dev/null "
        ">/dev/null 2>first.txt) &\n"
        "first=$!\n"
        "for i in $(seq 600); do grep -qs ',full,' shared/x.csv && break; sleep 0.05; done\n"
        "setpriv --reuid=65534 --regid=65534 --clear-groups \"$Z\" --input tone:1000 --clock virtual --display none "
        "--run-for 1s --log shared/x.csv </dev/null >/dev/null 2>second.txt; echo $? >second.status\n"
        "kill -TERM $first; wait $first");
    EXPECT_EQ(status, 128 + SIGTERM) << dir.Read("first.txt");
    EXPECT_EQ(dir.Read("second.status"), "2\n");
    EXPECT_TRUE(Contains(dir.Read("second.txt"), c.said)) << dir.Read("second.txt");
    EXPECT_TRUE(IsLog(dir.Read("shared/x.csv"))) << "root's log, written at its SIGTERM";
    struct stat info{};
    ASSERT_EQ(stat((dir.path() + "/shared/x.csv").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_TRUE(NoPartFilesLeft(dir));
  }
}

// ---- what a recording leaves, however its run ends ----

// A FLAC file's STREAMINFO: the sample count (0: unknown) and whether an
// MD5 of the samples is given.
struct StreamInfo {
  int64_t samples = -1;
  bool md5 = false;
};

StreamInfo ReadStreamInfo(const std::string& text) {
  StreamInfo info;
  if (text.size() < 42 || text.compare(0, 4, "fLaC") != 0) return info;
  const auto byte = [&](size_t at) { return static_cast<int64_t>(static_cast<unsigned char>(text[at])); };
  info.samples = (byte(21) & 0x0F) << 32 | byte(22) << 24 | byte(23) << 16 | byte(24) << 8 | byte(25);
  for (size_t at = 26; at < 42; ++at) info.md5 = info.md5 || text[at] != 0;
  return info;
}

// A WAV file's format chunk size and the frames its header says it holds,
// beside the frames of whole samples there are after its data chunk's head.
struct WavHead {
  uint32_t format_bytes = 0;
  int64_t frames_said = -1, frames_there = -1;
};

WavHead ReadWavHead(const std::string& text) {
  WavHead head;
  const auto u32 = [&](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(text[at + i]);
    return v;
  };
  for (size_t at = 12; at + 8 <= text.size(); at += 8 + ((u32(at + 4) + 1) & ~1u)) {
    if (text.compare(at, 4, "fmt ") == 0) head.format_bytes = u32(at + 4);
    if (text.compare(at, 4, "data") == 0) {
      head.frames_said = u32(at + 4) / 4;
      head.frames_there = static_cast<int64_t>(text.size() - at - 8) / 4;
      break;
    }
  }
  return head;
}

// The frames a sound file gives when read to its end.
int64_t FramesReadToTheEnd(const std::string& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (!file) return -1;
  std::vector<float> block(4096 * static_cast<size_t>(info.channels));
  int64_t frames = 0;
  for (sf_count_t n; (n = sf_readf_float(file, block.data(), 4096)) > 0;) frames += n;
  sf_close(file);
  return frames;
}

// White noise as SDL's disk driver captures it (raw floats at 48 kHz):
// FLAC cannot make it much smaller, so a limit is reached in seconds (some
// three, well after the program's start-up has put the file in place).
bool WithNoiseFeed(const fixture::WorkDir& dir) {
  std::vector<float> samples(48000 * 30);
  uint32_t seed = 12345;
  for (float& sample : samples) {
    seed = seed * 1664525u + 1013904223u;
    sample = static_cast<float>(static_cast<int32_t>(seed)) / 4.3e9f;
  }
  dir.Write("noise.raw", std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float)));
  return true;
}

// A recording ended as asked, by a file size limit, by a full disk or by
// SIGKILL is a file that plays to its end, its header as right as its
// format allows: a WAV's data size that of the whole samples there (one
// write behind after SIGKILL at most); a FLAC of whole frames that flac -t
// passes, whose STREAMINFO gives the samples there and their MD5, or (for
// the moment a frame goes in, which a SIGKILL may hit) says "unknown".
class Recording : public ::testing::TestWithParam<const char*> {};

TEST_P(Recording, HoweverTheRunEndsTheFilePlaysToItsEnd) {
  if (std::system("command -v flac >/dev/null") != 0) GTEST_SKIP() << "flac is not installed (make deps)";
  const std::string capture = "\"$Z\" --input audio:noise.raw --display none </dev/null ";
  struct Case {
    const char* name;
    std::function<bool(const fixture::WorkDir&)> setup;
    std::function<std::string(const std::string& file)> script;   // leaves the recording as kept.*
    int status;
    const char* said;
    bool killed;
  };
  const std::vector<Case> cases = {
      {"ended as asked", WithNoiseFeed,
       [&](const std::string& f) { return capture + "--run-for 2s --record " + f + " >/dev/null 2>err.txt; s=$?; "
                                        "cp " + f + " kept; exit $s"; },
       0, "", false},
      {"a file size limit", WithNoiseFeed,
       [&](const std::string& f) { return "(ulimit -f 600; exec " + capture + "--run-for 30s --record " + f +
                                          ") >/dev/null 2>err.txt; s=$?; cp " + f + " kept; exit $s"; },
       kOutputFailed, "File too large; the run ends (what was recorded so far stays)", false},
      {"a full disk",
       [](const fixture::WorkDir& d) { return PrivateDevWorks(d) && WithNoiseFeed(d); },
       [&](const std::string& f) {
         return "mkdir small && unshare -m sh -c 'mount -t tmpfs -o size=640k none small && \"$0\" \"$@\"; s=$?; "
                "cp small/" + f + " kept; exit $s' " + capture + "--run-for 30s --record small/" + f +
                " >/dev/null 2>err.txt";
       },
       kOutputFailed, "No space left on device; the run ends", false},
      {"SIGKILL", WithNoiseFeed,
       [&](const std::string& f) {
         return capture + "--run-for 60s --record " + f + " >/dev/null 2>err.txt & p=$!\n"
                "for i in $(seq 600); do [ \"$(stat -c %s " + f + " 2>/dev/null || echo 0)\" -gt 200000 ] && break; "
                "sleep 0.05; done\n"
                "kill -KILL $p; wait $p; s=$?; cp " + f + " kept; exit $s";
       },
       128 + SIGKILL, "", true},
  };
  const char* format = GetParam();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(format) + ", " + c.name);
    fixture::WorkDir dir;
    if (!c.setup(dir)) {
      std::printf("skipped (needs root): %s\n", c.name);
      continue;
    }
    const std::string file = std::string("rec.") + format;
    EXPECT_EQ(fixture::RunScript("export SDL_AUDIODRIVER=disk\n" + c.script(file)), c.status) << dir.Read("err.txt");
    EXPECT_TRUE(Contains(dir.Read("err.txt"), c.said)) << dir.Read("err.txt");
    const std::string kept = dir.Read("kept");
    if (kept.size() < 100000) {
      ADD_FAILURE() << "a recording of a good part of a second and more was to be kept, not " << kept.size() << " bytes";
      continue;
    }
    const int64_t frames = FramesReadToTheEnd(dir.path() + "/kept");
    EXPECT_GT(frames, 24000);
    if (std::string(format) == "wav") {
      const WavHead head = ReadWavHead(kept);
      EXPECT_EQ(head.format_bytes, 18u) << "a float format chunk gives its extension's size";
      EXPECT_EQ(head.frames_there * 4 + 8, static_cast<int64_t>(kept.size() - kept.find("data"))) << "whole samples";
      if (c.killed) {
        EXPECT_LE(head.frames_said, head.frames_there);
        EXPECT_GE(head.frames_said, head.frames_there - 48000) << "a write behind at most";
      } else {
        EXPECT_EQ(head.frames_said, head.frames_there);
      }
      EXPECT_EQ(frames, head.frames_said);
    } else {
      std::rename((dir.path() + "/kept").c_str(), (dir.path() + "/kept.flac").c_str());
      EXPECT_EQ(std::system(("flac -t -s '" + dir.path() + "/kept.flac'").c_str()), 0) << "whole frames, MD5 right";
      const StreamInfo info = ReadStreamInfo(kept);
      if (!(c.killed && info.samples == 0 && !info.md5)) {
        EXPECT_EQ(info.samples, frames);
        EXPECT_TRUE(info.md5);
      }
    }
    EXPECT_TRUE(NoPartFilesLeft(dir));
  }
}

INSTANTIATE_TEST_SUITE_P(EachFormat, Recording, ::testing::Values("wav", "flac"));

struct OptionCase {
  std::vector<std::string> args;
  int parsed;         // ParseOptions: 1 done (help, version), 2 refused
  const char* said;   // on stdout (1) or stderr (2)
  bool dos_names = false;   // config.cfg is there as CONFIG.CFG, from a DOS disk
};

// Unusable values are refused while the options are read, before anything
// is opened (so --input "" never reaches the default serial port), and so
// are an output over one of the program's input files and options that
// cannot go together (even with --init).
TEST(Options, EmptyOrOutOfRangeValuesAndOutputsOverInputsAreRefused) {
  const std::vector<OptionCase> cases = {
      {{"-h"}, 1, "-V,--version"},
      {{"-V"}, 1, "Zentrolo " ZENTROLO_VERSION},
      {{"--input", ""}, 2, "--input needs a value"},
      {{"--input=", "--display", "none"}, 2, "--input needs a value"},
      {{"--log", ""}, 2, "--log needs a value"},
      {{"--run-for", ""}, 2, "--run-for needs a value"},
      {{"--keys", ""}, 2, "--keys needs a value"},
      {{"--snap", ""}, 2, "--snap needs a value"},
      {{"--hysteresis", "nan"}, 2, "--hysteresis takes a number from 0 to 1, not 'nan'"},
      {{"--hysteresis", "1.5"}, 2, "from 0 to 1"},
      {{"--calibrate", "nan"}, 2, "--calibrate takes a number from 1 to 1000000"},
      {{"--calibrate", "inf"}, 2, "from 1 to 1000000"},
      {{"--calibrate", "1e-300"}, 2, "from 1 to 1000000"},
      {{"--calibrate", "1e30"}, 2, "from 1 to 1000000"},
      {{"--calibrate", "1000", "--calibrate-for", "0s"}, 2, "from 1s to 24h"},
      {{"--clock", "virtual:50001"}, 2, "NS from 1 to 50000"},
      {{"--clock", "paced:0"}, 2, "--clock takes paced[:NS], virtual[:NS] or real"},
      {{"--clock", "paced:"}, 2, "NS from 1 to 50000"},
      {{"--clock", "fast"}, 2, "not 'fast'"},
      {{"--run-for", "nan"}, 2, "--run-for takes a time from 0s to 9000000000s"},
      {{"--run-for", "1e300s"}, 2, "from 0s to 9000000000s"},
      {{"--snap", "-1s=a.png"}, 2, "AT from 0s to 9000000000s"},
      {{"--log", "config.cfg"}, 2, "'config.cfg' is config.cfg, which the program reads"},
      {{"--log", "./link-to-font"}, 2, "is font.dat, which the program reads"},
      {{"--snap", "1s=font.dat"}, 2, "--snap writes PNG pictures: give a file name ending in .png"},
      {{"--snap", "1s=shot.jpg"}, 2, "ending in .png, not 'shot.jpg'"},
      {{"--input", "wav:tone.wav", "--log", "sub/../tone.wav"}, 2, "is tone.wav"},
      {{"--input", "audio:feed.wav", "--record", "./feed.wav"}, 2, "is feed.wav, which the program reads"},
      {{"--nominal", "1e-300"}, 2, "--nominal takes a frequency from 1 up to 1000000 (Hz) or first, not '1e-300'"},
      {{"--nominal", "0.99"}, 2, "from 1 up to 1000000"},
      {{"--nominal", "1"}, 0, ""},
      {{"--input", "audio", "--clock", "virtual"}, 2,
       "--clock virtual runs as fast as the PC can, ahead of what --input audio delivers in real time"},
      {{"--input", "tty:/dev/ttyUSB7", "--clock", "virtual:300"}, 2, "ahead of what --input tty:/dev/ttyUSB7"},
      {{"--clock", "virtual"}, 2, "ahead of what the configured port delivers"},
      {{"--input", "audio", "--clock", "paced"}, 0, ""},
      {{"--input", "wav:a.wav", "--calibrate", "1000", "--reference", "1200"}, 2,
       "--calibrate HZ with --reference HZ calibrates on the reference: give both the same HZ"},
      {{"--input", "wav:a.wav", "--calibrate", "1000", "--reference", "1000"}, 0, ""},
      {{"--log", "CONFIG.CFG"}, 2, "is CONFIG.CFG", true},
      {{"--init", "--channel", "2"}, 2, "--channel reads a channel of wav:FILE or audio[:DEVICE], not of --input (the "
                                        "configured port)"},
      {{"--input", "audio", "--frontend", "comparator", "--reference", "1000"}, 2,
       "--reference chooses a tone for the pitch front end"},
      {{"--input", "wav:tone.wav", "--record", "r.wav"}, 2, "it takes --input audio[:DEVICE], not --input wav:tone.wav"},
      {{"--calibrate", "1000@2", "--reference", "1000"}, 2, "--calibrate HZ@N is the reference: leave --reference out"},
      // What the messages offer is taken, and what they echo is shown escaped.
      {{"--calibrate", "1000", "--calibrate-for", "24h"}, 0, ""},
      {{"--calibrate", "1000", "--calibrate-for", "1h"}, 0, ""},
      {{"--calibrate", "1000", "--calibrate-for", "60m"}, 0, ""},
      {{"--calibrate", "1000", "--calibrate-for", "25h"}, 2, "from 1s to 24h, such as 30s, not '25h'"},
      {{"--run-for", "5s\n3s"}, 2, "--run-for takes a time from 0s to 9000000000s, such as 5s or 300ms, not '5s\\n3s'"},
      {{"--plot", "\x1b]0;owned\x07.pdf"}, 2, "not '\\e]0;owned\\x07.pdf'"},
      {{"--plot", "bild-\xc3\xa4.pdf"}, 2, "not 'bild-\xc3\xa4.pdf'"},
  };
  for (const OptionCase& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += "[" + a + "] ";
    SCOPED_TRACE(shown);
    fixture::WorkDir dir;
    fs::create_directory(dir.path() + "/sub");
    fs::create_symlink("font.dat", dir.path() + "/link-to-font");
    if (c.dos_names) fs::rename(dir.path() + "/config.cfg", dir.path() + "/CONFIG.CFG");
    std::vector<std::string> words = {"zentrolo"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    AppOptions options;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int parsed = ParseOptions(static_cast<int>(argv.size()), argv.data(), &options);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(parsed, c.parsed);
    EXPECT_TRUE(Contains(c.parsed == 1 ? out : err, c.said)) << out << err;
  }
}

struct PrinterCase {
  const char* name;
  std::function<bool(const fixture::WorkDir&)> setup;   // false: skip (needs root)
  bool named_by_user;                                   // ZENTROLO_PRINTER
  bool printed;
  const char* failure;
  const char* file_after;                               // nullptr: the path is not there after
};

// The printer is opened only as the device that is there, or as the file the
// user named; nothing is made in the printer's place otherwise.
TEST(Printer, OnlyAnExistingDeviceOrTheUsersOwnFile) {
  const std::string line = "Zentrolo " ZENTROLO_VERSION;
  const std::vector<PrinterCase> cases = {
      {"no device there", [](const auto&) { return true; }, false, false, "there is no such device", nullptr},
      {"a regular file in the device's place",
       [](const auto& d) {
         d.Write("lp0", kVictim);
         return true;
       },
       false, false, "it is not a printer device", "someone else's file\n"},
      {"a device", [](const auto& d) { return MakeDevice(d, "lp0", 3); }, false, true, "", nullptr},
      {"the user's file, made", [](const auto&) { return true; }, true, true, "", "Zentrolo " ZENTROLO_VERSION "\r\n"},
      {"the user's file, appended to",
       [](const auto& d) {
         d.Write("lp0", "before\r\n");
         return true;
       },
       true, true, "", "before\r\nZentrolo " ZENTROLO_VERSION "\r\n"},
  };
  for (const PrinterCase& c : cases) {
    SCOPED_TRACE(c.name);
    fixture::WorkDir dir(false);
    if (!c.setup(dir)) continue;
    pc::Dos.printer_path = dir.path() + "/lp0";
    pc::Dos.printer_may_be_made = c.named_by_user;
    EXPECT_EQ(PrintOnLinuxPrinter(line), c.printed);
    EXPECT_EQ(pc::Dos.printer_failure, c.failure);
    if (c.file_after) {
      EXPECT_EQ(dir.Read("lp0"), c.file_after);
    } else if (!c.printed) {
      EXPECT_FALSE(dir.Exists("lp0"));
    }
  }
}

// libsndfile would call a folder or a missing file an unknown format.
TEST(Messages, AudioFilePathTroubleIsSaidInTheSystemsWords) {
  const struct {
    const char* input;
    const char* said;
  } cases[] = {
      {"wav:.", "cannot read the audio file '.': is a directory, not a regular file"},
      {"wav:missing.wav", "cannot read the audio file 'missing.wav': No such file or directory"},
      {"tone:1e9", "tone:HZ takes a frequency above 0 and up to 100000000 (Hz), for example tone:1000, not '1e9'"},
      {"sweep:400:1e30:5", "up to 100000000 (Hz) and a time above 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    fixture::WorkDir dir;
    std::string err;
    EXPECT_EQ(fixture::RunExecutable(std::string("--input ") + c.input + " --clock virtual --display none --run-for 1s",
                                     nullptr, &err),
              kBadOption);
    EXPECT_TRUE(Contains(err, c.said)) << err;
  }
}

// A path the system takes is read, however long (libsndfile alone would
// refuse one of some thousand characters).
TEST(Messages, ALongPathToARecordingIsRead) {
  fixture::WorkDir dir;
  signals::Signal tone{.seconds = 2};
  ASSERT_TRUE(signals::WriteWav(dir.path() + "/tone.wav", tone));
  std::string path = ".";
  while (path.size() < 3000) path += "/.";
  std::string out, err;
  EXPECT_EQ(fixture::RunExecutable("--input wav:" + path + "/tone.wav --clock virtual --display none --run-for 1.5s "
                                   "--log -",
                                   &out, &err),
            0)
      << err;
  EXPECT_TRUE(Contains(out, ",full,ok")) << out << err;
}

// A line the configuration reader does not take is said with the file it is in.
TEST(Messages, AConfigurationStopNamesTheFile) {
  fixture::WorkDir dir;
  dir.Remove("config.cfg");
  dir.Write("CONFIG.CFG", "x\r\ny\r\nz\r\n");
  std::string err;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 1s", nullptr, &err), 1);
  EXPECT_TRUE(Contains(err, "CONFIG.CFG in " + fs::current_path().string() +
                                " was not taken: Error in configuration file: line 3 must begin with ;"))
      << err;
}

// Each interrupt's own port accesses must take less than a tick, or the
// interrupts never stop: the highest cost allowed still lets a run end.
TEST(Options, HighestPortCostStillEnds) {
  fixture::WorkDir dir;
  std::string err;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual:50000 --display none --run-for 3s DEBUG",
                                   nullptr, &err),
            0)
      << err;
}

}  // namespace
