// Precision steps, the result text and the number format.
#pragma once
#include <cstdint>
#include <string>

void ChangePrecisionStep();
void MakeResultText(int32_t count);
void MakeResultTextSingle(float count);
// The number-to-text rule: 7 significant digits, "E" exponent.
std::string FormatSingle(float x);
// The same rule with 16 significant digits and "D".
std::string FormatDouble(double x);
