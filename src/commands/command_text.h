// The command text of "-gearloft.service": splitting, feature operands, the rest text of a start
// command, and the update-site trust rule on a URL read by parseUrl().
// Pure functions: never block; thread-safe.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/url.h"

namespace launcher {

// Removes the space character (only that one) from both ends.
std::string trimSpaces(std::string_view text);

// Splits at every run of tab, line feed, form feed, carriage return and space. A separator at
// either end yields an empty part there; an empty text yields one empty part.
std::vector<std::string> splitCommandText(std::string_view text);

// Removes every occurrence of ".feature.feature.jar", scanning once from the left.
std::string removeFeatureFileSuffix(std::string_view text);

struct FeatureOperand {
    std::string featureId;
    std::string version;
};

// identifier[:version[:ignored...]], with the feature-file suffix removed from the identifier.
FeatureOperand parseFeatureOperand(std::string_view operand);

// The tool's own arguments of a start command: the command text without any occurrence of the
// operand (as written) and of the command word, trimmed of spaces.
std::string buildRestText(std::string_view commandText, std::string_view operand,
                          std::string_view commandWord);

// The members for which the test holds, in their order.
std::vector<std::string> filter(const std::vector<std::string>& texts,
                                const std::function<bool(const std::string&)>& test);

// True when the text begins with one of the feature-ID prefixes of an update check.
bool isUpdatableFeatureId(std::string_view text);
// True when the text begins with the five letters "https".
bool beginsWithHttps(std::string_view text);

// Scheme exactly "https" and a host, as written with any port, equal to the suffix or ending in
// "." followed by it. An explicit port is therefore never trusted.
bool isTrustedUpdateSite(const ParsedUrl& url, std::string_view trustedSuffix);

}  // namespace launcher
