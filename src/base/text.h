// Text helpers: trimming, ASCII letter case, UTF-8, hexadecimal digits, the percent codec, path
// cleaning, port numbers and placeholders.
// Pure functions: never block; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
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

enum class HexCase { lower, upper };

// The hexadecimal digit of the low four bits of the value.
char hexDigit(unsigned value, HexCase letters);

// Two lower-case hexadecimal digits per byte, in order: how digests and thumbprints are written.
std::string toHex(std::span<const std::uint8_t> bytes);

// Decodes "%XX" escapes (and "+" as a space when `plusIsSpace`); nothing when an escape is cut
// short or not hexadecimal.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace = false);

// Letters, digits and "-._~": the characters no part of a URL needs escaped.
bool isUrlUnreserved(char c);

// Cleans a path whose segments are separated by any of `separators`: runs of separators
// collapse, "." segments go, ".." removes the segment before it (kept at the start of a relative
// path, dropped at the root). The segments are joined with `joinWith`, after a leading one when
// the path starts with a separator; an empty result is ".".
std::string cleanSeparatedPath(std::string_view path, std::string_view separators, char joinWith);

// cleanSeparatedPath() with "/" alone as the separator.
std::string cleanSlashPath(std::string_view path);

enum class SpaceAs { percent, plus };

// "%XX" (upper-case hex digits) for every byte that `keep` refuses; with SpaceAs::plus a refused
// space becomes "+" instead, as a form query writes it.
std::string percentEncode(std::string_view text, bool (*keep)(char),
                          SpaceAs space = SpaceAs::percent);

// The number of a port text: decimal digits alone (no sign, no blanks), at most 65535. The empty
// text is port 0, with which the system chooses a free port. Nothing for any other text.
std::optional<std::uint16_t> parsePortText(std::string_view text);

// The pattern with its first placeholder, "%" and the character after it ("%s", "%v"), replaced
// by the value; a pattern without "%" comes back as it is. The value is inserted as it is.
std::string fillPlaceholder(std::string_view pattern, std::string_view value);

}  // namespace launcher
