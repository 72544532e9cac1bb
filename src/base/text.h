// Text helpers: trimming, ASCII letter case, UTF-8, hexadecimal digits and the percent codec. Plain
// functions. Thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace launcher {

// The text without the given characters at its start, its end, or both. Each caller names its
// own set: the rules differ (" " alone, blanks, or all white space) and must stay as they are.
std::string_view trimStart(std::string_view text, std::string_view characters);
std::string_view trimEnd(std::string_view text, std::string_view characters);
std::string_view trim(std::string_view text, std::string_view characters);

bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string toLowerAscii(std::string_view text);

// Appends the UTF-8 bytes of one Unicode code point.
void appendUtf8(std::string& out, char32_t code);

// The value of one hexadecimal digit (either letter case), or -1.
int hexValue(char c);

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); nothing when an escape is cut
// short or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// Letters, digits and "-._~": the characters no part of a URL needs escaped.
bool isUrlUnreserved(char c);

// Cleans a slash-separated path: runs of slashes collapse, "." segments go, ".." removes the
// segment before it (kept at the start of a relative path); an empty result is ".".
std::string cleanSlashPath(std::string_view path);

enum class SpaceAs { percent, plus };

// "%XX" (upper-case hex digits) for every byte that `keep` refuses; with SpaceAs::plus a refused
// space becomes "+" instead, as a form query writes it.
std::string percentEncode(std::string_view text, bool (*keep)(char),
                          SpaceAs space = SpaceAs::percent);

}  // namespace launcher
