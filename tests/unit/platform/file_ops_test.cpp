#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "skip_on_windows.h"
#include "temp_locations.h"

namespace launcher {
namespace {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

TEST(OpenFolderReads, ReadsFilesRelativeToTheFolderAndNamesThemOnlyInErrors) {
    testing::TempLocations temp("open-folder");
    const fs::path root = temp.root();
    writeFile(root / "small.json", "{}");
    writeFile(root / "empty.json", "");
    const std::string large(200000, 'x');  // more than one read buffer of the path-based reader
    writeFile(root / "large.json", large);
    fs::create_directories(root / "folder.json");

    auto folder = platform::OpenFolder::open(root.string());
    ASSERT_TRUE(folder);
    std::vector<std::string> names = folder->names();
    std::ranges::sort(names);
    EXPECT_EQ(names,
              (std::vector<std::string>{"empty.json", "folder.json", "large.json", "small.json"}));

    struct Case {
        std::string name;
        std::string bytes;  // or the error text
        bool ok;
    };
    const Case cases[] = {
        {"small.json", "{}", true},
        {"empty.json", "", true},
        {"large.json", large, true},
        {"folder.json", "read <folder.json>: is a directory", false},
    };
    for (const Case& c : cases) {
        int shown = 0;
        auto read = folder->read(
            c.name,
            [&] {
                ++shown;
                return "<" + c.name + ">";
            },
            platform::kRecordFileLimit);
        ASSERT_EQ(bool(read), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(read->bytes, c.bytes) << c.name;
            EXPECT_EQ(shown, 0) << c.name;
        } else {
            EXPECT_EQ(read.error().text, c.bytes) << c.name;
        }
    }
    auto missing = folder->read(
        "gone.json", [] { return std::string("<gone>"); }, platform::kRecordFileLimit);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text.starts_with("open <gone>: ")) << missing.error().text;

    EXPECT_FALSE(platform::OpenFolder::open((root / "none").string()));
}

// A stamp tells a changed file from the one read before; a file changed just before it was read
// is never taken as settled, since a change in the same clock step may keep its stamp.
TEST(OpenFolderReads, StampsFollowTheFileAndFreshFilesAreNotSettled) {
    testing::TempLocations temp("file-stamps");
    const fs::path root = temp.root();
    writeFile(root / "a.json", "one");
    auto folder = platform::OpenFolder::open(root.string());
    ASSERT_TRUE(folder);
    auto read = folder->read(
        "a.json", [] { return std::string("a.json"); }, platform::kRecordFileLimit);
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->settled);
    if (!read->stamp) {
        GTEST_SKIP() << "this system gives no file stamps";
    }
    EXPECT_EQ(folder->stampOf("a.json"), read->stamp);
    EXPECT_EQ(read->stamp->size, 3u);
    EXPECT_FALSE(folder->stampOf("missing.json"));
    fs::create_directories(root / "sub.json");
    EXPECT_FALSE(folder->stampOf("sub.json"));

    // Replaced by another file of the same size: another identity.
    writeFile(root / "b.tmp", "two");
    fs::rename(root / "b.tmp", root / "a.json");
    const auto replaced = folder->stampOf("a.json");
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, read->stamp);
    EXPECT_EQ(replaced->size, 3u);
}

// A listing is taken again unless it was made at the folder's settled stamp; adding, removing or
// renaming a file changes that stamp, so the next open lists the folder anew.
TEST(OpenFolderReads, AListingIsReusedOnlyWhileTheFolderIsUnchanged) {
    testing::TempLocations temp("folder-listing");
    const fs::path root = temp.root();
    writeFile(root / "a.json", "one");
    platform::FolderListing listing;
    bool anew = false;
    ASSERT_TRUE(platform::OpenFolder::open(root.string(), listing, anew));
    EXPECT_TRUE(anew);
    EXPECT_EQ(listing.names, std::vector<std::string>{"a.json"});
    // Made just after the folder changed: not settled, so listed again however unchanged.
    EXPECT_FALSE(listing.settled);
    ASSERT_TRUE(platform::OpenFolder::open(root.string(), listing, anew));
    EXPECT_TRUE(anew);
    if (!listing.stamp) {
        GTEST_SKIP() << "this system gives no folder stamps";
    }
    const auto names = [&] {
        std::vector<std::string> sorted = listing.names;
        std::ranges::sort(sorted);
        return sorted;
    };
    const struct {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> expected;
    } steps[] = {
        {"added", [&] { writeFile(root / "b.json", "two"); }, {"a.json", "b.json"}},
        {"renamed", [&] { fs::rename(root / "a.json", root / "c.json"); }, {"b.json", "c.json"}},
        {"removed", [&] { fs::remove(root / "b.json"); }, {"c.json"}},
    };
    for (const auto& step : steps) {
        // Taken as settled, as a listing of a folder unchanged for seconds would be: unchanged,
        // the folder is not listed again.
        listing.settled = true;
        ASSERT_TRUE(platform::OpenFolder::open(root.string(), listing, anew));
        EXPECT_FALSE(anew) << step.what;
        // Changed in a later step of the file system's clock than the listing was made in.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        step.change();
        ASSERT_TRUE(platform::OpenFolder::open(root.string(), listing, anew));
        EXPECT_TRUE(anew) << step.what;
        EXPECT_EQ(names(), step.expected) << step.what;
    }
}

