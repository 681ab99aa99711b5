// PNG pictures of the screen: native size (text mode 640 x 200), in the
// standard colours as the palette shows them.
#pragma once
#include <cstdint>
#include <string>

#include "host/files/new_file.h"

// The most a snapshot's file can take (640 x 200 RGB that deflate cannot
// shrink, with libpng's framing): set aside when its new file is made at the
// start of the run, so that room on the disk cannot fail it later.
constexpr int64_t kPngMostBytes = 640 * 200 * 3 + 200 + (640 * 200 * 3) / 64 + 4096;

// Writes the current pc::Video into the new file made for it (NewFileOpen)
// and puts it in place; false with *reason set (e.g. "No space left on
// device") when it cannot. The new file is closed or removed either way.
bool WritePng(NewFile* out, std::string* reason);
