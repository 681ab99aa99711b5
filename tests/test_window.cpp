#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <optional>
#include <vector>
#include <string>

#include "host/presenters/external.h"
#include "host/run/session.h"
#include "host/presenters/window.h"
#include "pc/machine.h"
#include "tests/support/fixture.h"
#include "tests/support/signals.h"

namespace {

struct FitCase {
  const char* name;
  int window_w, window_h;
  bool aspect_4_3;
  PictureRect want;
};

const FitCase kFits[] = {
    {"4:3 at 3 x 200 lines fills its own window", 800, 600, true, {0, 0, 800, 600}},
    {"4:3 a bit larger keeps 3 x 200 lines, letterboxed", 900, 650, true, {50, 25, 800, 600}},
    {"4:3 wide window: the full height, bars at the sides", 2000, 960, true, {360, 0, 1280, 960}},
    {"4:3 tall window: the full width, bars above and below", 1000, 1000, true, {0, 125, 1000, 750}},
    {"4:3 below 1 x 200 lines", 200, 200, true, {0, 25, 200, 150}},
    {"square pixels at 3x fill their own window", 1920, 600, false, {0, 0, 1920, 600}},
    {"square pixels a bit larger keep 3x", 1940, 620, false, {10, 10, 1920, 600}},
    {"square pixels in a tall window: the full width", 1900, 1000, false, {0, 203, 1900, 593}},
    {"square pixels below 1x", 500, 300, false, {0, 72, 500, 156}},
};

void ExpectRect(const PictureRect& got, const PictureRect& want, const std::string& what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.w, want.w) << what;
  EXPECT_EQ(got.h, want.h) << what;
}

TEST(FitPicture, LargestOfTheShapeOrAWholeMultipleCentred) {
  for (const auto& c : kFits) ExpectRect(FitPicture(c.window_w, c.window_h, c.aspect_4_3), c.want, c.name);
}

// A strip of two lines where 60 characters fit, else three.
int TwoRowsWhenWide(int columns) { return columns >= 60 ? 2 : 3; }

struct LayoutCase {
  const char* name;
  int window_w, window_h;
  bool aspect_4_3;
  PictureRect picture, strip;
  int text_scale, columns, rows;
};

// The default window is 800 x 600 of picture and a strip of 1x text; the
// strip runs across the window, its text twice the size from some 900 lines.
const LayoutCase kLayouts[] = {
    {"default size", 800, 658, true, {0, 19, 800, 600}, {0, 619, 800, 20}, 1, 99, 2},
    {"a bit larger: the largest 4:3 that fits, as 600 lines would be less than 90 %", 900, 700, true,
     {0, 2, 900, 675}, {0, 677, 900, 20}, 1, 112, 2},
    {"resized larger", 1000, 800, true, {0, 15, 1000, 750}, {0, 765, 1000, 20}, 1, 124, 2},
    {"resized smaller: 640 x 480, the strip across the window", 700, 500, true, {30, 0, 640, 480},
     {0, 480, 700, 20}, 1, 87, 2},
    {"full HD screen: 2x text", 1920, 1080, true, {293, 20, 1333, 1000}, {0, 1020, 1920, 40}, 2, 119, 2},
    {"1600 x 1200: 2x text", 1600, 1200, true, {27, 0, 1546, 1160}, {0, 1160, 1600, 40}, 2, 99, 2},
    {"smallest window: a narrow strip needs a third line", 320, 240, true, {26, 5, 267, 200}, {0, 205, 320, 29},
     1, 39, 3},
    {"below one multiple", 300, 150, true, {69, 0, 161, 121}, {0, 121, 300, 29}, 1, 37, 3},
    {"square pixels at 3x", 1920, 640, false, {0, 10, 1920, 600}, {0, 610, 1920, 20}, 1, 239, 2},
};

TEST(LayOutWindow, PictureWithTheStripBelowCentredTogether) {
  for (const auto& c : kLayouts) {
    WindowLayout got = LayOutWindow(c.window_w, c.window_h, c.aspect_4_3, TwoRowsWhenWide);
    ExpectRect(got.picture, c.picture, std::string(c.name) + " picture");
    ExpectRect(got.strip, c.strip, std::string(c.name) + " strip");
    EXPECT_EQ(got.text_scale, c.text_scale) << c.name;
    EXPECT_EQ(got.columns, c.columns) << c.name;
    EXPECT_EQ(got.rows, c.rows) << c.name;
  }
}

