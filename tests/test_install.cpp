// Installing like a Linux program: the man page renders cleanly and names
// every option, `cmake --install` gives the standard layout with the manual
// command in libexec (where the installed program finds it) and a valid
// desktop entry, --user-folder makes a working folder, and the Debian
// package holds that layout and depends on the shared libraries it links.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

namespace fs = std::filesystem;

// Both macros must come from the build as string literals. The paths they give are quoted again
// wherever they go into a shell command.
const std::string kSource = ZENTROLO_SOURCE_DIR;
const std::string kBuild = ZENTROLO_BUILD_DIR;

// The status stays -1 when the command could not be started or did not exit normally, so a
// comparison with 0 fails in those cases too.
struct Output {
  int status = -1;
  std::string text;  // standard output and standard error together
};

Output Shell(const std::string& command) {
  Output result;
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.text.append(buffer, n);
  // pclose waits for the shell and returns a wait status, not the exit code: an exit with 2
  // arrives as 512 on Linux, and WEXITSTATUS turns it back into 2. The pipe has to be read to its
  // end first, or a command with much output could be cut off.
  int raw = pclose(pipe);
  result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return result;
}

// Single quotes keep spaces and $ in a path from being interpreted by the shell. The text must not
// hold a single quote itself, as that would end the quoting early.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads byte for byte, so that two contents can be compared exactly. A file that cannot be opened
// gives an empty string, not an error.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The option names in a text, such as "--input".
std::set<std::string> OptionNames(const std::string& text) {
  std::set<std::string> names;
  // A letter must follow the two dashes, so a ruled line of dashes is no option. Inner dashes
  // belong to the name: "--run-for 2s" gives "--run-for". The expression needs a variable of its
  // own because the iterator below keeps a pointer to it.
  std::regex option("--[a-z][a-z-]*");
  for (auto it = std::sregex_iterator(text.begin(), text.end(), option); it != std::sregex_iterator(); ++it)
    names.insert(it->str());
  return names;
}

// The options --help lists, such as "--input".
std::set<std::string> HelpOptions() {
  std::set<std::string> options = OptionNames(Shell(Quote(ZENTROLO_BINARY) + " --help").text);
  EXPECT_GE(options.size(), 10u) << "--help lists too few options";
  return options;
}

// The version is typed once, in CMakeLists.txt's project(): the program's
// texts take it from there, and the shipped files and the docs that name it
// must say the same (a new version changes them with it).
TEST(Version, EveryShippedTextNamesTheProjectsVersion) {
  const std::string version = ZENTROLO_VERSION;
  struct Case {
    const char* file;
    std::string says;
  } cases[] = {
      {"data/zentrolo.1", "\"Zentrolo " + version + "\" \"User Commands\""},
      {"data/manual.txt", "ZENTROLO " + version + " - USER MANUAL"},
      {"data/config.cfg", "Zentrolo " + version + " configuration"},
      {"docs/manual.md", "build/zentrolo_" + version + "_ARCH.deb"},
      {"CONTRIBUTING.md", "build/zentrolo_" + version + "_ARCH.deb"},
  };
  for (const Case& c : cases)
    EXPECT_TRUE(Contains(ReadFile(fs::path(kSource) / c.file), c.says)) << c.file << " does not say " << c.says;
  EXPECT_EQ(Shell(Quote(ZENTROLO_BINARY) + " --version").text, "Zentrolo " + version + "\n");
}

// --help says what each option takes, in the words of the manual, and
// that the words after the options are the keyword.
TEST(Help, PlaceholdersSayWhatEachOptionTakes) {
  const std::string help = Shell(Quote(ZENTROLO_BINARY) + " --help").text;
  EXPECT_TRUE(Contains(help, "\nUsage: zentrolo [OPTIONS] [KEYWORD ...]\n")) << help;
  for (const char* cli11_word : {" TEXT", " INT", " FLOAT", " UINT", "in [", ":{"})
    EXPECT_FALSE(Contains(help, cli11_word)) << cli11_word << " in:\n" << help;
  for (const char* shown : {"--input SRC", "--scale N", "--snap AT=FILE.png ...", "--plot FILE ...", "--display MODE"})
    EXPECT_TRUE(Contains(help, shown)) << shown;
}

// The user's manual names each option in its option tables, as `--name`
// at the start of a row, not only in passing.
TEST(Manual, HasARowForEveryOption) {
  std::set<std::string> rows;
  std::istringstream lines(ReadFile(kSource + "/docs/manual.md"));
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("| `-", 0) == 0) {
      std::set<std::string> named = OptionNames(line.substr(0, line.find("` |") + 1));
      rows.insert(named.begin(), named.end());
    }
  for (const auto& name : HelpOptions()) EXPECT_TRUE(rows.count(name)) << name << " has no row in docs/manual.md";
}

