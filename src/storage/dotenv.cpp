/*
 * Turns KEY=VALUE text into a map and back, and carries the entries between the local .env file
 * and the process environment. parseDotenv works line by line: it cuts the comment, splits key
 * from value, refuses an open quote, and has parseValue decode the rest. The entries gathered so
 * far feed the $NAME expansion, so the order of lines matters. formatDotenv escapes values so that
 * parseDotenv reads them back. getEnvFileLoad parses the whole file before it sets a variable, and
 * writeToLocalEnvFile sends its entry through the parser before it touches the file.
 */
#include "storage/dotenv.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <set>
#include <vector>

#include "base/text.h"
#include "platform/files.h"
#include "platform/user_env.h"
#include "storage/locations.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::size_t kMaxLineBytes = 65536;  // a line together with its line end
constexpr unsigned kEnvFileMode = 0666;
constexpr std::string_view kParseFailed = "Error get KEY VALUE parse value";
constexpr std::string_view kWriteFailed = "Error write KEY VALUE in local .env file.";

// The same characters as in kSpace below; the two must stay in step.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// White space around names and values, line feed excepted: lines are already split at it.
constexpr std::string_view kSpace = " \t\r\v\f";

// Lower-case letters end a name: $Path refers to P and is followed by the text "ath".
bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The line without its comment: a # outside quotes ends it.
std::string_view withoutComment(std::string_view line) {
    // The quote character now open, or 0 outside quotes. In A="x#y" # note only the second #
    // starts a comment.
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote != 0) {
            // A backslash hides the next character inside double quotes only, so \" does not close
            // them. In single quotes it is an ordinary character.
            if (c == '\\' && quote == '"') {
                ++i;
            } else if (c == quote) {
                quote = 0;
            }
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '#') {
            return line.substr(0, i);
        }
    }
    return line;
}

// $NAME and ${NAME} become the value an earlier line gave NAME (or nothing); \$ is a dollar sign.
std::string expandVariables(std::string_view value, const DotenvEntries& earlier) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\' && i + 1 < value.size() && value[i + 1] == '$') {
            out += '$';
            ++i;
            continue;
        }
        if (c != '$') {
            out += c;
            continue;
        }
        // A braced name must be closed right after its last name character: ${A and ${a} both stay
        // as text, as does a dollar sign at the end.
        const bool braced = i + 1 < value.size() && value[i + 1] == '{';
        std::size_t start = i + (braced ? 2 : 1);
        std::size_t end = start;
        while (end < value.size() && isNameChar(value[end])) {
            ++end;
        }
        if (end == start || (braced && (end >= value.size() || value[end] != '}'))) {
            out += c;  // not a reference: the dollar sign stays
            continue;
        }
        // Only the file's own earlier lines are searched, not the process environment. The value
        // found is added as it is, without another expansion, so a dollar sign in it stays.
        const auto found = earlier.find(std::string(value.substr(start, end - start)));
        if (found != earlier.end()) {
            out += found->second;
        }
        // Leaves i on the last character of the reference, since the loop then adds one. In
        // "$AB-c" end is 3, i becomes 2, and the next character read is the "-".
        i = braced ? end : end - 1;
    }
    return out;
}

// True when the value opens a quote that nothing closes: a value cut off in the middle, which
// must not be taken for a value that happens to start with a quote character.
bool isUnterminatedQuote(std::string_view value) {
    if (value.empty() || (value.front() != '"' && value.front() != '\'')) {
        return false;
    }
    const char quote = value.front();
    for (std::size_t i = 1; i < value.size(); ++i) {
        // An escaped quote does not close the value, so "abc\" counts as unterminated.
        if (value[i] == '\\' && quote == '"') {
            ++i;
        } else if (value[i] == quote) {
            // Text may follow the closing quote: "a" b passes here, and parseValue then keeps its
            // quotes as plain text.
            return false;
        }
    }
    return true;
}

// Single-quoted text is taken literally, double-quoted text has its escapes decoded and then its
// variables expanded, and bare text is only expanded.
std::string parseValue(std::string_view raw, const DotenvEntries& earlier) {
    std::string_view value = trim(raw, " ");
    // The size check keeps a lone quote character from counting as both the opening and the
    // closing one.
    if (value.size() > 1 && value.front() == '\'' && value.back() == '\'') {
        return std::string(value.substr(1, value.size() - 2));
    }
    std::string text;
    if (value.size() > 1 && value.front() == '"' && value.back() == '"') {
        const std::string_view inner = value.substr(1, value.size() - 2);
        for (std::size_t i = 0; i < inner.size(); ++i) {
            if (inner[i] != '\\' || i + 1 >= inner.size()) {
                text += inner[i];
                continue;
            }
            const char next = inner[++i];
            if (next == 'n') {
                text += '\n';
            } else if (next == 'r') {
                text += '\r';
            } else if (next == '$') {
                text += "\\$";  // kept for the expansion, which makes it a dollar sign
            } else {
                // Any other escaped character loses its backslash, which undoes what quoteValue
                // does to backslashes, double quotes, ! and `.
                text += next;
            }
        }
    } else {
        text = value;
    }
    // Expansion comes after the escapes: "\$A" reaches it as \$A and ends as $A, while "$A" is
    // replaced.
    return expandVariables(text, earlier);
}

