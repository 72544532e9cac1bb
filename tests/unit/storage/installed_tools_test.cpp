/*
 * Exercises the catalogue of installed tools, which is put together from a list file and from one
 * record file per tool in a user and a common folder. Each test lays out these files in a sandbox
 * and reads them through three calls: the records alone, the merged list, or the question whether
 * one ID is installed. The later tests change files between reads, since decoded content is reused
 * while a file is unchanged. They check that no change is missed and that damaged records are
 * still reported.
 */
#include "storage/installed_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// Reduces the list to "id@version" strings but keeps order and duplicates, since both are part of
// what the tests check.
std::vector<std::string> installedIDs(const std::vector<LauncherInstalledTool>& list) {
    std::vector<std::string> ids;
    for (const auto& tool : list) {
        ids.push_back(tool.FeatureID + "@" + tool.Version);
    }
    return ids;
}

// The user folder comes first as a whole, sorted by file name: com.a.json, com.b.json,
// readme.json.txt. The common folder follows, so its com.a@9 stands last and does not replace
// com.a@1.
TEST(InstalledToolCatalogue, ReadsBothFoldersInNameOrderUserFirst) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.b", "2", "user");
    sandbox.installTool("com.a", "1", "user");
    sandbox.installTool("com.a", "9", "common");
    // Byte order mark, other letter case of keys, a name merely containing ".json".
    sandbox.write("user/readme.json.txt",
                  "\xEF\xBB\xBF{\"FEATUREID\":\"com.c\",\"Version\":\"3\",\"additionalPaths\":"
                  "[{\"name\":\"cli\",\"path\":\"/opt/c\"}]}");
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
    EXPECT_EQ(ids, (std::vector<std::string>{"com.a@1", "com.b@2", "com.c@3", "com.a@9"}));
    // An assertion rather than an expectation, because the next line indexes into the list.
    ASSERT_EQ((*records)[2].AdditionalPaths.size(), 1u);
    EXPECT_EQ((*records)[2].AdditionalPaths[0].Path, "/opt/c");
}

TEST(InstalledToolCatalogue, SubFolderNamedLikeARecordFailsThePerToolSource) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1", "user");
    std::filesystem::create_directories(sandbox.path("common/old.json"));
    // One folder with a record's name fails the whole source, so the good record of com.a is lost
    // with it. A damaged record file, by contrast, is only skipped.
    EXPECT_FALSE(getListOfInstalledVGL2Tools());

    sandbox.write("resources/ToolWorkspace/installed_tool_lists.json",
                  R"([{"featureId":"com.list","version":"5","title":"L"}])");
    // The merged list tolerates the failed source as long as the list file supplies entries:
    // com.list is there, com.a is not.
    const auto list = readInstalledToolFile();
    ASSERT_TRUE(list);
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
    // An ID found in both sources is listed twice, first with the version from the list file and
    // then with the one from its record.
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
    // With a record installed, null passes as a list without entries. An object in place of the
    // array, a number as ID and a cut array each fail the read, and the good record does not make
    // up for it.
    const Case cases[] = {
        {"", false, false, {}},
        {"", true, true, {"com.a@1"}},
        {"null", true, true, {"com.a@1"}},
        {R"({"featureId":"x"})", true, false, {}},
        {R"([{"featureId":1}])", true, false, {}},
        {"[", true, false, {}},
    };
    for (const Case& c : cases) {
        ToolRecordsSandbox sandbox;
        if (c.withRecord) {
            sandbox.installTool("com.a", "1");
        }
        sandbox.write("resources/ToolWorkspace/installed_tool_lists.json", c.listFile);
        const auto result = readInstalledToolFile();
        EXPECT_EQ(bool(result), c.ok) << c.listFile;
        // Guards the dereference: if the expectation above has failed, there may be no list to
        // compare.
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
    // With nothing installed the question gets no answer of false but the same error as the list,
    // so callers must tell a failed result from a negative one.
    const Result<bool> installed = isToolInstalled("com.a");
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, "installed tools list is empty");
}

