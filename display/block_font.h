// The block-digit font from font.dat and its renderer.
#pragma once
#include <cstdint>
#include <string>

#include "records/display_text.h"

constexpr int kBlockFontLines = 224;
extern std::string BlockFont[kBlockFontLines];

void LoadBlockFont();
void DrawBigText();
