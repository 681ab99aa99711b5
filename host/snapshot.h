// PNG pictures of the screen: native size (text mode 640 x 200), in the
// standard colours as the palette shows them.
#pragma once
#include <string>

// Writes the current pc::Video; false when the file cannot be written.
bool WritePng(const std::string& path);