TEST(InstalledToolCatalogue, UnopenableListFileFailsEveryTest) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1");
    // A folder in the place of the list file cannot be opened as a file. Unlike a missing list
    // file, this fails the read although com.a has a good record.
    std::filesystem::create_directories(
        sandbox.path("resources/ToolWorkspace/installed_tool_lists.json"));
    EXPECT_FALSE(readInstalledToolFile());
    // Tests the result itself, not the answer inside it: the call must fail, and a successful
    // answer of false would not pass.
    EXPECT_FALSE(isToolInstalled("com.a"));
}

TEST(InstalledToolCatalogue, IsToolInstalledComparesExactlyAndReadsAnew) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1");
    // Keeps the catalogue from running empty once com.a is removed below; otherwise the last check
    // would meet the empty-list error instead of false.
    sandbox.installTool("com.b", "1");
    EXPECT_EQ(isToolInstalled("com.a"), true);
    EXPECT_EQ(isToolInstalled("COM.A"), false);
    std::filesystem::remove(sandbox.path("user/com.a.json"));
    EXPECT_EQ(isToolInstalled("com.a"), false);
}

// The catalogue reuses what it decoded from a file only while the file is unchanged: every
// change between two reads shows in the second, however small and however soon.
TEST(InstalledToolCatalogue, EveryChangeOnDiskShowsInTheNextRead) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1");
    sandbox.installTool("com.b", "1", "common");
    // A failed read yields no IDs, so it shows up as a mismatch in the step that caused it.
    auto versions = [] {
        std::vector<std::string> ids;
        if (auto records = getListOfInstalledVGL2Tools()) {
            for (const auto& record : *records) {
                ids.push_back(record.FeatureID + "@" + record.Version);
            }
        }
        return ids;
    };
    // Rewritten in place: same file, same size, within the same second (and, on a coarse
    // clock, even the same change time).
    auto rewriteInPlace = [&](const std::string& relative, const std::string& from,
                              const std::string& to) {
        // Opening for both reading and writing neither creates nor truncates the file, so it stays
        // the same file. The size stays the same only if both texts have equal length, and the old
        // text must occur in the file, or replace() throws.
        std::string content = sandbox.read(relative);
        content.replace(content.find(from), from.size(), to);
        std::fstream file(sandbox.path(relative), std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(0);
        file << content;
    };
    // The steps share one sandbox and build on each other, so their order matters and each
    // expected list includes the effect of all steps before it.
    struct Step {
        std::function<void()> change;
        std::vector<std::string> expected;
    };
    const Step steps[] = {
        {[] {}, {"com.a@1", "com.b@1"}},
        {[&] { rewriteInPlace("user/com.a.json", "\"1\"", "\"2\""); }, {"com.a@2", "com.b@1"}},
        {[&] { rewriteInPlace("common/com.b.json", "\"1\"", "\"7\""); }, {"com.a@2", "com.b@7"}},
        {[&] { sandbox.installTool("com.c", "3"); }, {"com.a@2", "com.c@3", "com.b@7"}},
        {[&] { std::filesystem::remove(sandbox.path("user/com.a.json")); }, {"com.c@3", "com.b@7"}},
        {[&] { sandbox.installTool("com.a", "4"); }, {"com.a@4", "com.c@3", "com.b@7"}},
        // Replaced by another file of the same content: still the same record.
        {[&] {
             // Moved aside rather than deleted: while the old file still exists, the new one
             // cannot be given its identity on disk.
             std::filesystem::rename(sandbox.path("user/com.c.json"), sandbox.path("c.tmp"));
             sandbox.installTool("com.c", "3");
         },
         {"com.a@4", "com.c@3", "com.b@7"}},
    };
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        steps[i].change();
        EXPECT_EQ(versions(), steps[i].expected) << "step " << i;
        // Step 4, counted from 0, is the one that removes com.a, and step 5 installs it again. The
        // check also shows that both calls see the same state.
        EXPECT_EQ(isToolInstalled("com.a"), i != 4) << "step " << i;
    }
}

