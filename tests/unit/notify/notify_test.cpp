/*
 * Covers the check for a tool's notification from command line to log. The first tests take its
 * stages one by one: reading options, building the document address and the user agent, cleaning
 * paths and decoding the reply. The fixture then runs the whole check with a sender that records
 * requests and returns a prepared reply, so nothing goes over the network. Outcomes are read from
 * the log file and from the number of requests, because run() gets no result back.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/text.h"
#include "notify/tool_notification.h"
#include "platform/files.h"
#include "platform/user_env.h"
#include "storage/locations.h"
#include "temp_locations.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

TEST(NotificationArguments, OptionValuesAndMinimumCounts) {
    const std::string featureMissing =
        "Insufficient command line argument parameter passed for tool feature ID.";
    const std::string versionMissing = "Gearloft version not passed in command line argument";
    struct Case {
        std::vector<std::string> args;  // after the program path
        std::string feature, version, error;
    };
    // Option names ignore case and the last repeat wins. Besides a value after the option, a
    // minimum number of arguments counts: "-featureid a" fails with two but passes once
    // -notification makes three. Likewise "-notification -gearloftversion 2.0 x" fails with four
    // although the value is there, while the last case passes with five.
    const Case cases[] = {
        {{"-notification", "-featureid", "com.vtn.alpha:1.4.0", "-gearloftversion", "2.3.0"},
         "com.vtn.alpha:1.4.0",
         "2.3.0",
         ""},
        {{"-NOTIFICATION", "-FeatureId", "a"}, "a", "", ""},
        {{"-notification"}, "", "", ""},
        {{"-notification", "-featureid"}, "", "", featureMissing},
        {{"-featureid", "a"}, "", "", featureMissing},
        {{"-notification", "x", "-featureid"}, "", "", featureMissing},
        {{"-notification", "-featureid", "a", "-gearloftversion"}, "", "", versionMissing},
        {{"-notification", "-gearloftversion", "2.0", "x"}, "", "", versionMissing},
        {{"-notification", "-featureid", "a", "x", "-gearloftversion"}, "", "", versionMissing},
        {{"-notification", "-featureid", "a", "-featureid", "b"}, "b", "", ""},
        {{"-notification", "-gearloftversion", "1", "-gearloftversion", "2"}, "", "2", ""},
    };
    for (const auto& c : cases) {
        // The reader expects the program path in front, and it counts towards the minimum.
        std::vector<std::string> args{"launcher-service"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto read = readNotificationArguments(args);
        // An empty error text in the table means that reading must succeed.
        if (!c.error.empty()) {
            ASSERT_FALSE(read.has_value()) << ::testing::PrintToString(c.args);
            EXPECT_EQ(read.error().text, c.error);
            continue;
        }
        ASSERT_TRUE(read.has_value()) << ::testing::PrintToString(c.args);
        // The id and version are still joined by a colon here; the full check below shows them
        // taken apart.
        EXPECT_EQ(read->featureArgument, c.feature);
        EXPECT_EQ(read->gearloftVersion, c.version);
    }
}

TEST(NotificationRequest, DocumentAddressKeepsTheFeatureIdInOneSegment) {
    struct Case {
        std::string featureId, url;
    };
    const std::string base = "https://notifications.veltrane.example/notification/";
    const std::string tail = ".feature.feature.jar/notification.json";
    // Letters, digits and the characters - . _ ~ stay, while other bytes become % and two capital
    // hex digits, so a two-byte letter gives %C3%A9. Encoding the slash keeps "../../admin" a
    // single segment that cannot climb the path. The ending is added even to an id that already
    // has it.
    const Case cases[] = {
        {"com.vtn.alpha", base + "com.vtn.alpha" + tail},
        {"com.vtn.x.feature.feature.jar", base + "com.vtn.x.feature.feature.jar" + tail},
        {"", base + tail},
        {"../../admin", base + "..%2F..%2Fadmin" + tail},
        {"a?b#c d", base + "a%3Fb%23c%20d" + tail},
        {"x@evil.example/", base + "x%40evil.example%2F" + tail},
        {"\xc3\xa9~_-", base + "%C3%A9~_-" + tail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notificationDocumentUrl(c.featureId), c.url);
    }
}

TEST(NotificationRequest, UserAgentIsTheNonEmptyPartsAsACleanSlashPath) {
    struct Case {
        std::string version, identifier, featureId, featureVersion, expected;
    };
    // Empty parts are dropped first, then the joined path is cleaned, so dots inside a part act on
    // its neighbours. With "a//b" and "./1" the end becomes a/b/1. A feature id of ".." removes
    // the "windows" before it, and "a/" followed by ".." cancels itself out.
    const Case cases[] = {
        {"2.3.0", "5df41881-3aed-3515-88a7-2f4a814cf09e", "com.vtn.alpha", "1.4.0",
         "Veltrane Gearloft Launcher/2.3.0/5df41881-3aed-3515-88a7-2f4a814cf09e/64 Bit/windows/"
         "com.vtn.alpha/1.4.0"},
        {"2.3.0", "", "com.vtn.alpha", "1.4.0",
         "Veltrane Gearloft Launcher/2.3.0/64 Bit/windows/com.vtn.alpha/1.4.0"},
        {"2.2.1", "", "", "", "Veltrane Gearloft Launcher/2.2.1/64 Bit/windows"},
        {"2.3.0", "u", "a//b", "./1", "Veltrane Gearloft Launcher/2.3.0/u/64 Bit/windows/a/b/1"},
        {"2.3.0", "u", "..", "", "Veltrane Gearloft Launcher/2.3.0/u/64 Bit"},
        {"2.3.0", "u", "a/", "..", "Veltrane Gearloft Launcher/2.3.0/u/64 Bit/windows"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(notificationUserAgent(c.version, c.identifier, c.featureId, c.featureVersion),
                  c.expected);
    }
}

TEST(NotificationRequest, SlashPathCleaning) {
    struct Case {
        std::string input, expected;
    };
    // A ".." removes the segment before it. In "a/../../b" the first one takes away "a" and the
    // second finds nothing, so it stays in a relative path but is dropped right after the root. An
    // empty result becomes ".", and a trailing slash goes unless it is the root itself.
    const Case cases[] = {
        {"", "."},
        {"a//b///c", "a/b/c"},
        {"./a/./b/.", "a/b"},
        {"a/b/../c", "a/c"},
        {"a/../../b", "../b"},
        {"../..", "../.."},
        {"/../a", "/a"},
        {"/", "/"},
        {"a/b/", "a/b"},
        {"a/..", "."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cleanSlashPath(c.input), c.expected) << c.input;
    }
}

TEST(NotificationDocument, ReadingRules) {
    struct Case {
        std::string body;
        bool ok;
        bool available;
        std::string message;
    };
    // Absent members take defaults, so "{}" and "null" both mean nothing is available. A member of
    // the wrong type fails the whole document. The message is kept even when available is false,
    // so callers have to look at the flag.
    const Case cases[] = {
        {R"({"available":true,"message":"New release"})", true, true, "New release"},
        {R"({"AVAILABLE":true,"Message":"x","other":[1]})", true, true, "x"},
        {R"({"available":false,"message":"hidden"})", true, false, "hidden"},
        {R"({"available":true})", true, true, ""},
        {R"({})", true, false, ""},
        {"null", true, false, ""},
        {"<html>404 Not Found</html>", false, false, ""},
        {"", false, false, ""},
        {"[true]", false, false, ""},
        {R"({"available":"yes"})", false, false, ""},
        {R"({"available":true,"message":7})", false, false, ""},
    };
    for (const auto& c : cases) {
        const auto read = parseToolNotification(c.body);
        ASSERT_EQ(read.has_value(), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(read->Available, c.available) << c.body;
            EXPECT_EQ(read->Message, c.message) << c.body;
        }
    }
}

// The whole check with a recording sender, its log in a folder of its own.
class NotificationCheck : public ::testing::Test {
  protected:
    // Sends the log and the desktop journal into the temporary folder. The identifier is fixed
    // because it appears in the expected user agent. The old values are saved before being
    // overwritten, for TearDown to put back.
    void SetUp() override {
        locations().serviceLogFolder = root_.string();
        locations().serviceLogFile = (root_ / "launcher-service.log").string();
        savedId_ = platform::getEnv("VTN_GEARLOFT_UUID").value_or("");
        savedJournal_ = platform::getEnv("LAUNCHER_SERVICE_DESKTOP_LOG").value_or("");
        platform::setEnv("LAUNCHER_SERVICE_DESKTOP_LOG", (root_ / "desktop.jsonl").string());
        platform::setEnv("VTN_GEARLOFT_UUID", "5df41881-3aed-3515-88a7-2f4a814cf09e");
    }
    void TearDown() override {
        platform::setEnv("VTN_GEARLOFT_UUID", savedId_);
        platform::setEnv("LAUNCHER_SERVICE_DESKTOP_LOG", savedJournal_);
    }
    // The sender captures the parameters by reference, which holds only while this call lasts.
    void run(std::vector<std::string> args, Result<platform::HttpResponse> reply) {
        args.insert(args.begin(), "launcher-service");
        checkToolNotification(args, [&](const platform::HttpRequest& request) {
            requests_.push_back(request);
            return reply;
        });
    }
    // Looks for level and message as neighbouring fields, up to the closing quote, so a longer
    // message does not match. The message is compared as it stands in the JSON, so it must not
    // contain characters that get escaped there. Without a log file the answer is false.
    bool logged(const std::string& level, const std::string& message) const {
        const std::string log = readWholeFile(locations().serviceLogFile).value_or("");
        return log.find("\"level\":\"" + level + "\",\"msg\":\"" + message + "\"") !=
               std::string::npos;
    }

  private:
    testing::TempLocations temp_{"notify-test"};

  protected:
    // Declared after temp_, because its initial value comes from there.
    const fs::path root_ = temp_.root();
    std::vector<platform::HttpRequest> requests_;

  private:
    std::string savedId_;
    std::string savedJournal_;
};

platform::HttpResponse reply(int status, std::string body) {
    platform::HttpResponse out;
    out.status = status;
    out.body = std::move(body);
    return out;
}

// A reply whose body stopped early although what arrived parses.
platform::HttpResponse cutOff(std::string body) {
    // Status 200 and parsable JSON are kept on purpose, so that bodyError is the sole sign of
    // trouble.
    platform::HttpResponse out = reply(200, std::move(body));
    out.bodyError = Error{"connection closed before the whole body arrived"};
    return out;
}

TEST_F(NotificationCheck, SendsOneGetWithTheInstallationInItsUserAgent) {
    // The joined argument is split at the colon: the id goes into the address, and both id and
    // version end up in the user agent.
    run({"-notification", "-featureid", "com.vtn.alpha:1.4.0", "-gearloftversion", "2.3.0"},
        reply(200, R"({"available":false})"));
    ASSERT_EQ(requests_.size(), 1U);
    const auto& request = requests_[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.url,
              "https://notifications.veltrane.example/notification/"
              "com.vtn.alpha.feature.feature.jar/notification.json");
    EXPECT_TRUE(request.body.empty());
    const std::string agent =
        "Veltrane Gearloft Launcher/2.3.0/5df41881-3aed-3515-88a7-2f4a814cf09e/64 Bit/windows/"
        "com.vtn.alpha/1.4.0";
    // Exactly one header, so any added by the check itself would be noticed.
    ASSERT_EQ(request.headers.size(), 1U);
    EXPECT_EQ(request.headers[0].first, "User-Agent");
    EXPECT_EQ(request.headers[0].second, agent);
    EXPECT_TRUE(logged("info", "VMH Launcher Version set as: 2.3.0 for tool notification"));
    // Written at error level on a successful run too, so an error line in this log does not by
    // itself mean failure.
    EXPECT_TRUE(logged("error", "The headers passed to notification: " + agent));
    EXPECT_TRUE(logged("info", "Connection success for tool notification.json"));
}

TEST_F(NotificationCheck, EndsQuietlyOnEveryFailure) {
    struct Case {
        std::vector<std::string> args;
        Result<platform::HttpResponse> reply;
        std::size_t requests;
        std::string level, message;
    };
    // The request count shows how far the check got: 0 when it ended before the sender was called,
    // 1 when it failed on the reply. Without -notification it stops at info level, before the
    // missing-value rule that the argument reader applies to the same input. The last two ids hold
    // control characters; they end in the same message as a refused connection, but without a
    // request.
    const std::vector<Case> cases = {
        {{"-featureid", "a"}, reply(200, "{}"), 0, "info", "Tool notification parameter not found"},
        {{"-notification", "-featureid"},
         reply(200, "{}"),
         0,
         "error",
         "Insufficient command line argument parameter passed for tool feature ID."},
        {{"-notification", "-featureid", "a", "-gearloftversion"},
         reply(200, "{}"),
         0,
         "error",
         "Gearloft version not passed in command line argument"},
        {{"-notification", "-featureid", "a"},
         fail("connection refused"),
         1,
         "error",
         "Request to get notification.json file for tool failed."},
        {{"-notification", "-featureid", "a"},
         reply(404, "<html>Not Found</html>"),
         1,
         "error",
         "Reading failed the notification.json file of tool from URL."},
        {{"-notification", "-featureid", "a"},
         cutOff(R"({"available":true})"),
         1,
         "error",
         "Reading failed the notification.json file of tool from URL."},
        {{"-notification", "-featureid", "a\r\nX-Injected: 1"},
         reply(200, "{}"),
         0,
         "error",
         "Request to get notification.json file for tool failed."},
        {{"-notification", "-featureid", "a\x7f"},
         reply(200, "{}"),
         0,
         "error",
         "Request to get notification.json file for tool failed."},
    };
    for (const auto& c : cases) {
        // One fixture serves the whole loop, so requests and log are cleared; otherwise a message
        // from an earlier case could satisfy a later one. Removing a log that does not exist yet
        // is no error.
        requests_.clear();
        fs::remove(locations().serviceLogFile);
        run(c.args, c.reply);
        EXPECT_EQ(requests_.size(), c.requests) << ::testing::PrintToString(c.args);
        EXPECT_TRUE(logged(c.level, c.message)) << ::testing::PrintToString(c.args);
        // The journal is not removed between cases, so one written by any case also fails those
        // after it.
        EXPECT_FALSE(fs::exists(root_ / "desktop.jsonl")) << "no toast may be shown";
    }
}

}  // namespace
}  // namespace launcher