bool isWholeNumber(std::string_view value, std::int64_t& number) {
    std::string_view digits = value;
    // from_chars accepts a minus sign but no plus, so a plus is removed by hand. "+-5" is refused
    // first, or it would be read as -5.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        if (!digits.empty() && digits.front() == '-') {
            return false;
        }
    }
    if (digits.empty()) {
        return false;
    }
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    // Trailing text ("12ab") and numbers beyond 64 bits both give false, so formatDotenv quotes
    // them as text.
    return error == std::errc() && end == digits.data() + digits.size();
}

// The counterpart of the double-quoted branch of parseValue: a$b becomes "a\$b". Line feeds have
// to be escaped because the parser splits lines before it looks at quotes, and a bare dollar sign
// would be expanded on reading.
std::string quoteValue(std::string_view value) {
    std::string out = "\"";
    for (char c : value) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '"':
                out += "\\\"";
                break;
            case '!':
                out += "\\!";
                break;
            case '$':
                out += "\\$";
                break;
            case '`':
                out += "\\`";
                break;
            default:
                out += c;
        }
    }
    out += '"';
    return out;
}

}  // namespace

Result<DotenvEntries> parseDotenv(std::string_view text) {
    // Editors on Windows may start the file with a UTF-8 byte-order mark; it belongs to no key.
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    DotenvEntries entries;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // The 1 stands for the line feed, counted even when the last line has none: 65535 bytes
        // pass, 65536 fail.
        if (line.size() + 1 > kMaxLineBytes) {
            return fail("line too long: more than 64 KiB");
        }
        // Values are later trimmed of blanks only, so a carriage return left here would become
        // part of an unquoted value and hide the closing quote of a quoted one.
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        const std::string_view trimmed = trim(line, kSpace);
        // Blank and comment lines must be skipped here, as they would otherwise fail below for
        // want of a separator.
        if (trimmed.empty() || trimmed.front() == '#') {
            continue;
        }
        line = withoutComment(line);
        const auto equals = line.find('=');
        const auto colon = line.find(':');
        // Whichever of "=" and ":" comes first separates: "A: x=y" gives A the value "x=y", and
        // "U=h:1" gives U the value "h:1".
        std::size_t split = equals;
        if (colon != std::string_view::npos &&
            (equals == std::string_view::npos || colon < equals)) {
            split = colon;
        }
        if (split == std::string_view::npos) {
            return fail("Can't separate key from value");
        }
        std::string_view key = trim(line.substr(0, split), kSpace);
        // The word counts as a prefix only when white space follows it, so "exported=1" and
        // "export=1" keep their keys.
        if (key.starts_with("export") && key.size() > 6 && isSpace(key[6])) {
            key = trim(key.substr(6), kSpace);
        }
        // Checked before parseValue, which would take the open quote for plain text.
        if (isUnterminatedQuote(trim(line.substr(split + 1), " "))) {
            return fail("unterminated quoted value of " + std::string(key));
        }
        std::string value = parseValue(line.substr(split + 1), entries);
        // A repeated key takes its last value. The value is expanded before it is stored, so a
        // second line A=$A:x adds to what the first one gave.
        entries[std::string(key)] = std::move(value);
    }
    return entries;
}

std::string formatDotenv(const DotenvEntries& entries) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : entries) {
        std::int64_t number = 0;
        if (isWholeNumber(value, number)) {
            // The number is written from its parsed form, so "+5" becomes 5 and "007" becomes 7.
            lines.push_back(key + "=" + std::to_string(number));
        } else {
            lines.push_back(key + "=" + quoteValue(value));
        }
    }
    // The map's key order is not the order of the lines: key A comes before A1, but "A1=" sorts
    // before "A=" because "1" is less than "=".
    std::sort(lines.begin(), lines.end());
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += '\n';
    }
    return out;
}

Status getEnvFileLoad() {
    auto content = readWholeFile(locations().localEnvFile());
    if (!content) {
        return std::unexpected(content.error());
    }
    auto entries = parseDotenv(*content);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    // The names are noted before the first setEnv, so variables set by the loop below do not count
    // as already set.
    std::set<std::string> alreadySet;
    for (auto& [name, value] : platform::listEnv()) {
        alreadySet.insert(name);
    }
    for (const auto& [key, value] : *entries) {
        if (!alreadySet.contains(key)) {
            platform::setEnv(key, value);
        }
    }
    return {};
}

void writeToLocalEnvFile(const std::string& key, const std::string& value) {
    // The value is read by the file's rules, not taken literally: quotes, # and $NAME have their
    // meaning, and a line feed starts another entry. Key ID with the value a b is written as ID="a
    // b".
    auto entries = parseDotenv(key + "=" + value);
    if (!entries) {
        addLogInfo(kParseFailed, kLogError);
        return;
    }
    // Replaced as a whole: the identifier must never be left half-written.
    if (!writeFileAtomic(locations().localEnvFile(), formatDotenv(*entries), kEnvFileMode)) {
        addLogInfo(kWriteFailed, kLogError);
    }
}

}  // namespace launcher
