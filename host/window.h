// The SDL2 window: the video adapter's picture at 60 frames a second with a
// status strip below it, the window's keys into the BIOS keyboard buffer.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "host/readings.h"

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
};
// Starts SDL video only when a display is named or a driver asked for, and
// only when look_further (a console with no display is never taken over).
DisplayFacts ProbeDisplay(bool look_further);
bool IsRealDisplayDriver(const std::string& driver);
// "window", "line" or "none" for --display asked; "" with *reason when a
// window is asked for and there is none. auto takes the window only on a
// display named in the environment, else the line display.
std::string ChooseDisplay(const std::string& asked, const DisplayFacts& facts, std::string* reason);

struct WindowOptions {
  int scale = 3;             // integer zoom of the 640 x 200 picture
  bool aspect_4_3 = false;   // stretch the picture to a PC monitor's 4:3
  bool fullscreen = false;   // Alt+Enter toggles it while running
};

// The input's name as given (--input), shown in the status strip. Main
// thread, before RunWindow.
void SetStripSource(const std::string& source);

// Runs on the main thread until *finished becomes true (the counter ended).
// Closing the window asks the run to end (pc::RequestAbort(130)) and keeps
// presenting until it has.
void RunWindow(const WindowOptions& options, const std::atomic<bool>* finished);

// Where the picture goes in a window of this size: the largest whole
// multiple of 640 x 200 that fits (smaller windows shrink it), or with
// aspect_4_3 the largest 4:3 rectangle; centred.
struct PictureRect {
  int x, y, w, h;
};
PictureRect FitPicture(int window_w, int window_h, bool aspect_4_3);

// The window: the picture as FitPicture places it in the room above a status
// strip of two text lines of the 8x8 ROM font at text_scale; picture and strip
// together centred, the strip as wide as the picture and right below it.
struct WindowLayout {
  PictureRect picture;
  PictureRect strip;
  int text_scale;
};
WindowLayout LayOutWindow(int window_w, int window_h, bool aspect_4_3);

// The strip's two lines: the reciprocal reading ("-" without one) and with
// averaging its mean and standard deviation; then the status reads per second
// (polls_per_second < 0: not measured yet) and the input.
struct StripText {
  std::string reading;
  std::string status;
};
StripText MakeStripText(const ReadingSnapshot& reading, const std::string& source,
                        int64_t polls_per_second);