TEST(ReadFileIfPresent, AbsentIsNoValueAndAnUnopenableFileAnError) {
    testing::TempLocations temp("read-if-present");
    const fs::path root = temp.root();
    writeFile(root / "list.json", "[]");
    fs::create_directories(root / "folder.json");

    auto present = platform::readFileIfPresent((root / "list.json").string(), true, 1024);
    ASSERT_TRUE(present);
    ASSERT_TRUE(*present);
    EXPECT_EQ((*present)->bytes, "[]");

    for (const char* absent : {"none.json", "none/list.json", "list.json/below"}) {
        auto read = platform::readFileIfPresent((root / absent).string(), true, 1024);
        ASSERT_TRUE(read) << absent << ": " << read.error().text;
        EXPECT_FALSE(*read) << absent;
    }
    const std::string folderPath = (root / "folder.json").string();
    auto folder = platform::readFileIfPresent(folderPath, true, 1024);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().text.starts_with("open " + folderPath + ": ") ||
                folder.error().text == "read " + folderPath + ": is a directory")
        << folder.error().text;
}

// A stamp vouches for a file's content only once a whole step of the coarsest change-time clock
// (two seconds) lies between the change and the read: a change within that step may keep the
// stamp. Times are seconds and nanoseconds of the change and of the clock before the read.
TEST(FileStamps, SettledOnlyWhenAWholeStepLiesBetweenChangeAndRead) {
    struct Case {
        std::int64_t readSeconds;
        std::int64_t readNanoseconds;
        bool settled;
    };
    constexpr std::int64_t kChange = 1000;
    constexpr std::int64_t kChangeNanoseconds = 500;
    const Case cases[] = {
        {kChange, kChangeNanoseconds, false},      // read at the change
        {kChange + 1, 0, false},                   // one step of a fine clock later
        {kChange + 2, kChangeNanoseconds, false},  // exactly two seconds: still inside the step
        {kChange + 2, kChangeNanoseconds + 1, true},
        {kChange + 3, 0, true},
        {kChange - 1, 0, false},  // a change stamped after the read (a clock set back)
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            platform::isSettled(kChange, kChangeNanoseconds, c.readSeconds, c.readNanoseconds),
            c.settled)
            << c.readSeconds - kChange << " s " << c.readNanoseconds << " ns after the change";
    }
}

// A folder opened once is the folder every later operation works in, also after it was renamed
// away and another folder took its name, as a link swapped into its place would: nothing is read,
// written, listed or removed in the newcomer.
TEST(OpenedFolder, EveryOperationStaysInTheFolderOpenedAfterItsNameIsTaken) {
    SKIP_ON_WINDOWS(
        "Wine renames the files in a folder opened before its name was taken by the path it was "
        "opened by; the swaps Wine can show run in win32_files_test.cpp");
    testing::TempLocations temp("opened-folder");
    const fs::path root = temp.root();
    fs::create_directories(root / "tool" / "sub");
    writeFile(root / "tool" / "state.json", "mine");
    writeFile(root / "tool" / "sub" / "inner.txt", "x");
    auto folder = platform::Folder::open((root / "tool").string(), platform::Links::refuse);
    ASSERT_TRUE(folder) << folder.error().text;

    fs::rename(root / "tool", root / "moved");
    fs::create_directories(root / "tool" / "sub");
    writeFile(root / "tool" / "state.json", "decoy");
    writeFile(root / "tool" / "sub" / "inner.txt", "decoy");
    writeFile(root / "tool" / "other.txt", "decoy");

    auto read = folder->read("state.json", true, 1024);
    ASSERT_TRUE(read) << read.error().text;
    EXPECT_EQ(*read, "mine");
    const Status replaced = folder->replace("state.json", "new", 0644);
    ASSERT_TRUE(replaced) << replaced.error().text;
    const Status removed = folder->remove("sub");
    ASSERT_TRUE(removed) << removed.error().text;
    auto names = folder->list();
    ASSERT_TRUE(names);
    EXPECT_EQ(*names, std::vector<std::string>{"state.json"});

    std::vector<std::string> decoy;
    for (const auto& entry : fs::recursive_directory_iterator(root / "tool")) {
        decoy.push_back(entry.path().lexically_relative(root / "tool").generic_string());
    }
    std::ranges::sort(decoy);
    EXPECT_EQ(decoy, (std::vector<std::string>{"other.txt", "state.json", "sub", "sub/inner.txt"}));
    std::ifstream decoyState(root / "tool" / "state.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(decoyState), {}), "decoy");
    std::ifstream moved(root / "moved" / "state.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "new");
}

// Reads are bounded by the caller's limit, and a folder in a file's place is no file, whether it
// is read by path or inside an opened folder.
TEST(OpenedFolder, ReadsAreBoundedAndTakeOnlyRegularFiles) {
    testing::TempLocations temp("bounded-reads");
    const fs::path root = temp.root();
    writeFile(root / "ten.txt", "0123456789");
    fs::create_directories(root / "folder.json");
    auto folder = platform::Folder::open(root.string(), platform::Links::follow);
    ASSERT_TRUE(folder);
    struct Case {
        const char* name;
        std::size_t limit;
        std::string expected;  // the content, or the end of the error text
        bool ok;
    };
    const Case cases[] = {
        {"ten.txt", 10, "0123456789", true},
        {"ten.txt", 9, ": file too large", false},
        {"folder.json", 1024, ": is a directory", false},
    };
    for (const Case& c : cases) {
        const std::string path = (root / c.name).string();
        for (auto read :
             {folder->read(c.name, false, c.limit), platform::readFile(path, false, c.limit)}) {
            ASSERT_EQ(bool(read), c.ok) << c.name << " " << c.limit;
            if (c.ok) {
                EXPECT_EQ(*read, c.expected);
            } else {
                EXPECT_TRUE(read.error().text.ends_with(c.expected)) << read.error().text;
            }
        }
    }
}

}  // namespace
}  // namespace launcher
