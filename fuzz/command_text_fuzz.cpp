// The command text of "-gearloft.service" and the rules applied to its pieces: splitting, the
// feature operand, the rest text, the label of an entry point, the update-site trust rule, and
// the addresses made from outside text (notification document, download metadata and file name).
#include "base/text.h"
#include "base/url.h"
#include "commands/command_text.h"
#include "commands/download_tool.h"
#include "commands/open_tool.h"
#include "fuzz_support.h"
#include "notify/tool_notification.h"

namespace {

using namespace launcher;

constexpr std::string_view kSeparators = "\t\n\f\r ";
constexpr std::string_view kTrustedSuffix = "veltrane.example";

// A trusted host may hold any character of a registered name; none that ends a host name for
// some URL reader, escapes one, or is no printable ASCII.
bool isHostCharacter(char c) {
    return c > ' ' && c < 0x7f && std::string_view("@:/\\?#%[]").find(c) == std::string_view::npos;
}

void checkTrustRule(std::string_view text) {
    const auto url = parseUrl(text);
    if (!url || !isTrustedUpdateSite(*url, kTrustedSuffix)) {
        return;
    }
    fuzz::check(url->scheme == "https", "a trusted site without https", text);
    for (char c : url->host) {
        fuzz::check(isHostCharacter(c),
                    "a trusted host with a character that ends or escapes a host name", text);
    }
    // The URL is fetched by a client that splits it by its marks: it must reach the same host.
    const UrlSplit split = splitUrl(text, SchemeRule::beforeSlashes);
    std::string_view authority = split.authority(text);
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    fuzz::check(split.hasAuthority && authority == url->host,
                "a trusted host that the URL's splitter reads otherwise", text);
}

void checkNotificationUrl(std::string_view featureId) {
    const std::string url = notificationDocumentUrl(featureId);
    const std::size_t start = url.find("/notification/") + 14;
    const std::size_t end = url.rfind(".feature.feature.jar/notification.json");
    fuzz::check(url.starts_with("https://") && end != std::string::npos && end >= start,
                "notification address layout", url);
    for (std::size_t i = start; i < end; ++i) {
        const char c = url[i];
        fuzz::check(isUrlUnreserved(c) || c == '%', "a feature ID that leaves its path segment",
                    url);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = fuzz::bytes(data, size);

    const std::vector<std::string> parts = splitCommandText(text);
    fuzz::check(!parts.empty(), "a split gives at least one part");
    for (const std::string& part : parts) {
        fuzz::check(part.find_first_of(kSeparators) == std::string::npos,
                    "a part holds a separator", part);
        const FeatureOperand operand = parseFeatureOperand(part);
        fuzz::check(operand.version.find(':') == std::string::npos, "a version with a colon", part);
        (void)isUpdatableFeatureId(operand.featureId);
    }
    const std::string rest = buildRestText(text, parts.size() > 1 ? parts[1] : "", parts.front());
    fuzz::check(!rest.starts_with(' ') && !rest.ends_with(' '), "rest text not trimmed", rest);

    const std::string label = getToolLabelParam(text);
    fuzz::check(label.find('\'') == std::string::npos, "a label holds a quote", label);
    fuzz::check(!label.starts_with(' ') && !label.ends_with(' '), "a label not trimmed", label);

    checkTrustRule(text);
    (void)beginsWithHttps(text);
    checkNotificationUrl(text);

    const std::string fileName = localFileName(metadataURL(text));
    fuzz::check(fileName.find_first_of("/?#") == std::string::npos,
                "a download file name with a path or query mark", fileName);
    (void)transferURL(text);
    (void)isInternalArtifactURL(text);
    return 0;
}
