/*
 * Checks which half-written files are deleted as leftovers of an ended process and which must
 * stay. The first test covers the two name parsers, which return the process number held in a file
 * name, or 0 when the name does not fit. The others lay out files in a sandbox, set their age, run
 * the clean-up once and look at what remains. A file goes only if its name, folder, age and
 * process all qualify, so each kept file fails at least one of these conditions.
 */
#include "storage/leftover_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "platform/process.h"
#include "skip_on_windows.h"
#include "storage/locations.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

TEST(LeftoverFiles, NamePatterns) {
    // A matching name is the target, then ".tmp-", the process number, a dash and one more number:
    // "state.json.tmp-123-456" gives 123. A missing or third number, a letter among the digits, or
    // extra text before the target gives 0.
    const struct {
        std::string name;
        std::string target;
        unsigned long process;
    } cases[] = {
        {"state.json.tmp-123-456", "state.json", 123},
        {"state.json.tmp-123-", "state.json", 0},
        {"state.json.tmp-123", "state.json", 0},
        {"state.json.tmp--5", "state.json", 0},
        {"state.json.tmp-12a-5", "state.json", 0},
        {"state.json.tmp-1-2-3", "state.json", 0},
        {"notes.json.tmp-1-2", "state.json", 0},
        {"xstate.json.tmp-1-2", "state.json", 0},
        {".env.tmp-77-1", ".env", 77},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(temporaryFileProcess(c.name, c.target), c.process) << c.name;
    }
    // Partial downloads need a leading dot, a name before ".part-" and a number after it; there is
    // no second number as in the other pattern.
    EXPECT_EQ(partialDownloadProcess(".setup.exe.part-42"), 42u);
    EXPECT_EQ(partialDownloadProcess("setup.exe.part-42"), 0u);
    EXPECT_EQ(partialDownloadProcess(".setup.exe.part-"), 0u);
    EXPECT_EQ(partialDownloadProcess(".part-42"), 0u);
}

TEST(LeftoverFiles, OnlyOldFilesOfEndedProcessesWithTheProgramsPatternGo) {
    SKIP_ON_WINDOWS("makes directory symlinks and sets file times, which the Windows build cannot");
    namespace fs = std::filesystem;
    ToolRecordsSandbox sandbox;
    Locations& where = locations();
    where.launcherConfFile = sandbox.path("resources/launcher.conf");
    where.privacyPolicyFolder = sandbox.path("policy");
    where.privacyPolicyFile = sandbox.path("policy/PrivacyPolicy.json");
    const std::string dead = "4194303";  // no process has this identifier
    const std::string running = std::to_string(platform::currentProcessId());
    // One file for each place the clean-up has to reach, all carrying the number of an ended
    // process.
    const std::string removed[] = {
        "resources/ToolWorkspace/com.a/state.json.tmp-" + dead + "-1",
        "resources/registeredToolInfo.json.tmp-" + dead + "-2",
        "resources/launcher.conf.tmp-" + dead + "-3",
        "resources/.env.tmp-" + dead + "-4",
        "policy/PrivacyPolicy.json.tmp-" + dead + "-5",
        "user/Tools/.setup.exe.part-" + dead,
    };
    // Reasons to stay, in order: the target itself, a running process, a name that is not a known
    // target, no process number, a state.json directly in ToolWorkspace, one directly in
    // resources, no leading dot, and a folder that is not searched.
    const std::string kept[] = {
        "resources/ToolWorkspace/com.a/state.json",
        "resources/ToolWorkspace/com.a/state.json.tmp-" + running + "-1",
        "resources/ToolWorkspace/com.a/own.tmp-" + dead + "-1",
        "resources/ToolWorkspace/com.a/state.json.tmp-x",
        "resources/ToolWorkspace/state.json.tmp-" + dead + "-1",
        "resources/state.json.tmp-" + dead + "-1",
        "user/Tools/setup.exe.part-" + dead,
        "outside/state.json.tmp-" + dead + "-1",
    };
    // An hour is well before the start time used below, so age cannot be what saves the kept
    // files.
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& name : removed) {
        sandbox.write(name, "half");
        fs::last_write_time(sandbox.path(name), old);
    }
    for (const auto& name : kept) {
        sandbox.write(name, "keep");
        fs::last_write_time(sandbox.path(name), old);
    }
    // Behind a link: never entered.
    fs::create_directory_symlink(sandbox.path("outside"),
                                 sandbox.path("resources/ToolWorkspace/com.link"));
    // Through com.link this path would look like a tool folder's leftover, so it survives only if
    // the link is not followed.
    sandbox.write("outside/state.json.tmp-" + dead + "-9", "keep");
    fs::last_write_time(sandbox.path("outside/state.json.tmp-" + dead + "-9"), old);
    // The start time lies a minute back, so the "-7" file written next is newer than it. It stays
    // although its process has ended.
    const auto started = std::chrono::system_clock::now() - std::chrono::minutes(1);
    sandbox.write("resources/ToolWorkspace/com.a/state.json.tmp-" + dead + "-7", "new");

    removeLeftoverTemporaryFiles(started);

    for (const auto& name : removed) {
        EXPECT_FALSE(sandbox.exists(name)) << name;
    }
    for (const auto& name : kept) {
        EXPECT_TRUE(sandbox.exists(name)) << name;
    }
    EXPECT_TRUE(sandbox.exists("outside/state.json.tmp-" + dead + "-9"));
    EXPECT_TRUE(sandbox.exists("resources/ToolWorkspace/com.a/state.json.tmp-" + dead + "-7"));
}

// A temporary file of another process that still runs may be that process's write in progress:
// it stays, however old it is.
TEST(LeftoverFiles, FilesOfAnotherRunningProcessStay) {
    namespace fs = std::filesystem;
    unsigned long other = 0;
    // Takes the lowest running process number other than this test's own, and stops at the first
    // one found.
    for (unsigned long id = 1; id < 65536 && other == 0; ++id) {
        if (id != platform::currentProcessId() && platform::isProcessRunning(id)) {
            other = id;
        }
    }
    ASSERT_NE(other, 0u) << "no other running process found";
    ToolRecordsSandbox sandbox;
    const std::string names[] = {
        "resources/ToolWorkspace/com.a/state.json.tmp-" + std::to_string(other) + "-1",
        "resources/registeredToolInfo.json.tmp-" + std::to_string(other) + "-2",
        "user/Tools/.setup.exe.part-" + std::to_string(other),
    };
    const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
    for (const auto& name : names) {
        sandbox.write(name, "half");
        fs::last_write_time(sandbox.path(name), old);
    }

    // With the present moment as the start time, the hour-old files all count as old; the running
    // process is the only thing that keeps them.
    removeLeftoverTemporaryFiles(std::chrono::system_clock::now());

    for (const auto& name : names) {
        EXPECT_TRUE(sandbox.exists(name)) << name;
    }
}

}  // namespace
}  // namespace launcher