TEST(InstalledToolCatalogue, DamagedRecordIsPrintedOnEveryCall) {
    ToolRecordsSandbox sandbox;
    sandbox.installTool("com.a", "1");
    sandbox.write("user/bad.json", R"({"featureId":"com.x","versionNumeric":"7"})");
    sandbox.write("user/cut.json", "{");
    // The three ways into the catalogue, run one after another on unchanged files. If a damaged
    // record were reported only when it is first decoded, the second and third call would print
    // nothing.
    const std::function<bool()> calls[] = {
        [] { return bool(readInstalledToolFile()); },
        [] { return isToolInstalled("com.a") == true; },
        [] { return bool(getListOfInstalledVGL2Tools()); },
    };
    std::vector<std::string> printed;
    for (const auto& call : calls) {
        ::testing::internal::CaptureStdout();
        // Damaged records do not fail the call, since com.a still decodes.
        EXPECT_TRUE(call());
        printed.push_back(::testing::internal::GetCapturedStdout());
    }
    EXPECT_NE(printed[0], "");
    // One line for each of the two damaged files.
    EXPECT_EQ(std::ranges::count(printed[0], '\n'), 2) << printed[0];
    EXPECT_EQ(printed[1], printed[0]);
    EXPECT_EQ(printed[2], printed[0]);

    // Mended in place, it counts and is printed no more; damaged again, it is printed again.
    sandbox.write("user/cut.json", R"({"featureId":"com.y","version":"2"})");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(isToolInstalled("com.y"), true);
    // Only bad.json is still damaged, which leaves one line.
    EXPECT_EQ(std::ranges::count(::testing::internal::GetCapturedStdout(), '\n'), 1);
    sandbox.write("user/cut.json", "{");
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(isToolInstalled("com.y"), false);
    // The same text as at the start, so the good content read in between has left nothing behind.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), printed[0]);
}

TEST(InstalledToolCatalogue, ListFileChangesAndLocksShowInTheNextRead) {
    ToolRecordsSandbox sandbox;
    const std::string listFile = "resources/ToolWorkspace/installed_tool_lists.json";
    // No records are installed here, so the list file is the only source and each answer depends
    // on its latest content alone.
    sandbox.write(listFile, R"([{"featureId":"com.a","version":"1"}])");
    EXPECT_EQ(isToolInstalled("com.a"), true);
    sandbox.write(listFile, R"([{"featureId":"com.b","version":"1"}])");
    EXPECT_EQ(isToolInstalled("com.a"), false);
    EXPECT_EQ(isToolInstalled("com.b"), true);
    sandbox.write(listFile, "[");
    // The cut array fails the call instead of falling back to the entries decoded before it.
    EXPECT_FALSE(isToolInstalled("com.b"));
    sandbox.write(listFile, R"([{"featureId":"com.b","version":"1"}])");
    // A failure is not remembered either: once the file is whole again, the next read succeeds.
    EXPECT_EQ(isToolInstalled("com.b"), true);
    // A list file that cannot be opened for writing fails every read, however often it was
    // read before.
    std::filesystem::remove(sandbox.path(listFile));
    std::filesystem::create_directories(sandbox.path(listFile));
    EXPECT_FALSE(isToolInstalled("com.b"));
    EXPECT_FALSE(readInstalledToolFile());
    std::filesystem::remove(sandbox.path(listFile));
    // With the folder gone too, nothing is installed, and the call fails with no answer. The entry
    // of com.b read earlier must not come back.
    EXPECT_FALSE(isToolInstalled("com.b"));
}

}  // namespace
}  // namespace launcher