// 320- and 640-pixel modes fill the same place as whole blocks of pixels;
// only shrinking is left to the smoothing.
TEST(PrescaleSize, WholeMultiplesAtLeastTheTarget) {
  struct Case {
    const char* name;
    int source_w, source_h, target_w, target_h;
    PixelSize want;
  } cases[] = {
      {"320 x 200 at 800 x 600", 320, 200, 800, 600, {960, 600}},
      {"640 x 200 at 800 x 600", 640, 200, 800, 600, {1280, 600}},
      {"320 x 200 at 1333 x 1000", 320, 200, 1333, 1000, {1600, 1000}},
      {"640 x 200 shrunk to 161 x 121", 640, 200, 161, 121, {640, 200}},
      {"square pixels at 3x", 640, 200, 1920, 600, {1920, 600}},
  };
  for (const auto& c : cases) {
    PixelSize got = PrescaleSize(c.source_w, c.source_h, c.target_w, c.target_h);
    EXPECT_EQ(got.w, c.want.w) << c.name;
    EXPECT_EQ(got.h, c.want.h) << c.name;
  }
}

ReadingSnapshot Reading(bool has_hires, double hires_hz, int averaged = 0, double mean_hz = 0, double sd_hz = 0,
                        GateWord quality = GateWord::None) {
  ReadingSnapshot r;
  r.view = ProgramView::Counter;
  std::snprintf(r.text, sizeof r.text, " 1000 Hz");
  r.has_hires = has_hires;
  r.hires_hz = hires_hz;
  r.averaged = averaged;
  r.mean_hz = mean_hz;
  r.sd_hz = sd_hz;
  r.quality = quality;
  return r;
}

using Figures = std::vector<std::string>;

ReadingSnapshot Referenced(ReadingSnapshot r, double corrected_hz, double clock_ppm) {
  r.referenced = r.has_reference = r.has_corrected = true;
  r.corrected_hz = corrected_hz;
  r.clock_ppm = clock_ppm;
  return r;
}

ReadingSnapshot InSegment(ReadingSnapshot r) {
  r.segment = 2;
  r.segment_gates = 12;
  r.segment_mean_hz = 1000.24503;
  r.segment_sem_hz = 0.00241;
  return r;
}

// The precise reading comes first, on its own: the corrected one where a
// reference is tracked (the reciprocal reading then among the others), else
// the reciprocal one.
TEST(StripText, EveryFigureLabelledThePreciseReadingFirstAndNoZeroRate) {
  const ViewRecord counter{ProgramView::Counter, 0};
  struct Case {
    const char* name;
    ReadingSnapshot reading;
    ViewRecord view;
    const char* source;
    int64_t polls_per_second;
    Figures want_precise, want_reading, want_status;
  } cases[] = {
      {"before any reading", ReadingSnapshot{}, ViewRecord{}, "", -1, {"reciprocal -"}, {}, {"poll rate -"}},
      {"reciprocal reading and input", Reading(true, 1000.25), counter, "tone:1000.25", 312456,
       {"reciprocal 1000.2500 Hz"}, {}, {"input tone:1000.25", "poll rate 312456/s"}},
      {"average and quality", Reading(true, 1000.25, 10, 1000.25003, 0.00031, GateWord::Ok), counter, "demo", 5,
       {"reciprocal 1000.2500 Hz"}, {"mean ± sd 1000.2500 ± 0.0003 Hz (N=10)"},
       {"quality ok", "input demo", "poll rate 5/s"}},
      {"a gate without two edges keeps the average", Reading(false, 0, 3, 999.9, 0.1), counter, "", 7,
       {"reciprocal -"}, {"mean ± sd 999.9000 ± 0.1000 Hz (N=3)"}, {"poll rate 7/s"}},
      {"rounded to four decimals", Reading(true, 12.345678), counter, "", 1, {"reciprocal 12.3457 Hz"}, {},
       {"poll rate 1/s"}},
      {"a reference: the corrected reading first", Referenced(Reading(true, 1234.53713), 1234.50071, 29.51),
       counter, "", 9, {"corrected 1234.5007 Hz"},
       {"reciprocal 1234.5371 Hz", "clock error +29.51 ppm (runs slow)"}, {"poll rate 9/s"}},
      {"a hold polls nothing", Reading(true, 1000.25), ViewRecord{ProgramView::Hold, 0}, "", 0,
       {"reciprocal 1000.2500 Hz"}, {}, {"poll rate held"}},
      {"the manual runs", Reading(true, 1000.25), ViewRecord{ProgramView::Manual, 0}, "", 0,
       {"reciprocal 1000.2500 Hz"}, {}, {"poll rate paused"}},
      {"no polls in the counter", Reading(false, 0), counter, "", 0, {"reciprocal -"}, {}, {"poll rate paused"}},
      {"a segment under way", InSegment(Reading(true, 1000.25)), counter, "", 3, {"reciprocal 1000.2500 Hz"},
       {"segment 2 1000.2450 ± 0.0024 Hz (n=12)"}, {"poll rate 3/s"}},
  };
  for (const auto& c : cases) {
    StripText got = MakeStripText(c.reading, c.view, c.source, c.polls_per_second);
    EXPECT_EQ(got.precise, c.want_precise) << c.name;
    EXPECT_EQ(got.reading, c.want_reading) << c.name;
    EXPECT_EQ(got.status, c.want_status) << c.name;
  }
}

