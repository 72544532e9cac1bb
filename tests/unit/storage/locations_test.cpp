/*
 * Checks how paths are joined and how the program's folders and version are derived from
 * environment variables and the registry. The fixture replaces the registry with a text file and
 * sets the folder variables, so a test writes the registry text first and then calls the code that
 * reads it. Expected results cover which hive answers, how values are parsed, and what is used
 * when nothing is recorded. The variables belong to the whole process, so TearDown puts them back
 * for later tests.
 */
#include "storage/locations.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "skip_on_windows.h"
#include "temp_locations.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

TEST(PathRule, JoinsAndNormalisesWithTheTargetSeparator) {
    SKIP_ON_WINDOWS("expects paths joined with '/', the Linux separator");
    // Both kinds of slash separate, and empty pieces, repeated slashes and "." vanish. A ".."
    // removes the folder before it: "/a/./b/../c" becomes "/a/c". At the root it is dropped, so
    // "/.." and "x" give "/x", but a relative path keeps what it cannot resolve, so "a", "..",
    // "..", "b" gives "../b".
    const struct {
        std::vector<std::string> pieces;
        std::string expected;
    } cases[] = {
        {{"/home/u", R"(\AppData\local\Veltrane_Technologies_AG\Launcher-Service\resources)"},
         "/home/u/AppData/local/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {{"", R"(\Veltrane_Technologies_AG\Launcher-Service\resources)"},
         "/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {{"/a/", "", "b"}, "/a/b"},
        {{"a//b\\\\c", "d/"}, "a/b/c/d"},
        {{"/a/./b/../c", "."}, "/a/c"},
        {{"/..", "x"}, "/x"},
        {{"a", "..", "..", "b"}, "../b"},
        {{"C:", "Users", "me"}, "C:/Users/me"},
        {{"", ""}, ""},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& p : c.pieces) {
            shown += "[" + p + "]";
        }
        std::string joined;
        // The length of a braced list is fixed at compile time, so each number of pieces needs its
        // own call. A new row with another number needs a new case here, or joined stays empty.
        switch (c.pieces.size()) {
            case 2:
                joined = joinPath({c.pieces[0], c.pieces[1]});
                break;
            case 3:
                joined = joinPath({c.pieces[0], c.pieces[1], c.pieces[2]});
                break;
            case 4:
                joined = joinPath({c.pieces[0], c.pieces[1], c.pieces[2], c.pieces[3]});
                break;
        }
        EXPECT_EQ(joined, c.expected) << shown;
    }
}

// Runs with its own registry file and folder variables; restores the environment afterwards.
class RegistryAndLocations : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_ON_WINDOWS("reads the registry export file that stands in for the registry on Linux");
        for (const char* name : {"LAUNCHER_SERVICE_REGISTRY", "USERPROFILE", "ALLUSERSPROFILE",
                                 "LOCALAPPDATA", "HOMEDRIVE", "HOMEPATH"}) {
            // A variable that was not set is remembered as nullopt, so that TearDown removes it
            // again instead of leaving it set to an empty string.
            const char* value = ::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
        ::setenv("LAUNCHER_SERVICE_REGISTRY", (root_ / "reg.reg").c_str(), 1);
        ::setenv("USERPROFILE", "/U", 1);
        ::setenv("ALLUSERSPROFILE", "/P", 1);
        ::setenv("LOCALAPPDATA", "/U/AppData/Local", 1);
        ::unsetenv("HOMEDRIVE");
        ::unsetenv("HOMEPATH");
    }
    void TearDown() override {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }
    // Replaces the whole registry file on each call, so nothing from an earlier case remains. With
    // utf16 set, the text is written in the two-byte form.
    void writeRegistry(const std::string& text, bool utf16 = false) {
        std::ofstream out(root_ / "reg.reg", std::ios::binary);
        if (!utf16) {
            out << text;
            return;
        }
        // The byte order mark for little-endian UTF-16; each ASCII character then becomes its own
        // byte followed by a zero byte.
        out << "\xFF\xFE";
        for (unsigned char c : text) {  // the texts here are ASCII
            out << c << '\0';
        }
    }

    testing::TempLocations temp_{"locations-test"};
    // Depends on temp_ and must stay declared after it.
    const fs::path root_ = temp_.root();
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Holds no hive name, because serviceRecord puts the hive in front of it.
constexpr const char* kServiceKey =
    R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{C83B6D27-0E4A-4A91-8D5F-62A0B7C4E319}_is1)";

