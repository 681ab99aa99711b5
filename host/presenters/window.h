// The SDL2 window: the video adapter's picture at 60 frames a second with a
// status strip below it, the window's keys into the BIOS keyboard buffer.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "records/view_report.h"
#include "host/readings/readings.h"
#include "pc/clock.h"
#include "pc/video.h"

// SDL video can start and a window can be made (with whatever driver SDL
// takes, offscreen and dummy included).
bool WindowAvailable();

// What the host offers for a window. SDL's offscreen and dummy drivers make
// windows nobody sees: they are no display.
struct DisplayFacts {
  bool display_named = false;   // DISPLAY or WAYLAND_DISPLAY is set
  bool driver_asked = false;    // SDL_VIDEODRIVER names a driver
  bool probed = false;          // SDL video was started to look
  std::string driver;           // the driver SDL chose; "" when none started
  bool window_made = false;     // a hidden window could be made with it
  std::string error;            // SDL's reason when not
  // SDL fell back to an invisible driver although a display is named (and
  // no driver asked for): the named display's own driver could not start,
  // for this reason.
  std::string named_display_error;
};
// Starts SDL video only when a display is named or a driver asked for, and
// only when look_further (a console with no display is never taken over).
DisplayFacts ProbeDisplay(bool look_further);
bool IsRealDisplayDriver(const std::string& driver);
// "window", "line" or "none" for --display asked; "" with *reason when a
// window is asked for and there is none. auto takes the window only on a
// display named in the environment, else the line display.
std::string ChooseDisplay(const std::string& asked, const DisplayFacts& facts, std::string* reason);

// The figures a run's strip may show beside the reciprocal reading, so that
// its lines are laid out for the widest of them.
struct StripFigures {
  bool averaging = false;  // --average
  bool level = false;      // a sample front end's level and SNR
  bool reference = false;  // --reference: the corrected reading, the clock error
  bool deviation = false;  // --nominal
  bool limits = false;     // --limits or --scpi: a reading outside the band
  bool rf = false;         // --dial: the segment's mean in RF
  bool fit = false;        // a sampled input: the fitted reading and its uncertainty
  bool card = false;       // live capture: the sound card's clock against the system's
};
class Input;
// The input's name as given (--input, with its channel), the figures the
// strip shows, and the input, which says while it cannot be read (null:
// none to ask); once *input_ended (where given) is true, the program is held
// at the end of its file and the strip says so.
struct StripSetup {
  std::string source;
  StripFigures figures;
  const Input* input = nullptr;
  const std::atomic<bool>* input_ended = nullptr;
};

struct WindowOptions {
  int scale = 3;             // the window opens at scale x 200 lines of picture
  bool aspect_4_3 = true;    // the shape of a PC monitor; false: square pixels of 640 x 200
  bool fullscreen = false;   // Alt+Enter toggles it while running
  StripSetup strip;
};

// Runs on the main thread until *finished becomes true (the counter ended).
// Closing the window ends the run as ESC does: ESC is pressed every 100 ms
// (a running manual is ended first) until the program has ended.
void RunWindow(WindowOptions options, const std::atomic<bool>* finished);

// What the window shows, drawn into memory without SDL (no display is
// needed) by the window's own layout and strip: the screen, the reading and
// the view, the poll rate and the clock, at `w` x `h` pixels. Any thread;
// it shares nothing with a window that is open.
struct WindowScene {
  const pc::VideoState* screen = nullptr;
  ReadingSnapshot reading;
  ViewRecord view;
  int64_t polls_per_second = -1;
  pc::ClockKind clock = pc::ClockKind::Virtual;
};
struct WindowPicture {
  int w = 0, h = 0;
  std::vector<uint32_t> rgb;   // 0xRRGGBB, rows packed
};
bool DrawWindowPicture(const WindowOptions& options, int w, int h, const WindowScene& scene, WindowPicture* out,
                       std::string* error);
// The size the window opens with (as on a desktop large enough).
void OpeningWindowSize(const WindowOptions& options, int* w, int* h);
// The size of the window while one is open (any thread); false when none is.
bool ShownWindowSize(int* w, int* h);

// Where the picture goes in a window of this size, centred: the largest
// rectangle of the shape that fits (4:3, which every mode fills alike; or
// 640 x 200 without aspect_4_3), taken down to a whole multiple of 200 lines
// (800 x 600 for 3 with 4:3) when that keeps at least 90 % of its height.
struct PictureRect {
  int x, y, w, h;
};
PictureRect FitPicture(int window_w, int window_h, bool aspect_4_3);

// The window: the picture and below it, across the window, a status strip
// of strip_rows(columns) rows of the 8x8 ROM font at text_scale (columns:
// the characters that fit a row; the scale grows with the window's height,
// as the picture does); picture and strip centred together.
struct WindowLayout {
  PictureRect picture;
  PictureRect strip;
  int text_scale;
  int columns;
  int rows;
};
using StripRowsFor = std::function<int(int columns)>;
WindowLayout LayOutWindow(int window_w, int window_h, bool aspect_4_3, const StripRowsFor& strip_rows);

// How large the picture is drawn before it is smoothed to its place: whole
// multiples of the source, at least the target's size, so that every source
// pixel is a sharp block and a fractional or shrinking scale blends at the
// block edges instead of dropping or doubling lines of text.
struct PixelSize {
  int w, h;
};
PixelSize PrescaleSize(int source_w, int source_h, int target_w, int target_h);

// The strip's figures, each with its label. First, in the strip's largest
// text, the precise reading: the corrected reading where a reference is
// tracked (--reference), else the reciprocal reading. Then the reciprocal
// reading beside a corrected one, the clock error, the deviation
// (--nominal), the mean and standard deviation of the average (with
// --average); then the input quality, level and SNR, the input and the poll
// rate ("held" in a hold, "paused" while the counter does not poll, "-"
// before the first second). A reading outside the limits is drawn in
// another colour, and says so ("below the limit", "above the limit").
struct StripText {
  std::vector<std::string> precise;
  std::vector<std::string> trouble;
  std::vector<std::string> reading;
  std::vector<std::string> status;
  bool outside = false;
};
// While the input cannot be read, `trouble` (Input::Trouble) stands on lines
// of its own right under the precise reading, in light red, as "input
// /dev/ttyS0: Permission denied: add yourself to the dialout group".
StripText MakeStripText(const ReadingSnapshot& reading, ViewRecord view, const std::string& source,
                        int64_t polls_per_second, const std::string& trouble = "");
// The figures in lines of at most columns characters (a figure never split
// unless it is longer than a line alone); reading figures and status figures
// start lines of their own. The precise reading's lines are of glyphs three
// times the size: at most columns / 3 characters, each line three rows high.
std::vector<std::string> StripLines(const StripText& text, int columns);
std::vector<std::string> PreciseLines(const StripText& text, int columns);
std::vector<std::string> TroubleLines(const StripText& text, int columns);
// The rows the strip takes at this width with its widest figures.
int StripRowsAtWidth(int columns, const StripSetup& setup);
