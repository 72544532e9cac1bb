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

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every "%" starts an escape of two hex digits.
bool hasValidEscapes(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%') {
            if (i + 2 >= text.size()) {
                return false;
            }
            if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        }
    }
    return true;
}

bool isValidUserInfo(std::string_view text) {
    for (char c : text) {
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':' && c != '%') {
            return false;
        }
    }
    return true;
}

bool isValidPort(std::string_view digits) {
    for (char c : digits) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

// Host names are plain ASCII here: percent escapes and other bytes are refused, so the host that
// passes the trust rule is the host every HTTP client connects to.
Status checkHost(std::string_view host) {
    std::string_view name = host;
    std::string_view port;
    if (!host.empty() && host.front() == '[') {
        std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return fail("missing ']' in host");
        }
        for (char c : host.substr(1, close - 1)) {
            if (!isHexDigit(c) && c != ':' && c != '.') {
                return fail("invalid character in IPv6 host");
            }
        }
        std::string_view after = host.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return fail("invalid character after IPv6 host");
            }
            port = after.substr(1);
        }
        name = {};
    } else if (std::size_t colon = host.rfind(':'); colon != std::string_view::npos) {
        name = host.substr(0, colon);
        port = host.substr(colon + 1);
    }
    for (char c : name) {
        if (!isUnreserved(c) && !isSubDelim(c)) {
            return fail("invalid character in host name");
        }
    }
    if (!isValidPort(port)) {
        return fail("invalid port");
    }
    return {};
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
            while (i < text.size() && isSeparator(text[i])) {
                ++i;
            }
            partBegin = i;
        } else {
            ++i;
        }
    }
    parts.emplace_back(text.substr(partBegin));
    return parts;
}

std::string removeFeatureFileSuffix(std::string_view text) {
    return replaceAll(text, kFeatureFileSuffix, "");
}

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

Result<ParsedUrl> parseUrl(std::string_view text) {
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            return fail("invalid control character in URL");
        }
    }
    ParsedUrl url;
    std::string_view rest = text;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (isAlpha(c)) {
            continue;
        }
        if (c == ':') {
            if (i == 0) {
                return fail("missing protocol scheme");
            }
            url.scheme = std::string(text.substr(0, i));
            rest = text.substr(i + 1);
            break;
        }
        if (i > 0 && (isDigit(c) || c == '+' || c == '-' || c == '.')) {
            continue;
        }
        break;
    }
    if (!hasValidEscapes(rest)) {
        return fail("invalid URL escape");
    }
    rest = rest.substr(0, rest.find('#'));
    rest = rest.substr(0, rest.find('?'));
    if (url.scheme.empty() && !rest.starts_with('/')) {
        std::string_view firstSegment = rest.substr(0, rest.find('/'));
        if (firstSegment.find(':') != std::string_view::npos) {
            return fail("first path segment in URL cannot contain colon");
        }
    }
    if (!rest.starts_with("//")) {
        return url;
    }
    url.hasAuthority = true;
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, authority.find('/'));
    std::string_view host = authority;
    if (std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view userInfo = authority.substr(0, at);
        if (!isValidUserInfo(userInfo)) {
            return fail("invalid userinfo");
        }
        url.userInfo = std::string(userInfo);
        host = authority.substr(at + 1);
    }
    if (auto checked = checkHost(host); !checked) {
        return std::unexpected(checked.error());
    }
    url.host = std::string(host);
    return url;
}

bool isTrustedUpdateSite(const ParsedUrl& url, std::string_view trustedSuffix) {
    if (url.scheme != "https" || trustedSuffix.empty()) {
        return false;
    }
    const std::string& host = url.host;
    if (host == trustedSuffix) {
        return true;
    }
    return host.size() > trustedSuffix.size() && host.ends_with(trustedSuffix) &&
           host[host.size() - trustedSuffix.size() - 1] == '.';
}

}  // namespace launcher
