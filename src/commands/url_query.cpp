/*
 * Turns the query part of a URL into name/value pairs and back. Decoding splits the text first and
 * unescapes afterwards, so an escaped "%26" or "%3D" inside a name or value is not taken for a
 * separator.
 */
#include "commands/url_query.h"

#include <algorithm>

#include "base/text.h"

namespace launcher {

std::optional<std::string> queryUnescape(std::string_view text) {
    return percentDecode(text, true);
}

QueryPairs parseQuery(std::string_view query) {
    QueryPairs pairs;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view item = query.substr(0, amp);
        // Without the npos test, npos + 1 would wrap to 0 and the loop would read the same text
        // for ever.
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (item.empty() || item.find(';') != std::string_view::npos) {
            continue;
        }
        const auto equals = item.find('=');
        const auto name = queryUnescape(item.substr(0, equals));
        // An item without "=" gets an empty value, and only the first "=" splits: "a&b=c=d" gives
        // ("a", "") and ("b", "c=d").
        const auto value = queryUnescape(
            equals == std::string_view::npos ? std::string_view() : item.substr(equals + 1));
        if (name && value) {
            pairs.emplace_back(*name, *value);
        }
    }
    return pairs;
}

std::string queryEscape(std::string_view text) {
    return percentEncode(text, isUrlUnreserved, SpaceAs::plus);
}

std::string encodeQuery(QueryPairs pairs) {
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : pairs) {
        // Even an empty pair leaves "=" in out, so this is false only before the first pair.
        if (!out.empty()) {
            out += '&';
        }
        out += queryEscape(name);
        out += '=';
        out += queryEscape(value);
    }
    return out;
}

std::optional<std::string> queryValue(const QueryPairs& pairs, std::string_view name) {
    for (const auto& [key, value] : pairs) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

}  // namespace launcher
