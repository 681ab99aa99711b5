// PNG pictures of the screen: native size (text mode 640 x 200), in the
// standard colours as the palette shows them.
#pragma once
#include <string>

// Writes the current pc::Video through a new file renamed over path; false
// with *reason set (e.g. "No space left on device") when it cannot.
bool WritePng(const std::string& path, std::string* reason);
