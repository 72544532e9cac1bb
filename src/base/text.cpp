/*
 * Trims, compares, encodes and decodes text byte by byte, and tidies separated paths. Apart from
 * appendUtf8, which adds to the caller's string, the functions leave their input alone and share
 * no changing state, so they can be called in any order. Letter case is folded for A to Z only,
 * whatever the locale. Hex output and percent encoding both go through hexDigit, and percentDecode
 * reads its digits back through hexValue. Decoding and port parsing return an empty optional on
 * malformed input rather than a partial result.
 */
#include "base/text.h"

#include <vector>

namespace launcher {

// The result is a view into the caller's text and must not outlive it; the same holds for trimEnd
// and trim. Text made up only of the given characters yields an empty view.
std::string_view trimStart(std::string_view text, std::string_view characters) {
    const std::size_t first = text.find_first_not_of(characters);
    return first == std::string_view::npos ? std::string_view() : text.substr(first);
}

std::string_view trimEnd(std::string_view text, std::string_view characters) {
    const std::size_t last = text.find_last_not_of(characters);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

std::string_view trim(std::string_view text, std::string_view characters) {
    return trimEnd(trimStart(text, characters), characters);
}

// Folding never changes the length, so a size mismatch settles the answer. Bytes outside A to Z,
// including those of multi-byte UTF-8, must match exactly.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

std::string toLowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

// The range picks one to four bytes: a lead byte, then six bits per following byte. U+20AC takes
// three: E2 82 AC. The code is not checked, so a surrogate would produce invalid UTF-8.
void appendUtf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

char hexDigit(unsigned value, HexCase letters) {
    static constexpr char kLower[] = "0123456789abcdef";
    static constexpr char kUpper[] = "0123456789ABCDEF";
    // The mask keeps the low four bits, so callers can pass a whole byte for its second digit:
    // 0xAF gives f.
    return (letters == HexCase::upper ? kUpper : kLower)[value & 0x0F];
}

std::string toHex(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(2 * bytes.size());
    for (const std::uint8_t byte : bytes) {
        out += hexDigit(byte >> 4, HexCase::lower);
        out += hexDigit(byte, HexCase::lower);
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plusIsSpace) {
            out += ' ';
        } else if (c == '%') {
            // Both digits must exist: in "a%41" the sign is at 1 and 1 + 2 is below 4, while "%4"
            // fails.
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(high * 16 + low);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

// Resolves names alone, without looking at the file system. "/a/./b/../c" becomes "/a/c"; repeated
// and trailing separators vanish because they produce empty segments.
std::string cleanSeparatedPath(std::string_view path, std::string_view separators, char joinWith) {
    const bool rooted = !path.empty() && separators.find(path.front()) != std::string_view::npos;
    std::vector<std::string_view> segments;
    std::size_t start = 0;
    // The bound includes size() so that the last segment is handled; after it, start is size() + 1
    // and the loop ends.
    while (start <= path.size()) {
        std::size_t end = path.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        const std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == ".") {
            // dropped
        } else if (segment == "..") {
            // A ".." removes the name before it. With none left, a relative path keeps it
            // ("../x"), while a rooted one drops it ("/../x" becomes "/x").
            if (!segments.empty() && segments.back() != "..") {
                segments.pop_back();
            } else if (!rooted) {
                segments.push_back(segment);
            }
        } else {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string out = rooted ? std::string(1, joinWith) : std::string();
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (i > 0) {
            out += joinWith;
        }
        out += segments[i];
    }
    // Only a relative path can end up empty here, as "a/.." or an empty text does.
    return out.empty() ? "." : out;
}

std::string cleanSlashPath(std::string_view path) {
    return cleanSeparatedPath(path, "/", '/');
}

bool isUrlUnreserved(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

std::string percentEncode(std::string_view text, bool (*keep)(char), SpaceAs space) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // keep is asked first, so a space it accepts is copied unchanged whatever `space` says.
        if (keep(c)) {
            out += c;
        } else if (c == ' ' && space == SpaceAs::plus) {
            out += '+';
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += hexDigit(byte >> 4, HexCase::upper);
            out += hexDigit(byte, HexCase::upper);
        }
    }
    return out;
}

std::optional<std::uint16_t> parsePortText(std::string_view text) {
    unsigned port = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps port at 655359 or less before the test, so long input
        // cannot overflow. Leading zeros are accepted, and an empty text yields 0.
        if (port > 65535) {
            return std::nullopt;
        }
    }
    return static_cast<std::uint16_t>(port);
}

std::string fillPlaceholder(std::string_view pattern, std::string_view value) {
    std::string text(pattern);
    if (const std::size_t at = text.find('%'); at != std::string::npos) {
        // Replaces the first percent sign and the character after it, so "Open %s?" with "x" gives
        // "Open x?". Later placeholders, and percent signs inside the value, stay as they are.
        text.replace(at, 2, value);
    }
    return text;
}

}  // namespace launcher
