// Query texts of URLs: form decoding and encoding, as web forms and most HTTP servers read them.
// Pure functions: never block; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace launcher {

using QueryPairs = std::vector<std::pair<std::string, std::string>>;

// Splits at "&"; a pair holding ";" or a bad percent escape is dropped; "+" is a space.
QueryPairs parseQuery(std::string_view query);

// Percent-encodes all but letters, digits and "-_.~"; a space becomes "+".
std::string queryEscape(std::string_view text);

// Decodes percent escapes and "+"; nothing on a bad escape.
std::optional<std::string> queryUnescape(std::string_view text);

// name=value pairs joined by "&", sorted by name (values of one name keep their order), both
// form-encoded.
std::string encodeQuery(QueryPairs pairs);

// The first value of the name, or nothing.
std::optional<std::string> queryValue(const QueryPairs& pairs, std::string_view name);

}  // namespace launcher