TEST(ManPage, RendersWithoutWarningsAndNamesEveryOption) {
  const std::string page = Quote(kSource + "/data/zentrolo.1");
  Output groff = Shell("groff -ww -man -z " + page);
  EXPECT_EQ(groff.status, 0);
  EXPECT_EQ(groff.text, "") << "groff warns";
  Output man = Shell("man --warnings -l " + page + " >/dev/null");
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.text, "") << "man warns";

  std::string text = Shell("LC_ALL=C MANWIDTH=200 man -l " + page).text;
  std::set<std::string> documented = OptionNames(text);
  for (const auto& name : HelpOptions()) EXPECT_TRUE(documented.count(name)) << name << " is not in the man page";
  for (const char* section : {"SYNOPSIS", "OPTIONS", "KEYWORDS", "KEYS", "INPUTS", "EXIT STATUS", "FILES", "EXAMPLES"})
    EXPECT_TRUE(Contains(text, section)) << section;
}

// Every example --help gives runs as it stands and leaves the files it names
// (the sound card, serial ports and port I/O aside; a window is not opened:
// the examples that would open one run without a screen for a second).
TEST(Help, EveryExampleRunsAsItSays) {
  const std::string help = Shell(Quote(ZENTROLO_BINARY) + " --help").text;
  const size_t examples = help.find("Examples:");
  ASSERT_NE(examples, std::string::npos);
  fixture::WorkDir dir;
  // The recordings have to exist before the loop starts, since examples may name them as input.
  ASSERT_TRUE(signals::WriteWav("tone.wav", signals::Signal{.seconds = 3}));
  ASSERT_TRUE(signals::WriteWav("beacon.wav", signals::Signal{.seconds = 3}));
  ASSERT_TRUE(signals::WriteWav("osc.wav", signals::Signal{.seconds = 12, .hz = 10000, .sweep_to_hz = 10001}));
  std::istringstream lines(help.substr(examples));
  std::string line;
  int ran = 0;
  while (std::getline(lines, line)) {
    // rfind with position 0 tests only the start of the line. The prefix is 11 characters long,
    // which is where the arguments begin in the next statement.
    if (line.rfind("  zentrolo ", 0) != 0) continue;
    // Three spaces end the arguments and start the description: "  zentrolo --input demo   shows
    // it" gives "--input demo". Without a description find returns npos, the length stays huge and
    // the rest of the line is taken.
    std::string args = line.substr(11, line.find("   ", 11) - 11);
    if (std::regex_search(args, std::regex("--input (audio|tty:|port)"))) continue;
    SCOPED_TRACE(args);
    // Only options the example lacks are added, so its own choices stand. "--input demo --run-for
    // 5s" gains " --display none" and " --clock virtual" but keeps its 5 seconds.
    for (const char* needed : {"--display", "--run-for", "--clock"})
      if (!Contains(args, needed))
        args += std::string(" ") + needed + (std::string(needed) == "--display" ? " none" :
                                             std::string(needed) == "--run-for" ? " 1s" : " virtual");
    // The arguments go in unquoted so that the shell splits them as it would for a user who typed
    // the example. Standard input is empty, so no run can wait for a key from the terminal.
    Output run = Shell(Quote(ZENTROLO_BINARY) + " " + args + " </dev/null");
    EXPECT_EQ(run.status, 0) << run.text;
    std::smatch named;
    // Each pass goes on in the text after the last match, so "--log a.csv --plot b.png" checks
    // a.csv and then b.png. The second group holds the file name.
    for (std::string rest = args; std::regex_search(rest, named, std::regex("(--log|--summary|--plot) (\\S+)"));
         rest = named.suffix())
      EXPECT_TRUE(fs::exists(named[2].str())) << named[2];
    if (Contains(args, "DEBUG")) {
      EXPECT_TRUE(fs::exists("Debug.log"));
    }
    ++ran;
  }
  // If the layout of --help changed and no line matched the prefix, the loop would run nothing;
  // this count makes that a failure.
  EXPECT_GE(ran, 6);
}

// One `cmake --install` into a temporary prefix for the tests that use it.
class Installed : public ::testing::Test {
 protected:
  // An installation that fails is only recorded here; SetUp then stops each test of the suite
  // before its body and shows the output.
  static void SetUpTestSuite() {
    prefix_ = new fixture::WorkDir(false);
    // The prefix given at install time overrides the configured one, so the existing build is used
    // without configuring it again.
    Output install = Shell(std::string(ZENTROLO_CMAKE) + " --install " + Quote(kBuild) + " --prefix " +
                         Quote(prefix_->path() + "/usr"));
    install_output_ = new std::string(install.text);
    install_status_ = install.status;
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete install_output_;
  }
  void SetUp() override { ASSERT_EQ(install_status_, 0) << *install_output_; }
  static fs::path Usr() { return fs::path(prefix_->path()) / "usr"; }
  // The installed program, run with a PATH of the system's folders only.
  static std::string Program() { return "PATH=/usr/bin:/bin " + Quote((Usr() / "bin/zentrolo").string()); }

