// The text drawn in block digits and where: the reading, the hold and the
// scope readout all go through it.
#pragma once
#include <cstdint>
#include <string>

extern std::string DisplayText;
extern int16_t DigitX;
extern int16_t DigitY;
extern int16_t DigitColour;
