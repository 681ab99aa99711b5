// Numbers and words in the texts the program reads (config.cfg, the command
// tail, the test address).
#pragma once
#include <string>
#include <string_view>

// Reads text as a number: decimal with sign, fraction and exponent (E or D),
// or "&H" hexadecimal and "&O" or "&" octal.
double ReadNumberText(const std::string& text);

// The text without leading and trailing blanks.
std::string TrimBlanks(std::string_view text);