  // Set by SetUpTestSuite and deleted by TearDownTestSuite: Usr() and Program() may be called only
  // between the two.
  static fixture::WorkDir* prefix_;
  static std::string* install_output_;
  static int install_status_;
};
fixture::WorkDir* Installed::prefix_ = nullptr;
std::string* Installed::install_output_ = nullptr;
int Installed::install_status_ = -1;

TEST_F(Installed, StandardPlacesAndNoGenericCommandName) {
  for (const char* file : {"bin/zentrolo", "libexec/zentrolo/manual", "share/zentrolo/config.cfg",
                           "share/zentrolo/font.dat", "share/zentrolo/manual.txt", "share/man/man1/zentrolo.1.gz",
                           "share/applications/zentrolo.desktop", "share/icons/hicolor/scalable/apps/zentrolo.svg",
                           "share/icons/hicolor/48x48/apps/zentrolo.png"})
    EXPECT_TRUE(fs::is_regular_file(Usr() / file)) << file;
  // The whole set is compared, so one more command in bin fails the test, for example a manual put
  // there instead of in libexec.
  std::set<std::string> commands;
  for (const auto& entry : fs::directory_iterator(Usr() / "bin")) commands.insert(entry.path().filename());
  EXPECT_EQ(commands, std::set<std::string>{"zentrolo"});

  // The validator can print warnings and still exit with 0, hence the separate check that it said
  // nothing.
  Output validate = Shell("desktop-file-validate " + Quote((Usr() / "share/applications/zentrolo.desktop").string()));
  EXPECT_EQ(validate.status, 0) << validate.text;
  EXPECT_EQ(validate.text, "");
  Output man = Shell("man --warnings -l " + Quote((Usr() / "share/man/man1/zentrolo.1.gz").string()) + " >/dev/null");
  EXPECT_EQ(man.status, 0);
  EXPECT_EQ(man.text, "");
}

// From a new folder: --init, then a run in which ? shows the manual through
// the command in libexec (there is no `manual` on this PATH). Machine time
// follows the wall clock while the manual runs, and --run-for would close
// it: the run ends by a key after it instead, however slow the machine.
TEST_F(Installed, InitThenTheCounterAndItsManual) {
  fixture::WorkDir here(false);
  Output init = Shell(Program() + " --init");
  EXPECT_EQ(init.status, 0) << init.text;
  EXPECT_TRUE(here.Exists("config.cfg") && here.Exists("font.dat")) << init.text;
  Output run = Shell(Program() + " --input tone:1000 --clock virtual --display none --keys 1200ms=?,3s=esc"
                               " --run-for 60s --log out.csv");
  EXPECT_EQ(run.status, 0) << run.text;
  EXPECT_TRUE(Contains(run.text, "USER MANUAL")) << run.text;
  EXPECT_TRUE(Contains(here.Read("out.csv"), ",main,")) << here.Read("out.csv");
}

// --user-folder: the XDG folder, else ~/.config; made and filled once, the
// user's own config.cfg kept afterwards, relative names taken from there.
TEST_F(Installed, UserFolderIsMadeFilledAndKept) {
  // The environment is the start of a shell command, in which $T stands for the temporary folder.
  // The folder is relative to that same place.
  struct Case {
    const char* environment;
    const char* folder;
  };
  for (const Case& c : {Case{"env -u XDG_CONFIG_HOME HOME=$T/home", "home/.config/zentrolo"},
                        Case{"env HOME=$T/home XDG_CONFIG_HOME=$T/xdg", "xdg/zentrolo"}}) {
    fixture::WorkDir elsewhere(false);
    // $T is replaced here, before the shell could expand it to nothing. The PATH setting that
    // Program() begins with then lands among the arguments of env, which applies it like the
    // others.
    std::string environment = std::regex_replace(c.environment, std::regex("\\$T"), elsewhere.path());
    std::string run = environment + " " + Program() +
                      " --user-folder --input tone:1000 --clock virtual --display none --run-for 1s --log out.csv";
    Output first = Shell(run);
    fs::path folder = fs::path(elsewhere.path()) / c.folder;
    EXPECT_EQ(first.status, 0) << c.folder << first.text;
    EXPECT_TRUE(Contains(first.text, "config.cfg copied")) << first.text;
    EXPECT_TRUE(fs::exists(folder / "font.dat") && fs::exists(folder / "out.csv")) << c.folder;

    std::string own = ReadFile(folder / "config.cfg");
    // Only the first line changes, so the file differs from the installed one while the settings
    // after it stay as they were.
    own.replace(0, own.find('\n'), "my own settings");
    // The unnamed stream closes at the end of this statement, so the text is on disk before the
    // second run reads it.
    std::ofstream(folder / "config.cfg", std::ios::binary) << own;
    Output second = Shell(run);
    EXPECT_EQ(second.status, 0) << second.text;
    EXPECT_FALSE(Contains(second.text, "copied")) << second.text;
    EXPECT_EQ(ReadFile(folder / "config.cfg"), own);
  }
}

