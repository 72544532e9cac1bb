/*
 * Checks how the launcher's configuration is created, rewritten and read, using real files in a
 * temporary folder. The fixture points two shared paths into that folder, one under resources and
 * one at a fixed path, and sets the values that a new file receives apart from its port. Tests
 * then place files or obstacles at those paths, call the reader or writer, and compare the outcome
 * with the bytes on disk. The paths and settings are shared state, so SetUp must run before the
 * code under test is called.
 */
#include "storage/launcher_conf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "platform/files.h"
#include "skip_on_windows.h"
#include "storage/locations.h"
#include "temp_locations.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

// Compared byte for byte: one space of indent, every value a quoted string, and no newline after
// the closing brace. The values are those from SetUp plus port 60003, so a change in either place
// must be made here too.
constexpr const char* kWritten =
    "{\n \"launcherPort\": \"60003\",\n \"privacyPolicySentInterval\": \"24h\",\n"
    " \"retrySentPrivacyPolicyDataInterval\": \"5m\",\n \"allowedZipFileSize\": \"102400\"\n}";

class LauncherConfFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        locations().launcherConfFile = (root_ / "resources" / "launcher.conf").string();
        locations().defaultLauncherConfFile = (root_ / "C" / "V" / "launcher.conf").string();
        // The port is left empty because getLauncherConf receives it as an argument; the other
        // three values appear in kWritten in this order.
        keepConfSettings({"", "24h", "5m", "102400"});
    }
    static void write(const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    testing::TempLocations temp_{"conf-test"};
    // Initialised from temp_, so it has to be declared after it.
    const fs::path root_ = temp_.root();
};

TEST_F(LauncherConfFiles, FirstStartCreatesBothFilesInTheExactLayout) {
    ::testing::internal::CaptureStdout();
    const auto conf = getLauncherConf("60003");
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->LauncherPort, "60003");
    EXPECT_EQ(conf->AllowedZipFileSize, "102400");
    EXPECT_EQ(readWholeFile(locations().launcherConfFile).value(), kWritten);
    EXPECT_EQ(readWholeFile(locations().defaultLauncherConfFile).value(), kWritten);
    // Only the two files: nothing temporary is left beside them.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "resources"), {}), 1);
}

TEST_F(LauncherConfFiles, NewFilesGetTheirModeLessTheUmaskAndRewritesKeepIt) {
    SKIP_ON_WINDOWS(testing::kPosixModes);
    // umask can only be read by setting it, so it is set to 0 and put back at once.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ASSERT_TRUE(getLauncherConf("60003"));
    const auto mode = [](const std::string& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        // Drops the file type bits of st_mode, leaving the permissions to compare.
        return info.st_mode & 07777;
    };
    EXPECT_EQ(mode(locations().launcherConfFile), 0666u & ~mask);
    ::chmod(locations().launcherConfFile.c_str(), 0600);
    ASSERT_TRUE(writeLauncherConfFile("60004", locations().launcherConfFile));
    EXPECT_EQ(mode(locations().launcherConfFile), 0600u);
    EXPECT_NE(readWholeFile(locations().launcherConfFile).value().find("60004"), std::string::npos);
}

TEST_F(LauncherConfFiles, TheFixedPathFileCounts) {
    // Keys match whatever their case, unknown keys are ignored, and a key that is absent gives an
    // empty string rather than the default.
    write(locations().defaultLauncherConfFile,
          R"({"LAUNCHERPORT":"60042","privacypolicysentinterval":"1h","unknown":[1]})");
    const auto conf = getLauncherConf("60003");
    ASSERT_TRUE(conf);
    EXPECT_EQ(conf->LauncherPort, "60042");
    EXPECT_EQ(conf->PrivacyPolicySentInterval, "1h");
    EXPECT_EQ(conf->RetrySentPrivacyPolicyDataInterval, "");
    // The resources file is still created from the caller's port and the defaults, while the
    // returned values come from the fixed-path file.
    EXPECT_EQ(readWholeFile(locations().launcherConfFile).value(), kWritten);
}

TEST_F(LauncherConfFiles, DecodingRules) {
    // An absent key, a null value or a null document leaves the port empty and still succeeds.
    // Numbers in place of strings, an array, empty text and anything after the closing brace make
    // the whole read fail.
    const struct {
        std::string text;
        bool ok;
        std::string port;
    } cases[] = {
        {R"({"launcherPort":"1"})", true, "1"},
        {R"({"launcherPort":null})", true, ""},
        {R"({})", true, ""},
        {"null", true, ""},
        {R"({"launcherPort":60000})", false, ""},
        {R"({"allowedZipFileSize":102400})", false, ""},
        {R"(["60000"])", false, ""},
        {"not json", false, ""},
        {"", false, ""},
        {R"({"launcherPort":"1"} trailing)", false, ""},
    };
    const std::string path = (root_ / "x.conf").string();
    for (const auto& c : cases) {
        write(path, c.text);
        const auto conf = readLauncherConfFile(path);
        ASSERT_EQ(conf.has_value(), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(conf->LauncherPort, c.port) << c.text;
        }
    }
}

TEST_F(LauncherConfFiles, DamagedResourcesFileFailsAndStaysAsItWas) {
    // A valid file at the fixed path does not make up for this one: the call fails and the damaged
    // text is not overwritten.
    write(locations().launcherConfFile, "not json");
    write(locations().defaultLauncherConfFile, kWritten);
    EXPECT_FALSE(getLauncherConf("60000"));
    EXPECT_EQ(readWholeFile(locations().launcherConfFile).value(), "not json");
}

TEST_F(LauncherConfFiles, FolderThatCannotBeCreatedFails) {
    // A plain file named C makes it impossible to create C/V, yet the resources file is still
    // written although the call fails.
    write((root_ / "C").string(), "a file where a folder belongs");
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(getLauncherConf("60000"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(fs::exists(locations().launcherConfFile));
}

TEST_F(LauncherConfFiles, OpenFailurePrintsItsText) {
    fs::create_directories(locations().launcherConfFile);  // a folder in the file's place
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(readLauncherConfFile(locations().launcherConfFile));
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Only the start is compared, since the reason after the colon is the system's own wording.
    EXPECT_TRUE(out.starts_with("open " + locations().launcherConfFile + ": ")) << out;
}

}  // namespace
}  // namespace launcher
