// The block-digit font from font.dat and its renderer.
#pragma once
#include <cstdint>
#include <string>

constexpr int kBlockFontLines = 224;
extern std::string BlockFont[kBlockFontLines];
extern std::string DisplayText;
extern int16_t DigitX;
extern int16_t DigitY;
extern int16_t DigitColour;

void LoadBlockFont();
void DrawBigText();