TEST(Package, DebHoldsTheLayoutAndDependsOnItsLibraries) {
  fixture::WorkDir out(false);
  Output pack = Shell(std::string(ZENTROLO_CPACK) + " -G DEB --config " + Quote(kBuild + "/CPackConfig.cmake") +
                    " -B " + Quote(out.path()));
  ASSERT_EQ(pack.status, 0) << pack.text;
  fs::path deb;
  for (const auto& entry : fs::directory_iterator(out.path()))
    if (entry.path().extension() == ".deb") deb = entry.path();
  ASSERT_FALSE(deb.empty()) << pack.text;
  EXPECT_TRUE(Contains(deb.filename().string(), "zentrolo_" ZENTROLO_VERSION)) << deb;

  std::string listing = Shell("dpkg-deb -c " + Quote(deb.string())).text;
  std::set<std::string> files;
  std::map<std::string, std::string> modes;  // "-rwxr-xr-x root/root" by path
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    std::string path = line.substr(line.find("./"));
    modes[path] = line.substr(0, line.find(' ', line.find('/')));
    if (line[0] != 'd') files.insert(path);
  }
  EXPECT_EQ(files, (std::set<std::string>{
                       "./usr/bin/zentrolo", "./usr/libexec/zentrolo/manual", "./usr/share/zentrolo/config.cfg",
                       "./usr/share/zentrolo/font.dat", "./usr/share/zentrolo/manual.txt",
                       "./usr/share/man/man1/zentrolo.1.gz", "./usr/share/applications/zentrolo.desktop",
                       "./usr/share/icons/hicolor/scalable/apps/zentrolo.svg",
                       "./usr/share/icons/hicolor/48x48/apps/zentrolo.png", "./usr/share/doc/zentrolo/copyright"}))
      << listing;
  for (const char* command : {"./usr/bin/zentrolo", "./usr/libexec/zentrolo/manual"})
    EXPECT_EQ(modes[command], "-rwxr-xr-x root/root") << command;
  EXPECT_EQ(modes["./usr/share/zentrolo/config.cfg"], "-rw-r--r-- root/root");
  std::string copyright =
      Shell("dpkg-deb --fsys-tarfile " + Quote(deb.string()) + " | tar -xOf - ./usr/share/doc/zentrolo/copyright").text;
  EXPECT_EQ(copyright.rfind("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n", 0), 0u)
      << copyright;
  EXPECT_TRUE(std::regex_search(copyright, std::regex(R"(\nFiles: \*\n(.+\n)*License: GPL-3\+\n)"))) << copyright;

  std::string depends = Shell("dpkg-deb -f " + Quote(deb.string()) + " Depends").text;
  for (const char* library : {"libc6", "libstdc++6", "libsdl2-2.0-0", "libsndfile1", "libpng16-16"})
    EXPECT_TRUE(Contains(depends, library)) << library << " missing from: " << depends;
}

// As the README's examples pipe it: with --log - standard output is the CSV
// alone; the farewell screen goes to standard error.
TEST(LogOnStandardOutput, IsCsvAlone) {
  fixture::WorkDir here;
  // The two streams are kept apart here, which Shell cannot do because it merges them.
  std::string out, err;
  int status = fixture::RunExecutable("--input tone:1000 --clock virtual --display none --run-for 2s --log -", &out,
                                      &err);
  EXPECT_EQ(status, 0) << err;
  std::istringstream lines(out);
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line.rfind("seconds,view,count,", 0), 0u) << line;
  int rows = 0;
  // The header is already consumed, and regex_match must cover the whole line, so a stray line of
  // other text or a row of another view fails.
  for (; std::getline(lines, line); ++rows) EXPECT_TRUE(std::regex_match(line, std::regex("[0-9.]+,main,.*"))) << line;
  EXPECT_GE(rows, 2) << out;
  EXPECT_TRUE(Contains(err, "Thank you for measuring")) << err;
}

}  // namespace
