/*
 * Checks the service log from the text of one line up to rotation, clean-up, concurrent writers
 * and fatal messages. The fixture points the shared log paths into a temporary folder; tests then
 * log through addLogInfo and read the files back. Rotation starts work tracked by
 * serviceWaitGroup, so a test waits on that group before it lists the folder. Fatal messages end
 * the process, so they run in a child process and the parent examines the log it leaves behind.
 */
#include "storage/service_log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/tasks.h"
#include "platform/user_env.h"
#include "skip_on_windows.h"
#include "storage/locations.h"
#include "temp_locations.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(LogLine, ExactFormatAndEscaping) {
    // The 999 milliseconds must be cut off and not rounded up: the expected time ends in 08, not
    // 09.
    const auto when =
        std::chrono::sys_days{std::chrono::year{2023} / 4 / 5} + 6h + 7min + 8s + 999ms;
    const struct {
        std::string level, message, expected;
    } cases[] = {
        {"info", "Started with [a b]",
         R"({"launcher-service-version":"2.2.1","level":"info","msg":"Started with [a b]","time":"2023-04-05T06:07:08Z"})"},
        {"warning", "line\nbreak \"q\" back\\slash <tag> & tab\t",
         R"({"launcher-service-version":"2.2.1","level":"warning","msg":"line\nbreak \"q\" back\\slash \u003ctag\u003e \u0026 tab\t","time":"2023-04-05T06:07:08Z"})"},
        {"error", std::string("ctl\x01\x7f bad\xff \xc3\xa9 \xe2\x80\xa8", 17),
         "{\"launcher-service-version\":\"2.2.1\",\"level\":\"error\",\"msg\":\"ctl\\u0001\x7f "
         "bad\\ufffd \xc3\xa9 \\u2028\",\"time\":\"2023-04-05T06:07:08Z\"}"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatLogLine(c.level, c.message, when), c.expected);
    }
}

TEST(LogLine, LevelOfEachKind) {
    // Kinds outside the known range, above or below, fall back to "info" and are not rejected.
    const std::pair<int, std::string> cases[] = {{0, "info"},    {1, "debug"}, {2, "trace"},
                                                 {3, "warning"}, {4, "error"}, {5, "fatal"},
                                                 {7, "info"},    {-1, "info"}};
    for (const auto& [kind, level] : cases) {
        EXPECT_EQ(logLevelName(kind), level) << kind;
    }
}

class LogFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        // Sets the paths without creating the folder; tests that place files there first have to
        // create it themselves.
        locations().serviceLogFolder = (root_ / "logs").string();
        locations().serviceLogFile = (root_ / "logs" / "launcher-service.log").string();
    }
    // Tasks that log are done before the locations go back.
    void TearDown() override { serviceWaitGroup.wait(); }
    fs::path folder() const { return root_ / "logs"; }
    fs::path logFile() const { return folder() / "launcher-service.log"; }
    // Gives an empty list when the file does not exist yet, which lets a test poll it until the
    // first line arrives.
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::ifstream in(logFile());
        for (std::string line; std::getline(in, line);) {
            out.push_back(line);
        }
        return out;
    }
    // Sorted because a directory lists its entries in no fixed order. The current log comes before
    // a rotated one, whose name is the same text with more added.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder())) {
            out.push_back(entry.path().filename().string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // The folder must already exist. A larger ageSeconds means an older file, and this age is what
    // the clean-up tests rely on.
    void makeFile(const std::string& name, std::uintmax_t size, int ageSeconds) {
        const auto path = folder() / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'x');
        fs::last_write_time(path,
                            fs::file_time_type::clock::now() - std::chrono::seconds(ageSeconds));
    }

    testing::TempLocations temp_{"log-test"};
    // Taken from temp_, which therefore has to come first.
    const fs::path root_ = temp_.root();
};

TEST_F(LogFolder, FirstCallCreatesFolderAndFile) {
    addLogInfo("hello", kLogInfo);
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find(R"("level":"info","msg":"hello")"), std::string::npos);
    const auto mode = fs::status(folder()).permissions();
    EXPECT_TRUE((mode & fs::perms::owner_all) == fs::perms::owner_all);
}

