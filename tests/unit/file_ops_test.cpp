#include "platform/file_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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
        auto read = folder->read(c.name, [&] {
            ++shown;
            return "<" + c.name + ">";
        });
        ASSERT_EQ(bool(read), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(read->bytes, c.bytes) << c.name;
            EXPECT_EQ(shown, 0) << c.name;
        } else {
            EXPECT_EQ(read.error().text, c.bytes) << c.name;
        }
    }
    auto missing = folder->read("gone.json", [] { return std::string("<gone>"); });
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
    auto read = folder->read("a.json", [] { return std::string("a.json"); });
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

    auto present = platform::readFileIfPresent((root / "list.json").string(), true);
    ASSERT_TRUE(present);
    ASSERT_TRUE(*present);
    EXPECT_EQ((*present)->bytes, "[]");

    for (const char* absent : {"none.json", "none/list.json", "list.json/below"}) {
        auto read = platform::readFileIfPresent((root / absent).string(), true);
        ASSERT_TRUE(read) << absent << ": " << read.error().text;
        EXPECT_FALSE(*read) << absent;
    }
    const std::string folderPath = (root / "folder.json").string();
    auto folder = platform::readFileIfPresent(folderPath, true);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(folder.error().text.starts_with("open " + folderPath + ": ") ||
                folder.error().text == "read " + folderPath + ": is a directory")
        << folder.error().text;
}

}  // namespace
}  // namespace launcher
