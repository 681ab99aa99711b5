// Text from outside (a file name, an option's value) as a message shows it:
// a control character or a byte that is no part of UTF-8 could move the
// cursor, change colours or clear the terminal it is printed on.
#pragma once
#include <string>

// The text with control characters and invalid UTF-8 bytes written as
// escapes (\n, \t, \e, \xHH) and a backslash doubled; printable text,
// UTF-8 included, as it is.
std::string Printable(const std::string& text);
