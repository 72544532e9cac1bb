/*
 * Checks how the catalogue of installed tools is put together from two sources: one list file and
 * one record file per tool in the user and common folders. Each test builds a sandbox, writes
 * files into it and then calls the readers, which go to disk afresh. The two sources fail
 * differently: a damaged list file fails the whole result, while a failed record source just adds
 * nothing to the list.
 */
#include "storage/installed_tools.h"

#include <gtest/gtest.h>

#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// Joins id and version in list order, so a single comparison covers content, order and duplicates.
std::vector<std::string> installedIDs(const std::vector<LauncherInstalledTool>& list) {
    std::vector<std::string> ids;
    for (const auto& tool : list) {
        ids.push_back(tool.FeatureID + "@" + tool.Version);
    }
    return ids;
}

TEST(InstalledToolCatalogue, ReadsBothFoldersInNameOrderUserFirst) {
    ToolRecordsSandbox sandbox;
    // Installed out of name order, so that a reader returning creation order could be noticed.
    sandbox.installTool("com.b", "2", "user");
    sandbox.installTool("com.a", "1", "user");
    sandbox.installTool("com.a", "9", "common");
    // Byte order mark, other letter case of keys, a name merely containing ".json".
    sandbox.write("user/readme.json.txt",
                  "\xEF\xBB\xBF{\"FEATUREID\":\"com.c\",\"Version\":\"3\",\"additionalPaths\":"
                  "[{\"name\":\"cli\",\"path\":\"/opt/c\"}]}");
    // Has no ".json" in its name, so it is not even tried.
    sandbox.write("user/notes.txt", "not a record");
    // Records that do not decode are skipped; the others still count.
    sandbox.write("user/bad1.json", R"({"featureId":"com.x","versionNumeric":"7"})");
    sandbox.write("user/bad2.json", "{");

    auto records = getListOfInstalledVGL2Tools();
    ASSERT_TRUE(records);
    std::vector<std::string> ids;
    for (const auto& r : *records) {
        ids.push_back(r.FeatureID + "@" + r.Version);
    }
    // The order follows file names, not ids, and readme.json.txt sorts after com.b.json. The tool
    // com.a stays in twice, since the folders are not merged by id.
    EXPECT_EQ(ids, (std::vector<std::string>{"com.a@1", "com.b@2", "com.c@3", "com.a@9"}));
    ASSERT_EQ((*records)[2].AdditionalPaths.size(), 1u);
    EXPECT_EQ((*records)[2].AdditionalPaths[0].Path, "/opt/c");
}

TEST(InstalledToolCatalogue, SubFolderNamedLikeARecordFailsThePerToolSource) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1", "user");
    // Matches the record pattern but cannot be read as a file. Unlike text that does not decode,
    // this fails the whole source, including the good com.a record.
    std::filesystem::create_directories(sandbox.path("common/old.json"));
    EXPECT_FALSE(getListOfInstalledVGL2Tools());

    sandbox.write("resources/ToolWorkspace/installed_tool_lists.json",
                  R"([{"featureId":"com.list","version":"5","title":"L"}])");
    const auto list = readInstalledToolFile();
    ASSERT_TRUE(list);
    // The list file still counts on its own; com.a is gone because its source failed.
    EXPECT_EQ(installedIDs(*list), (std::vector<std::string>{"com.list@5"}));
}

TEST(InstalledToolCatalogue, ListFileEntriesComeFirstThenRecords) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1", "user");
    sandbox.write(
        "resources/ToolWorkspace/installed_tool_lists.json",
        R"([{"featureId":"com.a","version":"0","isLatestVersion":"yes"},{"featureId":"com.z","version":"4"}])");
    const auto list = readInstalledToolFile();
    ASSERT_TRUE(list);
    // An id found in both sources is listed twice, here with versions 0 and 1.
    EXPECT_EQ(installedIDs(*list), (std::vector<std::string>{"com.a@0", "com.z@4", "com.a@1"}));
    EXPECT_EQ((*list)[0].IsLatestVersion, "yes");
    EXPECT_EQ((*list)[2].IsLatestVersion, "");
}

TEST(InstalledToolCatalogue, ListFileContents) {
    struct Case {
        std::string listFile;
        bool withRecord;  // com.a@1 installed per user besides the list file
        bool ok;
        std::vector<std::string> ids;
    };
    // An empty file or "null" counts as a list without entries, so the records decide the outcome.
    // Text of the wrong shape fails even though a good record is there.
    const Case cases[] = {
        {"", false, false, {}},
        {"", true, true, {"com.a@1"}},
        {"null", true, true, {"com.a@1"}},
        {R"({"featureId":"x"})", true, false, {}},
        {R"([{"featureId":1}])", true, false, {}},
        {"[", true, false, {}},
    };
    for (const Case& c : cases) {
        // A new sandbox for each case, so that no record carries over to the next.
        ToolRecordsSandbox sandbox;
        if (c.withRecord) {
            sandbox.installTool("com.a", "1");
        }
        sandbox.write("resources/ToolWorkspace/installed_tool_lists.json", c.listFile);
        const auto result = readInstalledToolFile();
        EXPECT_EQ(bool(result), c.ok) << c.listFile;
        if (c.ok && result) {
            EXPECT_EQ(installedIDs(*result), c.ids) << c.listFile;
        }
    }
}

TEST(InstalledToolCatalogue, NothingInstalledIsTheEmptyListError) {
    ToolRecordsSandbox sandbox;
    const auto result = readInstalledToolFile();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "installed tools list is empty");
    // The error is passed on instead of becoming "not installed". This result tests false for
    // failure, not for the bool inside it.
    const Result<bool> installed = isToolInstalled("com.a");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "installed tools list is empty");
}

TEST(InstalledToolCatalogue, UnopenableListFileFailsEveryTest) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1");
    // A folder at this path exists but cannot be read, which differs from an absent list file:
    // that one is tolerated.
    std::filesystem::create_directories(
        sandbox.path("resources/ToolWorkspace/installed_tool_lists.json"));
    EXPECT_FALSE(readInstalledToolFile());
    EXPECT_FALSE(isToolInstalled("com.a"));
}

TEST(InstalledToolCatalogue, IsToolInstalledComparesExactlyAndReadsAnew) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1");
    sandbox.installTool("com.b", "1");
    // Comparing with a bool requires both success and the right answer, so an error would not pass
    // as false.
    EXPECT_EQ(isToolInstalled("com.a"), true);
    EXPECT_EQ(isToolInstalled("COM.A"), false);
    // The record of com.b stays, so the list is not empty and the answer is a plain false instead
    // of the empty-list error.
    std::filesystem::remove(sandbox.path("user/com.a.json"));
    EXPECT_EQ(isToolInstalled("com.a"), false);
}

}  // namespace
}  // namespace launcher
