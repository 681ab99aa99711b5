#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "host/window.h"
#include "tests/support/fixture.h"

namespace {

struct FitCase {
  const char* name;
  int window_w, window_h;
  bool aspect_4_3;
  PictureRect want;
};

const FitCase kFits[] = {
    {"3x fills its own window", 1920, 600, false, {0, 0, 1920, 600}},
    {"a bit larger keeps 3x, centred", 2000, 700, false, {40, 50, 1920, 600}},
    {"between 2x and 3x takes 2x", 1900, 1000, false, {310, 300, 1280, 400}},
    {"below 1x shrinks to the width", 500, 300, false, {0, 72, 500, 156}},
    {"4:3 limited by height", 2000, 960, true, {360, 0, 1280, 960}},
    {"4:3 limited by width", 1280, 1000, true, {0, 20, 1280, 960}},
};

void ExpectRect(const PictureRect& got, const PictureRect& want, const std::string& what) {
  EXPECT_EQ(got.x, want.x) << what;
  EXPECT_EQ(got.y, want.y) << what;
  EXPECT_EQ(got.w, want.w) << what;
  EXPECT_EQ(got.h, want.h) << what;
}

TEST(FitPicture, WholeMultiplesOr43Centred) {
  for (const auto& c : kFits) ExpectRect(FitPicture(c.window_w, c.window_h, c.aspect_4_3), c.want, c.name);
}

// The window opens at (640, shape + 20) x scale: the picture keeps exactly
// that scale at the top left and the strip takes the extra height.
TEST(LayOutWindow, WindowOfAScaleHoldsPictureAtThatScaleAndStripBelow) {
  for (bool aspect_4_3 : {false, true}) {
    int shape_h = aspect_4_3 ? 480 : 200;
    for (int scale = 1; scale <= 6; ++scale) {
      std::string what = (aspect_4_3 ? "4:3 scale " : "scale ") + std::to_string(scale);
      WindowLayout got = LayOutWindow(640 * scale, (shape_h + 20) * scale, aspect_4_3);
      ExpectRect(got.picture, {0, 0, 640 * scale, shape_h * scale}, what + " picture");
      ExpectRect(got.strip, {0, shape_h * scale, 640 * scale, 20 * scale}, what + " strip");
      EXPECT_EQ(got.text_scale, scale) << what;
    }
  }
}

struct LayoutCase {
  const char* name;
  int window_w, window_h;
  bool aspect_4_3;
  PictureRect picture, strip;
  int text_scale;
};

const LayoutCase kLayouts[] = {
    {"larger keeps 3x, picture and strip centred together", 2000, 760, false,
     {40, 50, 1920, 600}, {40, 650, 1920, 60}, 3},
    {"no room for the strip at 3x: 2x, never covered", 1920, 600, false,
     {320, 80, 1280, 400}, {320, 480, 1280, 40}, 2},
    {"tall window: picture 2x, text 2x", 1900, 1000, false,
     {310, 280, 1280, 400}, {310, 680, 1280, 40}, 2},
    {"smaller text lets the picture keep 3x", 1920, 640, false,
     {0, 0, 1920, 600}, {0, 600, 1920, 40}, 2},
    {"below 1x: picture shrinks above a 1x strip", 500, 300, false,
     {0, 62, 500, 156}, {0, 218, 500, 20}, 1},
    {"smallest window", 320, 100, false, {32, 0, 256, 80}, {32, 80, 256, 20}, 1},
    {"4:3 limited by height, strip under the picture", 2000, 1000, true,
     {360, 0, 1280, 960}, {360, 960, 1280, 40}, 2},
    {"4:3 limited by width", 1280, 1100, true, {0, 50, 1280, 960}, {0, 1010, 1280, 40}, 2},
};

TEST(LayOutWindow, ResizedWindowsKeepTheStripBelowThePicture) {
  for (const auto& c : kLayouts) {
    WindowLayout got = LayOutWindow(c.window_w, c.window_h, c.aspect_4_3);
    ExpectRect(got.picture, c.picture, std::string(c.name) + " picture");
    ExpectRect(got.strip, c.strip, std::string(c.name) + " strip");
    EXPECT_EQ(got.text_scale, c.text_scale) << c.name;
  }
}

ReadingSnapshot Reading(bool has_hires, double hires_hz, int averaged, double mean_hz, double sd_hz) {
  ReadingSnapshot r;
  std::snprintf(r.view, sizeof r.view, "main");
  std::snprintf(r.text, sizeof r.text, " 1000 Hz");
  r.has_hires = has_hires;
  r.hires_hz = hires_hz;
  r.averaged = averaged;
  r.mean_hz = mean_hz;
  r.sd_hz = sd_hz;
  return r;
}

struct StripCase {
  const char* name;
  ReadingSnapshot reading;
  const char* source;
  int64_t polls_per_second;
  const char* want_reading;
  const char* want_status;
};

TEST(StripText, ReadingAverageRateAndSource) {
  const StripCase cases[] = {
      {"before any reading", ReadingSnapshot{}, "", -1, "-", "polls/s -"},
      {"reciprocal reading and input", Reading(true, 1000.25, 0, 0, 0), "tone:1000.25", 312456,
       "1000.2500 Hz", "polls/s 312456   input tone:1000.25"},
      {"with the average", Reading(true, 1000.25, 10, 1000.25003, 0.00031), "demo", 0,
       "1000.2500 Hz   mean 1000.2500 sd 0.0003 (n=10)", "polls/s 0   input demo"},
      {"a gate without two edges keeps the average", Reading(false, 0, 3, 999.9, 0.1), "", 5,
       "-   mean 999.9000 sd 0.1000 (n=3)", "polls/s 5"},
      {"rounded to four decimals", Reading(true, 12.345678, 0, 0, 0), "", 1, "12.3457 Hz", "polls/s 1"},
  };
  for (const auto& c : cases) {
    StripText got = MakeStripText(c.reading, c.source, c.polls_per_second);
    EXPECT_EQ(got.reading, c.want_reading) << c.name;
    EXPECT_EQ(got.status, c.want_status) << c.name;
  }
}

DisplayFacts Facts(bool named, bool asked, const char* driver, bool made) {
  DisplayFacts facts;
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
      {"SDL fell back to offscreen", Facts(true, true, "offscreen", true), "line", "", "'offscreen' driver"},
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

  // A display named but only SDL's invisible offscreen driver to show it.
  env.Set("DISPLAY", ":97");
  env.Set("SDL_VIDEODRIVER", "offscreen");
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --run-for 2s", &out, &err), 0) << err;
  EXPECT_NE(out.find(" Hz   1 Hz step"), std::string::npos) << out;
  EXPECT_EQ(fixture::RunExecutable("--input tone:1000 --clock virtual --run-for 2s --display window", &out, &err), 2);
  EXPECT_NE(err.find("'offscreen' driver"), std::string::npos) << err;
}

}  // namespace
