// The SDL2 window: the video adapter's picture at 60 frames a second, the
// window's keys into the BIOS keyboard buffer.
#pragma once
#include <atomic>

// SDL video can start and a window can be made.
bool WindowAvailable();

struct WindowOptions {
  int scale = 3;             // integer zoom of the 640 x 200 picture
  bool aspect_4_3 = false;   // stretch the picture to a PC monitor's 4:3
  bool fullscreen = false;   // Alt+Enter toggles it while running
};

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