// Builds a complete export with one key and one value line, using CRLF line ends. The value line
// is inserted as it is, so callers write the quotes and doubled backslashes themselves.
std::string serviceRecord(const std::string& hive, const std::string& valueLine) {
    return "Windows Registry Editor Version 5.00\r\n\r\n[" + hive + "\\" + kServiceKey + "]\r\n" +
           valueLine + "\r\n";
}

TEST_F(RegistryAndLocations, ResourcesFolderFollowsTheRecordedInstallLocation) {
    const struct {
        std::string registry;
        bool utf16;
        std::string resources;
    } cases[] = {
        {serviceRecord("HKEY_CURRENT_USER",
                       R"("InstallLocation"="C:\\Users\\me\\AppData\\Local\\Programs\\LS\\")"),
         false, "/U/AppData/local/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {serviceRecord("HKEY_LOCAL_MACHINE", R"("installlocation"="C:\\Users\\x")"), true,
         "/U/AppData/local/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {serviceRecord("HKEY_CURRENT_USER", R"("InstallLocation"="C:\\users\\lower")"), false,
         "/P/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {serviceRecord("HKEY_CURRENT_USER", R"("InstallLocation"=dword:00000001)"), false,
         "/P/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {"", false, "/P/Veltrane_Technologies_AG/Launcher-Service/resources"},
        {"\x01\x02 not a registry [[[", false,
         "/P/Veltrane_Technologies_AG/Launcher-Service/resources"},
    };
    for (const auto& c : cases) {
        writeRegistry(c.registry, c.utf16);
        // Reads the registry file just written and fills the shared locations again, so it has to
        // run once per case.
        setDefaults();
        EXPECT_EQ(locations().resourcesFolderPath, c.resources) << c.registry;
        // The two Gearloft folders are the same in every case, as they do not depend on the
        // recorded location. Note the spelling "Local" here against "local" in the resources path.
        EXPECT_EQ(locations().gearloftUserFolder,
                  "/U/AppData/Local/Veltrane_Technologies_AG/Veltrane-Gearloft");
        EXPECT_EQ(locations().gearloftCommonFolder,
                  "/P/Veltrane_Technologies_AG/Veltrane-Gearloft");
    }
}

// The second record loses its first 38 characters, which are the 36 of the header line and its
// CRLF, so that the combined text has a single header.
TEST_F(RegistryAndLocations, CurrentUserKeyWinsEvenWithoutTheValue) {
    // The HKCU key opens, so its (missing) value is the answer; HKLM is not asked.
    writeRegistry(
        serviceRecord("HKEY_CURRENT_USER", R"("Other"="x")") + "\r\n" +
        serviceRecord("HKEY_LOCAL_MACHINE", R"("InstallLocation"="C:\\Users\\a")").substr(38));
    EXPECT_EQ(getLauncherServiceLocation(), "");
    // Without a key in the current user's hive, the machine-wide one is asked.
    writeRegistry(serviceRecord("HKEY_LOCAL_MACHINE", R"("InstallLocation"="C:\\Users\\a")"));
    EXPECT_EQ(getLauncherServiceLocation(), R"(C:\Users\a)");
}

// The hex value runs over two lines and is followed by more values, so the parser has to join
// continued lines without losing its place. A section that starts with a minus sign marks a
// deleted key and must not count as existing.
TEST_F(RegistryAndLocations, RegistryTextValuesAndEscapes) {
    writeRegistry(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Test]\n"
        "\"Quoted\"=\"say \\\"hi\\\" C:\\\\dir\"\n"
        "\"Binary\"=hex:01,02,\\\n  03\n"
        "@=\"default\"\n"
        "\"After\"=\"still read\"\n"
        "[-HKEY_CURRENT_USER\\Software\\Gone]\n");
    using platform::RegistryHive;
    // Key and value names are found whatever their case, and the escaped quotes and backslashes
    // come back as single characters.
    EXPECT_EQ(platform::readRegistryString(RegistryHive::CurrentUser, "software\\TEST", "quoted"),
              "say \"hi\" C:\\dir");
    // A value that exists but is not text gives nullopt, the same as a missing one.
    EXPECT_EQ(platform::readRegistryString(RegistryHive::CurrentUser, "Software\\Test", "Binary"),
              std::nullopt);
    // An empty value name asks for the key's default value, written as "@" in the file.
    EXPECT_EQ(platform::readRegistryString(RegistryHive::CurrentUser, "Software\\Test", ""),
              "default");
    EXPECT_EQ(platform::readRegistryString(RegistryHive::CurrentUser, "Software\\Test", "After"),
              "still read");
    EXPECT_FALSE(platform::registryKeyExists(RegistryHive::LocalMachine, "Software\\Test"));
    EXPECT_FALSE(platform::registryKeyExists(RegistryHive::CurrentUser, "Software\\Gone"));
}

