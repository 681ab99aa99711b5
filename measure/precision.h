// Precision steps, the result text and the number format.
#pragma once
#include <cstdint>
#include <string>

void ChangePrecisionStep();
// DisplayText for a count; returns the number it shows (the scaled reading
// in single precision, without its sign).
float MakeResultText(int32_t count);
float MakeResultTextSingle(float count);
// The number-to-text rule: 7 significant digits, "E" exponent.
std::string FormatSingle(float x);
// The same rule with 16 significant digits and "D".
std::string FormatDouble(double x);