TEST_F(LogFolder, DebugAndTraceCreateTheFileButWriteNothing) {
    addLogInfo("d", kLogDebug);
    addLogInfo("t", kLogTrace);
    // A level that is not written still opens the log, so the file appears with a length of 0.
    EXPECT_TRUE(fs::exists(logFile()));
    EXPECT_EQ(fs::file_size(logFile()), 0u);
    addLogInfo("w", kLogWarning);
    // An unknown kind is written, under the level "info".
    addLogInfo("other kind", 7);
    ASSERT_EQ(lines().size(), 2u);
    EXPECT_NE(lines()[0].find(R"("level":"warning")"), std::string::npos);
    EXPECT_NE(lines()[1].find(R"("level":"info","msg":"other kind")"), std::string::npos);
}

TEST_F(LogFolder, RotatesAtFiveMebibytes) {
    fs::create_directories(folder());
    // One byte below the limit does not rotate. The size is tested before the line is added, so
    // the file may end up larger than the limit.
    makeFile("launcher-service.log", kLogRotateSize - 1, 0);
    addLogInfo("still the same file", kLogInfo);
    EXPECT_EQ(names(), std::vector<std::string>{"launcher-service.log"});
    // The old size, the line and its newline. Formatting with another time is fine here, as the
    // time always takes the same number of characters.
    EXPECT_EQ(
        fs::file_size(logFile()),
        std::uintmax_t(kLogRotateSize) - 1 +
            formatLogLine("info", "still the same file", std::chrono::system_clock::now()).size() +
            1);

    // Exactly at the limit, the next call has to rotate.
    fs::resize_file(logFile(), kLogRotateSize);
    addLogInfo("first of the new file", kLogInfo);
    // Lets the work started by the rotation finish before the folder is listed.
    serviceWaitGroup.wait();
    const auto all = names();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0], "launcher-service.log");
    EXPECT_TRUE(std::regex_match(all[1], std::regex(R"(launcher-service\.log\.\d{14}\.log)")))
        << all[1];
    // The full file is renamed with its content untouched, and the new line goes into a fresh
    // file.
    EXPECT_EQ(fs::file_size(folder() / all[1]), std::uintmax_t(kLogRotateSize));
    ASSERT_EQ(lines().size(), 1u);
    EXPECT_NE(lines()[0].find("first of the new file"), std::string::npos);
}

// YYYYMMDDhhmmss of the UTC time, worked out here rather than by the program's formatters.
std::string utcDigits(std::chrono::system_clock::time_point when) {
    // Splits the time into whole days and the rest of the day: 2023-04-05 06:07:08 gives
    // "20230405060708".
    const auto days = std::chrono::floor<std::chrono::days>(when);
    const std::chrono::year_month_day date{days};
    const std::chrono::hh_mm_ss time{std::chrono::floor<std::chrono::seconds>(when - days)};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u%02d%02d%02d", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return buffer;
}

// The rotated file is named by UTC time whatever the machine's zone: run in one fourteen hours
// east of UTC, where the local clock reads another hour and mostly another day.
TEST_F(LogFolder, RotatedNameCarriesTheUtcTimeInAZoneFarFromUtc) {
    const std::string savedZone = platform::getEnv("TZ").value_or("");
    // In this notation the sign is reversed, so -14 means fourteen hours ahead of UTC.
    platform::setEnv("TZ", "KIR-14");
    ::tzset();
    fs::create_directories(folder());
    makeFile("launcher-service.log", kLogRotateSize, 0);
    // The clock may pass to the next second during the call, so the times on both sides of it are
    // kept and either name is accepted.
    const auto before = std::chrono::system_clock::now();
    addLogInfo("first of the new file", kLogInfo);
    const auto after = std::chrono::system_clock::now();
    // Has to be read while the test's zone is still set.
    const int offset = platform::toLocalTime(before).utcOffsetSeconds;
    platform::setEnv("TZ", savedZone);
    ::tzset();
    serviceWaitGroup.wait();

    // Without this check the test would pass in a UTC zone and prove nothing. It comes after the
    // zone is restored, so a failure here does not affect later tests.
    if (platform::pathSeparator() == '/') {
        ASSERT_EQ(offset, 14 * 3600) << "the zone did not take effect";
    }
    const auto all = names();
    ASSERT_EQ(all.size(), 2u);
    const std::string rotated = all[1];
    const std::set<std::string> expected{"launcher-service.log." + utcDigits(before) + ".log",
                                         "launcher-service.log." + utcDigits(after) + ".log"};
    EXPECT_TRUE(expected.contains(rotated)) << rotated << " is not named by " << utcDigits(before);
}

