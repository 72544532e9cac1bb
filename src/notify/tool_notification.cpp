/*
 * Runs the tool notification check from the command line to the toast. The arguments yield a
 * feature ID and versions, from which the document URL and the User-Agent are built; one GET
 * request is sent, its body is parsed, and an available message is shown. A step that fails before
 * the toast logs its reason and ends the check quietly, whereas a toast that cannot be shown stops
 * the process. checkToolNotification takes the sending function as a parameter, and
 * toolNotificationCall passes it the platform's HTTP client.
 */
#include "notify/tool_notification.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "base/command_line.h"
#include "base/json.h"
#include "base/product.h"
#include "base/text.h"
#include "build_settings.h"
#include "platform/notification.h"
#include "platform/output.h"
#include "platform/user_env.h"
#include "storage/locations.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr const char* kNotificationOption = "-notification";
constexpr const char* kFeatureIdOption = "-featureid";
constexpr const char* kGearloftVersionOption = "-gearloftversion";
// Arguments needed after the program path for each option to carry its value.
constexpr std::size_t kFeatureIdMinimum = 3;
// Three stands for "-notification -featureid X", five for the same with "-gearloftversion Y"
// added.
constexpr std::size_t kGearloftVersionMinimum = 5;

constexpr const char* kNotRequested = "Tool notification parameter not found";
constexpr const char* kFeatureIdMissing =
    "Insufficient command line argument parameter passed for tool feature ID.";
constexpr const char* kVersionMissing = "Gearloft version not passed in command line argument";
constexpr const char* kVersionSetPrefix = "VMH Launcher Version set as: ";
constexpr const char* kVersionSetSuffix = " for tool notification";
constexpr const char* kHeadersPrefix = "The headers passed to notification: ";
constexpr const char* kRequestFailed = "Request to get notification.json file for tool failed.";
constexpr const char* kConnected = "Connection success for tool notification.json";
constexpr const char* kUnreadable = "Reading failed the notification.json file of tool from URL.";
constexpr const char* kToastPrefix = "Tool Notification: ";

constexpr const char* kProductName = "Veltrane Gearloft Launcher";
constexpr const char* kOperatingSystemWord = "windows";
#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kBitnessWord = "64 Bit";
#else
constexpr const char* kBitnessWord = "";
#endif

// The feature argument comes from the caller: encoded as one path segment it cannot point the
// request at another document or host.
std::string encodePathSegment(std::string_view text) {
    return percentEncode(text, isUrlUnreserved);
}

// A header value may not hold control characters other than tab: a line break in the feature
// argument would otherwise add header lines of its own.
bool isValidHeaderValue(std::string_view value) {
    for (const char ch : value) {
        // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and fail the test
        // below; as unsigned it is 195 and passes.
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7f) {
            return false;
        }
    }
    return true;
}

}  // namespace

Result<NotificationArguments> readNotificationArguments(const std::vector<std::string>& arguments) {
    NotificationArguments out;
    // The program path is not counted, and an empty list is handled apart because size() - 1 would
    // wrap around to a huge value.
    const std::size_t count = arguments.empty() ? 0 : arguments.size() - 1;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const bool last = i + 1 == arguments.size();
        if (equalsIgnoreCase(arguments[i], kFeatureIdOption)) {
            // The count is checked as well as the position: "program -featureid X" has a value
            // after the option but only two arguments, so it fails. The check for the last
            // position keeps the read of i + 1 inside the list.
            if (count < kFeatureIdMinimum || last) {
                return fail(kFeatureIdMissing);
            }
            // A repeated option overwrites the earlier value. When an option is absent its field
            // stays empty, which is not an error here.
            out.featureArgument = arguments[i + 1];
        } else if (equalsIgnoreCase(arguments[i], kGearloftVersionOption)) {
            if (count < kGearloftVersionMinimum || last) {
                return fail(kVersionMissing);
            }
            out.gearloftVersion = arguments[i + 1];
        }
    }
    return out;
}

std::string notificationDocumentUrl(std::string_view featureId) {
    // The fixed suffix is added after encoding, so the ID "tool" gives the path
    // /notification/tool.feature.feature.jar/notification.json.
    return std::string("https://") + build::kNotificationHost + "/notification/" +
           encodePathSegment(featureId) + ".feature.feature.jar/notification.json";
}