// While the input cannot be read, the strip says why on a line of its own,
// first under the precise reading, beside the input's name as given.
TEST(StripText, AnInputThatCannotBeReadSaysWhy) {
  const StripText text = MakeStripText(Reading(false, 0), ViewRecord{ProgramView::Counter, 0}, "default port", 5,
                                       "/dev/ttyS0: Permission denied: add yourself to the dialout group");
  EXPECT_EQ(text.trouble, Figures{"input /dev/ttyS0: Permission denied: add yourself to the dialout group"});
  EXPECT_EQ(text.status, (Figures{"input default port", "poll rate 5/s"}));
  EXPECT_EQ(TroubleLines(text, 38),
            (Figures{"input /dev/ttyS0: Permission denied:", "add yourself to the dialout group"}));
  EXPECT_TRUE(MakeStripText(Reading(false, 0), ViewRecord{ProgramView::Counter, 0}, "default port", 5).trouble.empty());
}

// A reading outside the limits is drawn in another colour and says which
// way it is out; inside, or with no band, nothing changes.
TEST(StripText, AReadingOutsideTheLimitsSaysSo) {
  struct Case {
    const char* name;
    int8_t limit;
    bool outside;
    Figures reading;
  } cases[] = {
      {"inside", kLimitInside, false, {}},
      {"below", kLimitLow, true, {"below the limit"}},
      {"above", kLimitHigh, true, {"above the limit"}},
  };
  for (const auto& c : cases) {
    ReadingSnapshot r = Reading(true, 1000.25);
    r.limits_on = true;
    r.limit = c.limit;
    const StripText got = MakeStripText(r, ViewRecord{ProgramView::Counter, 0}, "", 1);
    EXPECT_EQ(got.outside, c.outside) << c.name;
    EXPECT_EQ(got.reading, c.reading) << c.name;
    EXPECT_EQ(got.precise, Figures{"reciprocal 1000.2500 Hz"}) << c.name;
  }
}

