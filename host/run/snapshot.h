// PNG pictures of the screen: native size (text mode 640 x 200), in the
// standard colours as the palette shows them; and of what the window shows,
// the status strip included.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/presenters/window.h"
#include "host/files/new_file.h"

// The most a picture's file can take (RGB that deflate cannot shrink, with
// libpng's framing): set aside when its new file is made at the start of
// the run, so that room on the disk cannot fail it later.
constexpr int64_t PngMostBytes(int64_t width, int64_t height) {
  return width * height * 3 + height + (width * height * 3) / 64 + 4096;
}
constexpr int64_t kPngMostBytes = PngMostBytes(640, 200);

// Writes the current pc::Video into the new file made for it (NewFileOpen)
// and puts it in place; false with *reason set (e.g. "No space left on
// device") when it cannot. The new file is closed or removed either way.
bool WritePng(NewFile* out, std::string* reason);

// --snap: the screen at machine times, each into a file of its own;
// --snap-window: what the window shows then, at the size of the window
// open, else of the one the run would open (drawn offscreen, no display
// needed).
using SnapshotTimes = std::vector<std::pair<int64_t, std::string>>;   // AT, FILE.png
struct SnapshotPlan {
  SnapshotTimes screens;
  SnapshotTimes windows;
  WindowOptions window;
};
// Each snapshot's new file made now, in the order of their times, with room
// for the largest picture (a window's at the size it opens with); false
// with the name that cannot be written and why (nothing is then left
// behind).
bool StartSnapshots(const SnapshotPlan& plan, std::string* name, std::string* reason);
// Counter's thread: the snapshots due by now written and put in place; false
// when one could not be (said on stderr).
bool TakeSnapshotsDue(int64_t now_ns);
// When the next one is due; pc::kNever when none is left.
int64_t NextSnapshotNs();
// The run ended at end_ns: each snapshot it never reached is said and its
// file removed; false when there was one.
bool TellSnapshotsNotTaken(int64_t end_ns);
// Every new file not yet in place removed.
void DropSnapshots();