TEST_F(RegistryAndLocations, GearloftVersionLooksUpAndLogsOnEveryCall) {
    locations().serviceLogFolder = (root_ / "logs").string();
    locations().serviceLogFile = (root_ / "logs" / "launcher-service.log").string();
    const std::string launcherKey =
        R"(SOFTWARE\Microsoft\Windows\CurrentVersion\Uninstall\{5A1C0E92-7B3D-4F68-A2C4-19E7D3B8F06A}_is1)";
    const auto record = [&](const std::string& values) {
        return "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\" + launcherKey + "]\n" +
               values;
    };
    // An empty DisplayVersion gives the fallback 2.2.1 and logs the location alone; a missing key
    // gives the same fallback and a warning. The raw strings show two backslashes because the log
    // line is JSON, where the one in C:\VL is escaped.
    const struct {
        std::string registry;
        std::string version;
        std::vector<std::string> logged;
    } cases[] = {
        {record("\"InstallLocation\"=\"C:\\\\VL\"\n\"DisplayVersion\"=\"2.5.0\"\n"),
         "2.5.0",
         {R"("level":"info","msg":"Maker Hub Launcher location found at : C:\\VL")",
          R"("level":"info","msg":"Maker Hub Launcher version found: 2.5.0")"}},
        {record("\"InstallLocation\"=\"C:\\\\VL\"\n\"DisplayVersion\"=\"\"\n"),
         "2.2.1",
         {R"("level":"info","msg":"Maker Hub Launcher location found at : C:\\VL")"}},
        {"", "2.2.1", {R"("level":"warning","msg":"Maker Hub Launcher is not installed.")"}},
    };
    for (const auto& c : cases) {
        writeRegistry(c.registry);
        // The log folder is removed before each call, so a second call that reused a remembered
        // answer would leave no lines and fail the count.
        for (int call = 0; call < 2; ++call) {
            fs::remove_all(root_ / "logs");
            EXPECT_EQ(getGearloftVersion(), c.version) << c.registry;
            std::ifstream in(root_ / "logs" / "launcher-service.log");
            std::vector<std::string> lines;
            for (std::string line; std::getline(in, line);) {
                lines.push_back(line);
            }
            // Stops the test on a different count, as the loop below uses the same index for both
            // lists.
            ASSERT_EQ(lines.size(), c.logged.size()) << c.registry;
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_NE(lines[i].find(c.logged[i]), std::string::npos) << lines[i];
            }
        }
    }
}

TEST_F(RegistryAndLocations, AppDataLocalFromHomeDriveAndPathElseUserProfile) {
    // SetUp removed HOMEDRIVE and HOMEPATH, so USERPROFILE decides here.
    EXPECT_EQ(UserAppDataLocalDir(), "/U/AppData/Local");
    ::setenv("HOMEDRIVE", "/H", 1);
    ::setenv("HOMEPATH", "\\me", 1);
    // Once both are set they win over USERPROFILE: "/H" and "\me" join to "/H/me".
    EXPECT_EQ(UserAppDataLocalDir(), "/H/me/AppData/Local");
}

}  // namespace
}  // namespace launcher
