/*
 * Pins down the identifier and the consent record that rest on it. The first tests take pure
 * functions, where a name built from account and time is hashed into a UUID and dates are printed
 * in UTC, and compare them with fixed texts. The later ones run the start-up step and the two
 * append calls against real files in a temporary folder. Those file tests go through the shared
 * locations() object and an environment variable, so the fixture must set both before any call
 * under test.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/json.h"
#include "identity/consent_record.h"
#include "identity/installation_id.h"
#include "platform/files.h"
#include "platform/user_env.h"
#include "skip_on_windows.h"
#include "storage/locations.h"
#include "temp_locations.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// Builds a UTC instant without touching the C library's zone settings. The last argument is the
// whole fraction in microseconds, so 8000 means 8 milliseconds and 7 prints as .000007.
sys_time<microseconds> utc(int y, unsigned mo, unsigned d, int h, int mi, int s, long us) {
    return sys_days{year{y} / mo / d} + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

// Formats must not depend on the machine's zone: run them in one east of UTC, where local time
// is already the next day just before midnight UTC.
class EastOfUtc : public ::testing::Test {
  protected:
    void SetUp() override {
        // An unset TZ is remembered as an empty string, the same as one set to nothing.
        saved_ = platform::getEnv("TZ").value_or("");
        // POSIX zone strings count hours west of Greenwich, so the minus sign puts this zone nine
        // hours ahead of UTC. The tzset() call has to follow, because the C library works from its
        // own copy of the zone until told to read TZ again.
        platform::setEnv("TZ", "JST-9");
        ::tzset();
    }
    void TearDown() override {
        platform::setEnv("TZ", saved_);
        ::tzset();
    }

  private:
    std::string saved_;
};

TEST(IdentifierUuid, VersionThreeInTheDnsNamespace) {
    struct Case {
        std::string name;
        std::string expected;
    };
    // The third group of each expected value starts with 3, the version, and the fourth with 8, 9,
    // a or b, the variant. Names are hashed as raw bytes: a backslash and the two-byte UTF-8
    // letter go in unchanged, so recoding the account name first would give another identifier.
    const Case cases[] = {
        {"www.example.com", "5df41881-3aed-3515-88a7-2f4a814cf09e"},
        {"python.org", "6fa459ea-ee8a-3ca4-894e-db77e160355e"},
        {"", "c87ee674-4ddc-3efe-a74e-dfe25da5d7b3"},
        {"admin20261231235959.999999", "ce0288a5-f727-391e-b8bd-86abd742f76b"},
        {"DOMAIN\\bob20260101000000.000000", "514f14b2-469b-3ea7-a9ec-d320dec75003"},
        {"j\xc3\xb6rg20261215130825.123456", "4db3505f-9734-3bb0-886b-5fa5e4a34dc2"},
    };
    for (const auto& c : cases) {
        const auto uuid = dnsNameUuidV3(c.name);
        // Stops the test here, because the next line dereferences the result.
        ASSERT_TRUE(uuid.has_value()) << c.name;
        EXPECT_EQ(*uuid, c.expected) << c.name;
    }
}

TEST_F(EastOfUtc, IdentifierNameIsAccountThenUtcTimeToTheMicrosecond) {
    struct Case {
        std::string account;
        system_clock::time_point when;
        std::string expected;
    };
    // An empty account is replaced by "admin". The fraction is padded to six digits, so 7
    // microseconds become .000007, and a zero fraction is still written out. With local time, the
    // second case would read 20270101085959 instead of 20261231235959.
    const Case cases[] = {
        {"alice", utc(2026, 12, 15, 13, 8, 25, 123456), "alice20261215130825.123456"},
        {"", utc(2026, 12, 31, 23, 59, 59, 999999), "admin20261231235959.999999"},
        {"DOMAIN\\bob", utc(2026, 1, 2, 3, 4, 5, 7), "DOMAIN\\bob20260102030405.000007"},
        {"x", utc(2027, 1, 1, 0, 0, 0, 0), "x20270101000000.000000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(uuidName(c.account, c.when), c.expected);
    }
    // Fractions below a microsecond are cut, not rounded.
    EXPECT_EQ(uuidName("a", utc(2026, 1, 1, 0, 0, 0, 5) + nanoseconds{999}),
              "a20260101000000.000005");
}

TEST_F(EastOfUtc, ConsentDatesAreUtcWithMilliseconds) {
    struct Case {
        system_clock::time_point when;
        std::string expected;
    };
    // Microseconds are cut to three digits: 999999 gives .999, where rounding would carry into the
    // next year, and 8000 gives .008. The last case is exactly midnight of 2 July in the fixture's
    // zone, so a local date would be off by one day.
    const Case cases[] = {
        {utc(2026, 12, 31, 23, 59, 59, 999999), "2026-12-31 23:59:59.999"},
        {utc(2026, 3, 4, 5, 6, 7, 8000), "2026-03-04 05:06:07.008"},
        {utc(2026, 7, 1, 15, 0, 0, 0), "2026-07-01 15:00:00.000"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(privacyPolicyDate(c.when), c.expected);
    }
}

TEST(ConsentRecordParse, AcceptsBothLayoutsAndAnyLetterCase) {
    struct Case {
        std::string text;
        std::vector<std::string> statuses;  // empty with ok=false: must fail
        bool ok;
    };
    // Unknown members are ignored and absent ones tolerated, as the second entry of the compact
    // layout shows. Both "[]" and "null" are valid records without entries. A lone object, an
    // element that is not an object, a status that is not a string and text after the array each
    // fail the whole parse, not just one entry.
    const Case cases[] = {
        {"[\n {\n  \"status\": \"Approved\",\n  \"installerIdentifierId\": \"u\",\n"
         "  \"payload\": \"p\",\n  \"date\": \"d\"\n }\n]",
         {"Approved"},
         true},
        {R"([{"status":"Approved","installerIdentifierId":"","payload":"","date":""},)"
         R"({"STATUS":"Declined","extra":1}])",
         {"Approved", "Declined"},
         true},
        {"[]", {}, true},
        {"null", {}, true},
        {"", {}, false},
        {"not json", {}, false},
        {R"({"status":"Approved"})", {}, false},
        {"[1]", {}, false},
        {R"([{"status":5}])", {}, false},
        {R"([{"status":"Approved"}] trailing)", {}, false},
    };
    for (const auto& c : cases) {
        const auto parsed = parsePrivacyPolicies(c.text);
        ASSERT_EQ(parsed.has_value(), c.ok) << c.text;
        if (!c.ok) {
            continue;
        }
        std::vector<std::string> statuses;
        for (const auto& entry : *parsed) {
            statuses.push_back(entry.Status);
        }
        EXPECT_EQ(statuses, c.statuses) << c.text;
    }
}

// Actions run inside open() or runWhenOpen() itself: the vector is checked right after each call,
// with no waiting. Waiting actions run in the order they were handed in.
TEST(ConsentRecordGate, KeepsActionsUntilOpenThenRunsAtOnce) {
    ConsentRecordGate gate;
    std::vector<int> ran;
    gate.runWhenOpen([&] { ran.push_back(1); });
    gate.runWhenOpen([&] { ran.push_back(2); });
    EXPECT_TRUE(ran.empty());
    gate.open();
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));
    gate.runWhenOpen([&] { ran.push_back(3); });
    EXPECT_EQ(ran, (std::vector<int>{1, 2, 3}));
}

// The consent record in a folder of its own, with the identifier variable under the test's
// control.
class ConsentRecordFile : public ::testing::Test {
  protected:
    void SetUp() override {
        // The folder for the record is deliberately not created here, so the first-start test also
        // shows that start-up makes it. The resources and log folders do exist.
        fs::create_directories(root_ / "resources");
        // A reference, so these assignments redirect the paths that the code under test reads.
        // They must be in place before any consent call.
        Locations& where = locations();
        where.resourcesFolderPath = (root_ / "resources").string() + "/";
        where.privacyPolicyFolder = (root_ / "appdata" / "Launcher-Service").string();
        where.privacyPolicyFile =
            (root_ / "appdata" / "Launcher-Service" / "PrivacyPolicy.json").string();
        where.serviceLogFolder = (root_ / "log").string();
        where.serviceLogFile = (root_ / "log" / "launcher-service.log").string();
        fs::create_directories(root_ / "log");
        savedId_ = platform::getEnv("VTN_GEARLOFT_UUID").value_or("");
    }
    void TearDown() override { platform::setEnv("VTN_GEARLOFT_UUID", savedId_); }
    // A missing or unreadable file reads as empty text, so a lost record shows up as a failed
    // comparison.
    std::string record() const { return readWholeFile(locations().privacyPolicyFile).value_or(""); }
    json::Parsed entries() const { return json::parse(record()).value_or(json::Parsed()); }

  private:
    testing::TempLocations temp_{"identity-test"};

  protected:
    // Must stay below temp_: members are initialised in declaration order, and this one asks temp_
    // for its folder.
    const fs::path root_ = temp_.root();

  private:
    std::string savedId_;
};

TEST_F(ConsentRecordFile, CreatedIndentedThenAppendsRewriteCompactly) {
    SKIP_ON_WINDOWS(testing::kPosixModes);
    platform::setEnv("VTN_GEARLOFT_UUID", "11111111-1111-3111-8111-111111111111");
    privacyPolicyOperation();

    const std::string created = record();
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test. The expected text stops at the opening quote of the date, since the time of the run
    // varies.
    EXPECT_EQ(created.rfind("[\n {\n  \"status\": \"Approved\",\n  \"installerIdentifierId\": "
                            "\"11111111-1111-3111-8111-111111111111\",\n  \"payload\": \"Usage "
                            "data collection flag is true for the gearloft version: 2.2.1\",\n"
                            "  \"date\": \"",
                            0),
              0U)
        << created;
    EXPECT_NE(created.back(), '\n');
    // A lambda, so that the permissions are read from disk again at each use; the mask drops bits
    // that are not permissions.
    const auto mode = [] {
        return fs::status(locations().privacyPolicyFile).permissions() & fs::perms::mask;
    };
    const auto ownerWriteOthersRead = fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::others_read;
    EXPECT_EQ(mode(), ownerWriteOthersRead);

    // A second start leaves an existing record alone.
    privacyPolicyOperation();
    EXPECT_EQ(record(), created);

    ASSERT_TRUE(appendPrivacyPolicyAcceptance("22222222-2222-3222-8222-222222222222"));
    ASSERT_TRUE(appendPrivacyPolicyDecline());
    const std::string text = record();
    // Text that equals its own compact form has no indentation left, so the append rewrote the
    // first, indented entry as well.
    EXPECT_EQ(json::compact(json::Value::parse(text)), text) << "not compact: " << text;
    const auto all = entries();
    // One entry from start-up, one acceptance and one decline, in that order.
    ASSERT_EQ(all.size(), 3U);
    EXPECT_NE(text.find(R"(,{"status":"Approved","installerIdentifierId":"22222222-2222-3222-)"
                        R"(8222-222222222222","payload":"Usage data collection flag is true for )"
                        R"(the gearloft version: 2.2.1","date":")"),
              std::string::npos)
        << text;
    // A decline stores an empty identifier even though the environment variable holds one at this
    // point.
    EXPECT_NE(text.find(R"(,{"status":"Declined","installerIdentifierId":"","payload":"Usage data )"
                        R"(collection flag is false for the gearloft version: 2.2.1","date":")"),
              std::string::npos)
        << text;
    // 23 characters is the length of a date such as 2026-12-31 23:59:59.999: ten for the day, one
    // space, twelve for the time.
    EXPECT_EQ(all[2]["date"].get<std::string>().size(), 23U);
    EXPECT_EQ(mode(), ownerWriteOthersRead);
}

TEST_F(ConsentRecordFile, AnUnusableRecordIsNeverRewritten) {
    struct Case {
        std::string name;
        std::string content;  // empty: a folder stands where the file belongs
    };
    const Case cases[] = {
        {"not json", "[{\"status\":\"Approved\""},
        {"an object", R"({"status":"Approved"})"},
        {"a folder", ""},
    };
    for (const auto& c : cases) {
        // Clears what the previous case left, since a folder and a file cannot share the record's
        // path.
        fs::remove_all(locations().privacyPolicyFolder);
        fs::create_directories(locations().privacyPolicyFolder);
        if (c.content.empty()) {
            fs::create_directories(locations().privacyPolicyFile);
        } else {
            std::ofstream(locations().privacyPolicyFile) << c.content;
        }
        // Start-up cannot repair it either: the folder cannot be replaced by a file.
        privacyPolicyOperation();
        const auto accepted = appendPrivacyPolicyAcceptance("id");
        const auto declined = appendPrivacyPolicyDecline();
        // Both must have failed before error() may be read below.
        ASSERT_FALSE(accepted) << c.name;
        ASSERT_FALSE(declined) << c.name;
        // Callers get the same short text whatever went wrong; the log tells the causes apart.
        EXPECT_EQ(accepted.error().text, "status: error");
        EXPECT_EQ(declined.error().text, "status: error");
        if (c.content.empty()) {
            EXPECT_TRUE(fs::is_directory(locations().privacyPolicyFile)) << c.name;
        } else {
            EXPECT_EQ(record(), c.content) << c.name;
        }
    }
    // The log is not cleared between cases, so one search after the loop covers them all. The
    // closing quote in the second pattern keeps it from matching the longer first message.
    const std::string log = readWholeFile(locations().serviceLogFile).value_or("");
    EXPECT_NE(
        log.find(R"("level":"error","msg":"Error: Read Privacy Policy JSON file to json object.")"),
        std::string::npos);
    EXPECT_NE(log.find(R"("level":"error","msg":"Error: Read Privacy Policy JSON file.")"),
              std::string::npos);
}

}  // namespace
}  // namespace launcher