std::string notificationUserAgent(std::string_view gearloftVersion, std::string_view identifier,
                                  std::string_view featureId, std::string_view featureVersion) {
    // The order of the parts is the order in the header. On a 64-bit x86 build, version "2.1", no
    // identifier, feature "tool" and feature version "1.0" join to "Veltrane Gearloft
    // Launcher/2.1/64 Bit/windows/tool/1.0".
    const std::string_view parts[] = {kProductName,  gearloftVersion,      identifier,
                                      kBitnessWord,  kOperatingSystemWord, featureId,
                                      featureVersion};
    std::string joined;
    for (const auto part : parts) {
        // Skipping empty parts avoids doubled slashes, but it also means that a part's position
        // shifts when an earlier one is missing.
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += '/';
        }
        joined += part;
    }
    // Cleaning works on the joined text, so slashes that came inside a part are treated like the
    // separators.
    return cleanSlashPath(joined);
}

Result<ToolNotification> parseToolNotification(std::string_view body) {
    auto parsed = json::parse(body);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    if (auto status = json::expectObject(*parsed, "notification document"); !status) {
        return std::unexpected(status.error());
    }
    ToolNotification out;
    // A null document passes the object check and yields the defaults: nothing available, hence no
    // toast.
    if (parsed->is_null()) {
        return out;
    }
    if (auto status = json::readBool(*parsed, "available", out.Available); !status) {
        return std::unexpected(status.error());
    }
    if (auto status = json::readString(*parsed, "message", out.Message); !status) {
        return std::unexpected(status.error());
    }
    return out;
}

void checkToolNotification(const std::vector<std::string>& arguments, const HttpSend& send) {
    bool requested = false;
    // The option may stand anywhere after the program path. The other options are read only once
    // it is found, so an incomplete "-featureid" without it logs no error.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        requested = requested || equalsIgnoreCase(arguments[i], kNotificationOption);
    }
    if (!requested) {
        addLogInfo(kNotRequested, kLogInfo);
        return;
    }
    auto given = readNotificationArguments(arguments);
    if (!given) {
        addLogInfo(given.error().text, kLogError);
        return;
    }
    // One argument supplies both values: the ID goes into the URL and the User-Agent, the feature
    // version into the User-Agent alone.
    const auto [featureId, featureVersion] = getArgsDetails(given->featureArgument);
    std::string gearloftVersion = given->gearloftVersion;
    // A version given on the command line takes precedence; the lookup is only the fallback.
    if (gearloftVersion.empty()) {
        gearloftVersion = getGearloftVersion();
    }
    addLogInfo(kVersionSetPrefix + gearloftVersion + kVersionSetSuffix, kLogInfo);

    platform::HttpRequest request;
    request.method = "GET";
    request.url = notificationDocumentUrl(featureId);

    // With no identifier set, the empty text simply drops out of the User-Agent.
    const std::string identifier = platform::getEnv("VTN_GEARLOFT_UUID").value_or("");
    const std::string userAgent =
        notificationUserAgent(gearloftVersion, identifier, featureId, featureVersion);
    addLogInfo(kHeadersPrefix + userAgent, kLogError);
    // The whole header is tested before it is attached, so control characters from the version or
    // the identifier also end the check with no request sent.
    if (!isValidHeaderValue(userAgent)) {
        addLogInfo(kRequestFailed, kLogError);
        return;
    }
    request.headers.emplace_back("User-Agent", userAgent);

    auto response = send(request);
    if (!response) {
        addLogInfo(kRequestFailed, kLogError);
        return;
    }
    // The status only decides whether this line is logged. Whatever the status, the body is read
    // next, and an error page that is not JSON ends as an unreadable document.
    if (response->status == 200) {
        addLogInfo(kConnected, kLogInfo);
    }
    // A body that did not arrive whole is not read, even when its first part parses.
    auto notification = response->bodyError
                            ? Result<ToolNotification>(fail(response->bodyError->text))
                            : parseToolNotification(response->body);
    if (!notification) {
        addLogInfo(kUnreadable, kLogError);
        return;
    }
    // When nothing is available, the check ends without a toast or a further log line.
    if (notification->Available) {
        if (auto shown = showNotification(productName, kToastPrefix + notification->Message);
            !shown) {
            fatalStop(shown.error().text);
        }
    }
}

void toolNotificationCall(const std::vector<std::string>& arguments) {
    checkToolNotification(arguments, platform::httpRequest);
}

}  // namespace launcher
