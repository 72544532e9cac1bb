// Text helpers: ASCII letter case, hexadecimal digits and percent-decoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toLowerAscii(std::string_view text);

// The value of one hexadecimal digit (either letter case), or -1.
int hexValue(char c);

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); nothing when an escape is cut
// short or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

}  // namespace launcher