// Lines never run past the strip: figures move to the next line whole, a
// figure longer than a line is broken at a blank, only a word longer than a
// line is cut; "±" is one character.
TEST(StripText, LinesFitTheColumns) {
  const StripText text{{"corrected 1234.5007 Hz"},
                       {},
                       {"reciprocal 1000.2500 Hz", "mean ± sd 1000.2500 ± 0.0003 Hz (N=10)"},
                       {"quality ok", "input wav:/recordings/a-long-name.wav", "poll rate 312456/s"}};
  struct Case {
    int columns;
    Figures want;
  } cases[] = {
      {100,
       {"reciprocal 1000.2500 Hz   mean ± sd 1000.2500 ± 0.0003 Hz (N=10)",
        "quality ok   input wav:/recordings/a-long-name.wav   poll rate 312456/s"}},
      {64, {"reciprocal 1000.2500 Hz   mean ± sd 1000.2500 ± 0.0003 Hz (N=10)",
            "quality ok   input wav:/recordings/a-long-name.wav", "poll rate 312456/s"}},
      {32, {"reciprocal 1000.2500 Hz", "mean ± sd 1000.2500 ± 0.0003 Hz", "(N=10)", "quality ok",
            "input", "wav:/recordings/a-long-name.wav", "poll rate 312456/s"}},
      {20, {"reciprocal 1000.2500", "Hz", "mean ± sd 1000.2500", "± 0.0003 Hz (N=10)", "quality ok", "input",
            "wav:/recordings/a-lo", "poll rate 312456/s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(StripLines(text, c.columns), c.want) << c.columns << " columns";
  // In glyphs three times the size, a third as many fit a line.
  EXPECT_EQ(PreciseLines(text, 66), Figures{"corrected 1234.5007 Hz"});
  EXPECT_EQ(PreciseLines(text, 65), (Figures{"corrected", "1234.5007 Hz"}));
}

// The tallest run of pixels of a colour in any column: a text's height.
int TallestRun(const WindowPicture& picture, uint32_t rgb) {
  int tallest = 0;
  for (int x = 0; x < picture.w; ++x)
    for (int y = 0, run = 0; y < picture.h; ++y) {
      run = picture.rgb[static_cast<size_t>(y) * picture.w + x] == rgb ? run + 1 : 0;
      tallest = std::max(tallest, run);
    }
  return tallest;
}

// What the window shows, drawn offscreen without a display: the precise
// reading is the strip's largest text (bright white, three times the grey
// figures' height), and all of the strip's text grows with the window.
TEST(WindowPicture, ThePreciseReadingIsTheLargestTextAndGrowsWithTheWindow) {
  static pc::VideoState blank{};
  WindowScene scene;
  scene.screen = &blank;
  scene.reading = Referenced(Reading(true, 1234.53713, 0, 0, 0, GateWord::Ok), 1234.50071, 29.51);
  scene.view = ViewRecord{ProgramView::Counter, 0};
  scene.polls_per_second = 182069;
  WindowOptions options;
  options.strip = {"wav:stereo.wav, channel left", {false, false, true, false}};
  int opening_w = 0, opening_h = 0;
  OpeningWindowSize(options, &opening_w, &opening_h);
  EXPECT_EQ(opening_w, 800);
  int precise_at[2] = {0, 0};
  int index = 0;
  for (auto [w, h] : {std::pair{opening_w, opening_h}, std::pair{1600, 1200}}) {
    SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
    WindowPicture picture;
    std::string error;
    ASSERT_TRUE(DrawWindowPicture(options, w, h, scene, &picture, &error)) << error;
    ASSERT_EQ(picture.rgb.size(), static_cast<size_t>(w * h));
    const int precise = TallestRun(picture, 0xFFFFFF);
    const int figures = TallestRun(picture, 0xAAAAAA);
    EXPECT_GT(figures, 0);
    EXPECT_GE(precise, 3 * figures - 2) << "the precise reading is the largest text";
    precise_at[index++] = precise;
  }
  EXPECT_GE(precise_at[1], 2 * precise_at[0]) << "the strip's text grows with the window";
}

DisplayFacts Facts(bool named, bool asked, const char* driver, bool made, const char* named_error = "") {
  DisplayFacts facts;
  facts.named_display_error = named_error;
  facts.display_named = named;
  facts.driver_asked = asked;
  facts.probed = named || asked;
  facts.driver = driver;
  facts.window_made = made;
  facts.error = made ? "" : "it failed";
  return facts;
}

TEST(ChooseDisplay, AWindowOnlyOnARealDisplay) {
  struct Case {
    const char* name;
    DisplayFacts facts;
    const char* auto_gives;
    const char* window_gives;  // "" : exit with a reason that contains...
    const char* reason;
  } cases[] = {
      {"no display variables", Facts(false, false, "", false), "line", "", "DISPLAY and WAYLAND_DISPLAY are not set"},
      {"an X display", Facts(true, false, "x11", true), "window", "window", ""},
      {"SDL's offscreen driver asked for", Facts(true, true, "offscreen", true), "line", "", "'offscreen' driver"},
      // The named display is not there: SDL falls back to offscreen, which is not the fault.
      {"the named display cannot be opened",
       Facts(true, false, "offscreen", true, "SDL's x11 driver: x11 not available"), "line", "",
       "cannot be opened (SDL's x11 driver: x11 not available)"},
      {"SDL's dummy driver", Facts(true, true, "dummy", true), "line", "", "'dummy' driver"},
      {"SDL video does not start", Facts(true, false, "", false), "line", "", "does not start (it failed)"},
      {"window cannot be made", Facts(true, false, "wayland", false), "line", "", "'wayland' driver (it failed)"},
      {"a console driver asked for by name", Facts(false, true, "kmsdrm", true), "line", "window", ""},
  };
  for (const auto& c : cases) {
    std::string reason;
    EXPECT_EQ(ChooseDisplay("auto", c.facts, &reason), c.auto_gives) << c.name;
    EXPECT_EQ(ChooseDisplay("line", c.facts, &reason), "line") << c.name;
    EXPECT_EQ(ChooseDisplay("none", c.facts, &reason), "none") << c.name;
    EXPECT_EQ(reason, "") << c.name;
    EXPECT_EQ(ChooseDisplay("window", c.facts, &reason), c.window_gives) << c.name;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << c.name << ": " << reason;
  }
}

// Sets environment variables for one test and puts them back.
class Environment {
 public:
  void Set(const char* name, const char* value) {
    const char* old = std::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        setenv(it->first.c_str(), it->second->c_str(), 1);
      else
        unsetenv(it->first.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Over SSH or on a console: auto shows the readings as lines and ends on ESC
// like any run; asking for a window there is a usage error with the reason.
TEST(ChooseDisplay, WithoutDisplayVariablesAutoIsTheLineDisplay) {
  fixture::WorkDir dir;
  Environment env;
  env.Set("DISPLAY", nullptr);
  env.Set("WAYLAND_DISPLAY", nullptr);
  env.Set("SDL_VIDEODRIVER", nullptr);
  std::string out, err;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --run-for 2s", &out, &err), 0) << err;
  EXPECT_NE(out.find(" Hz   1 Hz step"), std::string::npos) << out;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --run-for 2s --display window", &out, &err), 2);
  EXPECT_NE(err.find("no display"), std::string::npos) << err;

  // A display named but only one of SDL's invisible drivers to show it
  // (dummy here: offscreen is the same case, and under the sanitizers its
  // GL libraries report leaks of their own).
  env.Set("DISPLAY", ":97");
  env.Set("SDL_VIDEODRIVER", "dummy");
  // No D-Bus session either, which libdbus would try to start on that display.
  env.Set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --run-for 2s", &out, &err), 0) << err;
  EXPECT_NE(out.find(" Hz   1 Hz step"), std::string::npos) << out;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --run-for 2s --display window", &out, &err), 2);
  EXPECT_NE(err.find("'dummy' driver"), std::string::npos) << err;
}

struct ClosedRun {
  int status = -1;
  double wall_seconds = 0;
  std::string screen;
};

// The program on SDL's dummy video driver; the window is closed once the
// program has reached the view.
// With run_for_ns >= 0 the window is never closed: --run-for ends the run.
ClosedRun CloseWindowIn(ProgramView view, const std::string& keys, int64_t run_for_ns = -1) {
  ClosedRun run;
  SessionOptions options;
  options.input = ParseInput("tone:1000");
  options.keys = keys;
  options.run_for_ns = run_for_ns;
  Presenter window;
  // SDL's event queue exists before the closer thread starts, so its push
  // never meets the window's start of SDL video (it keeps a count of users).
  window.open = [](const Shown&) { SDL_InitSubSystem(SDL_INIT_VIDEO); };
  window.show = [&](const std::atomic<bool>* finished) {
    std::thread closer([&] {
      if (run_for_ns >= 0) return;
      while (CurrentView().view != view && !finished->load())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    auto start = std::chrono::steady_clock::now();
    RunWindow(WindowOptions{}, finished);
    run.wall_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    closer.join();
  };
  window.close = [] { SDL_QuitSubSystem(SDL_INIT_VIDEO); };
  run.status = RunSession(options, window);
  static char text[pc::kTextRows * (pc::kTextColumns + 1) + 1];
  if (pc::VideoIsText()) pc::VideoTextDump(text, sizeof text);
  run.screen = text;
  return run;
}

// Closing the window is ESC, pressed until the program ends: a hold takes
// the first one, a manual that reads no keys is ended, and the program says
// farewell and ends with status 0, not as a signal would.
TEST(WindowClose, EndsTheRunAsEscWithTheFarewell) {
  Environment env;
  env.Set("SDL_VIDEODRIVER", "dummy");
  if (!WindowAvailable()) GTEST_SKIP() << "SDL's dummy video driver is not available";
  fixture::WorkDir dir;
  dir.Write("manual", "#!/bin/sh\nexec sleep 30\n");
  ASSERT_EQ(chmod((dir.path() + "/manual").c_str(), 0755), 0);
  SetExternalFolder(dir.path());
  const pc::DosShell saved_shell = pc::DosAttached().shell;
  struct Case {
    const char* name;
    ProgramView view;
    const char* keys;
  } cases[] = {
      {"counting", ProgramView::Counter, ""},
      {"in a hold", ProgramView::Hold, "0.5s=h"},
      {"in the scope chart", ProgramView::Scope, "0.5s=s"},
      {"in the signal view", ProgramView::Signal, "0.5s=v"},
      {"while the manual runs", ProgramView::Manual, "0.5s=f1"},
  };
  for (const auto& c : cases) {
    pc::DosSetShell(RunExternalInWindow);
    ClosedRun run = CloseWindowIn(c.view, c.keys);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_LT(run.wall_seconds, 4.0) << c.name;
    EXPECT_NE(run.screen.find("Zentrolo " ZENTROLO_VERSION), std::string::npos) << c.name << ": " << run.screen;
  }
  pc::DosSetShell(saved_shell);
  SetExternalFolder("");
}

// --run-for ends a run on time while the manual is open in the window: the
// manual is closed first (machine time goes on with the wall clock while it
// runs), then ESC ends the program.
TEST(WindowRunFor, EndsTheRunOnTimeWithTheManualOpen) {
  Environment env;
  env.Set("SDL_VIDEODRIVER", "dummy");
  if (!WindowAvailable()) GTEST_SKIP() << "SDL's dummy video driver is not available";
  fixture::WorkDir dir;
  dir.Write("manual", "#!/bin/sh\nexec sleep 30\n");
  ASSERT_EQ(chmod((dir.path() + "/manual").c_str(), 0755), 0);
  SetExternalFolder(dir.path());
  const pc::DosShell saved_shell = pc::DosSetShell(RunExternalInWindow);
  ClosedRun run = CloseWindowIn(ProgramView::Manual, "0.5s=f1", 3'000'000'000);
  pc::DosSetShell(saved_shell);
  SetExternalFolder("");
  EXPECT_EQ(run.status, 0);
  EXPECT_GT(run.wall_seconds, 2.0) << "the manual stays open until the planned end";
  EXPECT_LT(run.wall_seconds, 6.0);
  EXPECT_NE(run.screen.find("Zentrolo " ZENTROLO_VERSION), std::string::npos) << run.screen;
}

// At the end of a file the window keeps its last full reading: the program
// is held there (the strip says the file has ended) until ESC or the
// window is closed; a key typed meanwhile is dropped, as there is nothing
// more to count, and the log is the one the file gives in no window.
TEST(WindowFileEnd, HoldsTheLastFullReadingUntilTheWindowCloses) {
  Environment env;
  env.Set("SDL_VIDEODRIVER", "dummy");
  if (!WindowAvailable()) GTEST_SKIP() << "SDL's dummy video driver is not available";
  fixture::WorkDir dir;
  ASSERT_TRUE(signals::WriteWav("tone.wav", signals::Signal{.seconds = 3.3, .hz = 1234.5}));
  fixture::RunSpec headless;
  headless.input = "wav:tone.wav";
  headless.run_for = "";
  const std::vector<fixture::LogRow> expected = fixture::RunProgram(headless).rows;
  ASSERT_GE(expected.size(), 2u);

  SessionOptions options;
  options.input = ParseInput("wav:tone.wav");
  options.log_path = dir.path() + "/window.csv";
  options.hold_at_input_end = true;
  const std::atomic<bool>* ended = nullptr;
  ReadingSnapshot shown_while_held;
  bool finished_while_held = true;
  Presenter window;
  window.open = [&](const Shown& shown) {
    SDL_InitSubSystem(SDL_INIT_VIDEO);
    ended = shown.input_ended;
  };
  window.show = [&](const std::atomic<bool>* finished) {
    std::thread closer([&] {
      while (!ended->load() && !finished->load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      shown_while_held = LatestReading();
      finished_while_held = finished->load();
      pc::KeyboardPush('s', 0);
      SDL_Event quit{};
      quit.type = SDL_QUIT;
      SDL_PushEvent(&quit);
    });
    WindowOptions shown;
    shown.strip.input_ended = ended;
    RunWindow(shown, finished);
    closer.join();
  };
  window.close = [] { SDL_QuitSubSystem(SDL_INIT_VIDEO); };
  EXPECT_EQ(RunSession(options, window), 0);
  EXPECT_FALSE(finished_while_held) << "the program waits at the end";
  const std::vector<fixture::LogRow> rows = fixture::ReadLogFile(options.log_path);
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].seconds, expected[i].seconds);
    EXPECT_EQ(rows[i].view, "main") << "the key typed while held was dropped";
    EXPECT_EQ(rows[i].gate, expected[i].gate);
  }
  const fixture::LogRow& last_full = expected[expected.size() - 2];
  EXPECT_EQ(last_full.gate, "full");
  EXPECT_NEAR(shown_while_held.seconds, last_full.seconds, 1e-6) << "the last full reading is on the screen";
}

}  // namespace
