/*
 * Takes command texts apart and judges feature IDs and update-site URLs without keeping any state
 * between calls. The dispatcher first cuts a command text into parts with splitCommandText, then
 * picks parts by prefix through filter or reads one of them with parseFeatureOperand. For opening
 * a tool, buildRestText goes back to the uncut text and deletes what the launcher itself consumed,
 * so the spacing inside the tool's own arguments survives.
 */
#include "commands/command_text.h"

#include <cstddef>

#include "base/text.h"

namespace launcher {

namespace {

constexpr std::string_view kFeatureFileSuffix = ".feature.feature.jar";
constexpr std::string_view kFeatureIdPrefixes[] = {"com.vtn.", "com.veltrane."};

// The separator characters of the command text: tab, line feed, form feed, carriage return,
// space. Vertical tab is not one of them.
bool isSeparator(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}

// The searched text must not be empty: find would match at the same place forever and the loop
// would not end. That is why buildRestText tests both of its texts first. Inserted text is not
// searched again.
std::string replaceAll(std::string_view text, std::string_view what, std::string_view with) {
    std::string out;
    std::size_t from = 0;
    while (true) {
        std::size_t at = text.find(what, from);
        if (at == std::string_view::npos) {
            out.append(text.substr(from));
            return out;
        }
        out.append(text.substr(from, at - from));
        out.append(with);
        from = at + what.size();
    }
}

}  // namespace

std::string trimSpaces(std::string_view text) {
    return std::string(trim(text, " "));
}

std::vector<std::string> splitCommandText(std::string_view text) {
    std::vector<std::string> parts;
    std::size_t i = 0;
    std::size_t partBegin = 0;
    while (i < text.size()) {
        if (isSeparator(text[i])) {
            parts.emplace_back(text.substr(partBegin, i - partBegin));
            // Skipping the whole run here makes several separators count as one cut: "a  b " gives
            // "a", "b" and a last empty part.
            while (i < text.size() && isSeparator(text[i])) {
                ++i;
            }
            partBegin = i;
        } else {
            ++i;
        }
    }
    // Runs even for an empty text, so the result has at least one part and runCommand may call
    // front() on it.
    parts.emplace_back(text.substr(partBegin));
    return parts;
}

std::string removeFeatureFileSuffix(std::string_view text) {
    return replaceAll(text, kFeatureFileSuffix, "");
}

// "com.vtn.a.feature.feature.jar:1.2:x" gives the ID "com.vtn.a" and the version "1.2". Without a
// colon the whole operand is the identifier and the version stays empty.
FeatureOperand parseFeatureOperand(std::string_view operand) {
    FeatureOperand result;
    std::size_t colon = operand.find(':');
    result.featureId = removeFeatureFileSuffix(operand.substr(0, colon));
    if (colon != std::string_view::npos) {
        std::string_view rest = operand.substr(colon + 1);
        result.version = std::string(rest.substr(0, rest.find(':')));
    }
    return result;
}

std::string buildRestText(std::string_view commandText, std::string_view operand,
                          std::string_view commandWord) {
    // Example: "doStartTool com.vtn.a:1 -x" loses "com.vtn.a:1", then "doStartTool", and the
    // remaining "  -x" is trimmed to "-x".
    std::string rest(commandText);
    if (!operand.empty()) {
        rest = replaceAll(rest, operand, "");
    }
    if (!commandWord.empty()) {
        rest = replaceAll(rest, commandWord, "");
    }
    return trimSpaces(rest);
}

std::vector<std::string> filter(const std::vector<std::string>& texts,
                                const std::function<bool(const std::string&)>& test) {
    std::vector<std::string> kept;
    for (const auto& text : texts) {
        if (test(text)) {
            kept.push_back(text);
        }
    }
    return kept;
}

bool isUpdatableFeatureId(std::string_view text) {
    for (std::string_view prefix : kFeatureIdPrefixes) {
        if (text.starts_with(prefix)) {
            return true;
        }
    }
    return false;
}

bool beginsWithHttps(std::string_view text) {
    return text.starts_with("https");
}

bool isTrustedUpdateSite(const ParsedUrl& url, std::string_view trustedSuffix) {
    if (url.scheme != "https" || trustedSuffix.empty()) {
        return false;
    }
    const std::string& host = url.host;
    if (host == trustedSuffix) {
        return true;
    }
    // The size test keeps the index below from wrapping under zero. With the suffix "example.com",
    // "a.example.com" has a dot at index 13 - 11 - 1 = 1 and passes, while "badexample.com" has a
    // 'd' at index 2 and fails.
    return host.size() > trustedSuffix.size() && host.ends_with(trustedSuffix) &&
           host[host.size() - trustedSuffix.size() - 1] == '.';
}

}  // namespace launcher
