#include "records/display_text.h"

std::string DisplayText;
int16_t DigitX = 0;
int16_t DigitY = 0;
int16_t DigitColour = 0;