TEST_F(LogFolder, CleanUpRemovesOnlyTheOldestRegularFileBeyondFive) {
    SKIP_ON_WINDOWS("sets file times, which the C++ library of the Windows build cannot");
    fs::create_directories(folder());
    // Five entries: nothing goes.
    makeFile("a.log", 1, 500);
    makeFile("b.log", 1, 400);
    // A folder counts towards the five entries, though it is never the one removed.
    fs::create_directory(folder() / "c-folder");
    makeFile("d.log", 1, 300);
    makeFile("e.log", 1, 200);
    cleanUpOldLogFiles();
    EXPECT_EQ(names().size(), 5u);

    // Six entries, the oldest of them a folder: the oldest regular file goes, only that one.
    fs::last_write_time(folder() / "c-folder", fs::file_time_type::clock::now() - 1000s);
    makeFile("f.log", 1, 100);
    cleanUpOldLogFiles();
    // a.log, at 500 seconds, was the oldest regular file; c-folder is older at 1000 seconds and
    // stays.
    EXPECT_EQ(names(), (std::vector<std::string>{"b.log", "c-folder", "d.log", "e.log", "f.log"}));
}

TEST_F(LogFolder, CleanUpKeepsTheEarlierNameAmongEqualTimesAndSkipsFolders) {
    fs::create_directories(folder());
    // Created in reverse order of name, so that the order of creation cannot lead to the expected
    // result by chance.
    for (const char* name : {"z.log", "y.log", "x.log", "w.log", "v.log", "u.log"}) {
        makeFile(name, 1, 0);
    }
    const auto same = fs::file_time_type::clock::now() - 60s;
    for (const auto& entry : fs::directory_iterator(folder())) {
        fs::last_write_time(entry.path(), same);
    }
    cleanUpOldLogFiles();
    // With equal times, the name that sorts first is the one removed, here u.log.
    EXPECT_EQ(names(), (std::vector<std::string>{"v.log", "w.log", "x.log", "y.log", "z.log"}));

    fs::remove_all(folder());
    fs::create_directories(folder());
    for (const char* name : {"1", "2", "3", "4", "5", "6"}) {
        fs::create_directory(folder() / name);
    }
    // Six entries are over the limit, but there is no regular file to remove, so nothing changes.
    cleanUpOldLogFiles();
    EXPECT_EQ(names().size(), 6u);
}

TEST_F(LogFolder, ConcurrentCallsWriteWholeLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 50; ++i) {
                addLogInfo("thread " + std::to_string(t) + " line " + std::to_string(i), kLogInfo);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    const auto all = lines();
    // Four threads with 50 lines each. Two lines run together would lower the count, and a torn
    // one would fail the check of its start and end.
    ASSERT_EQ(all.size(), 200u);
    for (const auto& line : all) {
        EXPECT_TRUE(line.starts_with("{\"launcher-service-version\"") && line.ends_with("Z\"}"));
    }
}

