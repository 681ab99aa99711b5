// PNG pictures of the screen: native size (text mode 640 x 200), in the
// standard colours as the palette shows them.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/files/new_file.h"

// The most a snapshot's file can take (640 x 200 RGB that deflate cannot
// shrink, with libpng's framing): set aside when its new file is made at the
// start of the run, so that room on the disk cannot fail it later.
constexpr int64_t kPngMostBytes = 640 * 200 * 3 + 200 + (640 * 200 * 3) / 64 + 4096;

// Writes the current pc::Video into the new file made for it (NewFileOpen)
// and puts it in place; false with *reason set (e.g. "No space left on
// device") when it cannot. The new file is closed or removed either way.
bool WritePng(NewFile* out, std::string* reason);

// --snap: the screen at machine times, each into a file of its own.
using SnapshotTimes = std::vector<std::pair<int64_t, std::string>>;   // AT, FILE.png
// Each snapshot's new file made now, in the order of their times, with room
// for the largest picture; false with the name that cannot be written and
// why (nothing is then left behind).
bool StartSnapshots(const SnapshotTimes& snaps, std::string* name, std::string* reason);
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