TEST_F(LogFolder, ConcurrentCallsAcrossARotationKeepEachWritersLinesWholeAndInOrder) {
    // A few lines below the rotation size: one of the calls below renames the file while others
    // are between their write and their flush to disk.
    fs::create_directories(folder());
    // The filler and its newline end 1000 bytes below the limit. A line here takes about 106
    // bytes, so roughly the tenth passes the limit and the next call rotates, with most of the 160
    // lines still to come.
    std::ofstream(logFile(), std::ios::binary) << std::string(kLogRotateSize - 1001, 'x') << '\n';
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 40;
    std::vector<std::thread> threads;
    for (int t = 0; t < kWriters; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesEach; ++i) {
                addLogInfo("writer " + std::to_string(t) + " line " + std::to_string(i), kLogInfo);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    serviceWaitGroup.wait();
    const auto all = names();
    ASSERT_EQ(all.size(), 2u);  // the rotated file sorts after the current one
    std::vector<std::string> entries;
    // Reads the rotated file first, because its lines are the older ones.
    for (const auto& name : {all[1], all[0]}) {
        std::ifstream in(folder() / name);
        for (std::string line; std::getline(in, line);) {
            // Skips the filler, which is not a log entry.
            if (!line.starts_with("xxx")) {
                entries.push_back(line);
            }
        }
    }
    ASSERT_EQ(entries.size(), std::size_t(kWriters * kLinesEach));
    const std::regex whole(
        R"re(\{"launcher-service-version":"2\.2\.1","level":"info","msg":"writer (\d) line (\d+)","time":"[-:0-9T]+Z"\})re");
    // Holds the next line number expected from each writer. Lines of different writers may mix
    // freely, but one writer's numbers must run 0, 1, 2 and so on, even across the two files.
    std::vector<int> next(kWriters, 0);
    for (const auto& line : entries) {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, whole)) << line;
        const int writer = std::stoi(match[1]);
        EXPECT_EQ(std::stoi(match[2]), next[writer]++) << line;
    }
}

TEST_F(LogFolder, FatalIsTheLastLineAndEndsWithStatusOne) {
    SKIP_ON_WINDOWS(testing::kDeathTestElsewhere);
    EXPECT_EXIT(
        {
            addLogInfo("before", kLogInfo);
            addLogInfo("the end", kLogFatal);
            addLogInfo("never written", kLogInfo);
        },
        ::testing::ExitedWithCode(1), "");
    // The child process wrote these lines; the third message is missing because the fatal one
    // ended the process.
    const auto all = lines();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_NE(all[1].find(R"("level":"fatal","msg":"the end")"), std::string::npos);
}

TEST_F(LogFolder, NoLineFollowsAFatalOneWhileOtherThreadsKeepWriting) {
    SKIP_ON_WINDOWS(testing::kDeathTestElsewhere);
    EXPECT_EXIT(
        {
            for (int t = 0; t < 4; ++t) {
                // These threads loop without end and are detached, so they stop only when the
                // process exits.
                std::thread([] {
                    for (;;) {
                        addLogInfo("busy", kLogInfo);
                    }
                }).detach();
            }
            while (lines().empty()) {
                // Waits for a first busy line, so the fatal message is certain to have something
                // before it.
                std::this_thread::yield();
            }
            addLogInfo("the end", kLogFatal);
        },
        ::testing::ExitedWithCode(1), "");
    const auto all = lines();
    ASSERT_GE(all.size(), 2u);
    // A writer that got in after the fatal line would take the last place and fail this check.
    EXPECT_NE(all.back().find(R"("level":"fatal","msg":"the end")"), std::string::npos);
}

TEST_F(LogFolder, FatalEndsTheProcessEvenWhenTheLogCannotBeOpened) {
    fs::create_directories(logFile());  // a folder where the file should be
    // The exit status is 1 even though the message itself is lost.
    EXPECT_EXIT(addLogInfo("cannot be written", kLogFatal), ::testing::ExitedWithCode(1), "");
}

TEST_F(LogFolder, UnopenableLogPrintsTheFailureAndLosesTheLine) {
    fs::create_directories(logFile());
    ::testing::internal::CaptureStdout();
    addLogInfo("lost", kLogInfo);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // The printed text has to name the log's path, so the reader can tell which file failed.
    EXPECT_NE(out.find(logFile().string()), std::string::npos) << out;
    EXPECT_TRUE(out.ends_with("\n"));
    // The folder in the file's place must be left alone, not replaced by a log file.
    EXPECT_TRUE(fs::is_directory(logFile()));
}

}  // namespace
}  // namespace launcher
