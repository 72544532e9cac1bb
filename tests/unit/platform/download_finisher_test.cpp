// The download finisher against a file system kept in memory, whose steps can be made to fail:
// what becomes of the destination and of the temporary file on success and on each failure.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/download_common.h"
#include "platform/process.h"

namespace launcher::platform {
namespace {

// Files by path; folders by path. Every operation is written to `steps`, and an operation named
// in `failing` fails with the reason "refused" (a write only once `writesBeforeFailure` writes
// have succeeded).
struct MemoryFiles final : DownloadFileSystem {
    // Holds destinations and temporary files alike, so comparing the whole map also shows whether
    // a temporary file was left behind.
    std::map<std::string, std::string> files;
    std::vector<std::string> folders;
    // Looking up a path that was never created adds it as false, so it counts as closed.
    std::map<std::string, bool> open;  // path -> still open
    std::vector<std::string> steps;
    // Empty matches no operation, so everything succeeds unless a test names a step.
    std::string failing;
    int writesBeforeFailure = 0;

    // Keeps a reference to its owner and writes to it even when destroyed, so the MemoryFiles must
    // outlive every file it hands out.
    struct File final : DownloadFile {
        MemoryFiles& owner;
        std::string path;
        File(MemoryFiles& o, std::string p) : owner(o), path(std::move(p)) {}
        // Dropping the file counts as closing it, so a later remove passes the open check without
        // an explicit close.
        ~File() override { owner.open[path] = false; }
        // Recorded before the outcome is decided, so a failed step appears in the list too.
        Status step(const std::string& name) {
            owner.steps.push_back(name);
            if (owner.failing == name) {
                return fail("refused");
            }
            return {};
        }
        Status write(std::string_view bytes) override {
            // The count is compared before it drops: starting at 1, the first write sees 1 and
            // passes, the second sees 0 and fails. It moves only while "write" is the failing
            // operation.
            if (owner.failing == "write" && owner.writesBeforeFailure-- <= 0) {
                owner.steps.push_back("write");
                return fail("refused");
            }
            owner.steps.push_back("write");
            owner.files[path] += bytes;
            return {};
        }
        Status flushToDisk() override { return step("flush"); }
        Status makeRunnable() override { return step("runnable"); }
        Status close() override {
            // Marked closed before the step can fail, so a file whose close reports an error can
            // still be removed.
            owner.open[path] = false;
            return step("close");
        }
    };

    std::string_view separators() const override { return "/"; }
    bool isFolder(const std::string& path) override {
        return std::ranges::find(folders, path) != folders.end();
    }
    Result<std::unique_ptr<DownloadFile>> create(const std::string& path) override {
        steps.push_back("create");
        if (failing == "create") {
            return fail("refused");
        }
        // Makes the entry at once, or empties an existing one, so a file that is never written
        // still exists with no content. A refused create returns earlier and leaves no entry.
        files[path].clear();
        open[path] = true;
        return std::make_unique<File>(*this, path);
    }
    Status replace(const std::string& from, const std::string& to) override {
        // Windows renames and deletes no file that is still open without sharing.
        EXPECT_FALSE(open[from]) << "renamed while open: " << from;
        steps.push_back("replace");
        if (failing == "replace") {
            return fail("refused");
        }
        // Overwrites whatever the destination held; a refused replace has returned by now, leaving
        // both entries as they were.
        files[to] = files[from];
        files.erase(from);
        return {};
    }
    void remove(const std::string& path) override {
        EXPECT_FALSE(open[path]) << "removed while open: " << path;
        steps.push_back("remove");
        files.erase(path);
    }
};

const std::string kUrl = "https://updates.example/tools/tool.exe";

// Builds the name the finisher is expected to use: for "/tools", "tool.exe" and process 42 it is
// "/tools/.tool.exe.part-42". It lies in the destination's own folder, so the final rename crosses
// no file system.
std::string temporaryOf(const std::string& folder, const std::string& name) {
    return folder + "/." + name + ".part-" + std::to_string(currentProcessId());
}

TEST(DownloadFinisher, WholeBodyIsFlushedBeforeItReplacesTheDestination) {
    MemoryFiles files;
    files.files["/tools/tool.exe"] = "old";
    DownloadFinisher finisher(files, "/tools/tool.exe");
    ASSERT_TRUE(finisher.receive("new ", kUrl));
    // The first piece is already in the temporary file before the second arrives.
    EXPECT_EQ(files.files[temporaryOf("/tools", "tool.exe")], "new ");
    ASSERT_TRUE(finisher.receive("body", kUrl));
    EXPECT_EQ(files.files["/tools/tool.exe"], "old");  // untouched while the body arrives

    const auto done = finisher.finish(std::nullopt, kUrl);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(*done, "/tools/tool.exe");
    EXPECT_EQ(files.files, (std::map<std::string, std::string>{{"/tools/tool.exe", "new body"}}));
    // Replace comes last, so the destination changes only once the new file is flushed, runnable
    // and closed.
    EXPECT_EQ(files.steps, (std::vector<std::string>{"create", "write", "write", "flush",
                                                     "runnable", "close", "replace"}));
}

TEST(DownloadFinisher, AnEmptyBodyMakesAnEmptyFileAndAFolderTakesTheUrlsName) {
    MemoryFiles files;
    files.folders = {"/tools"};
    DownloadFinisher finisher(files, "/tools");
    // No piece was received, so the URL first reaches the finisher here and the file has to be
    // created within this call. The query is no part of the name: "tool.exe?x=1" gives "tool.exe".
    const auto done = finisher.finish(std::nullopt, kUrl + "?x=1");
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(*done, "/tools/tool.exe");
    EXPECT_EQ(files.files, (std::map<std::string, std::string>{{"/tools/tool.exe", ""}}));
    EXPECT_EQ(files.steps,
              (std::vector<std::string>{"create", "flush", "runnable", "close", "replace"}));
}

// Each failure leaves the destination as it was and no temporary file, and names its step.
TEST(DownloadFinisher, AnyFailureLeavesTheDestinationAndNoTemporaryFile) {
    const std::string temporary = temporaryOf("/tools", "tool.exe");
    struct Case {
        std::string failing;
        int writesBeforeFailure;
        std::optional<Error> transferFailure;
        std::string error;
    };
    // With one write allowed, the temporary file already holds "one" when the second piece fails,
    // so there is something to clean up. Only the write error names the temporary file; the other
    // steps name the destination, and a transfer's own error is passed on without a prefix.
    const std::vector<Case> cases = {
        {"create", 0, std::nullopt, "open /tools/tool.exe: refused"},
        {"write", 1, std::nullopt, "write " + temporary + ": refused"},
        {"", 0, Error{"connection cut"}, "connection cut"},
        {"flush", 0, std::nullopt, "sync /tools/tool.exe: refused"},
        {"runnable", 0, std::nullopt, "chmod /tools/tool.exe: refused"},
        {"close", 0, std::nullopt, "close /tools/tool.exe: refused"},
        {"replace", 0, std::nullopt, "rename /tools/tool.exe: refused"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing.empty() ? "transfer" : c.failing);
        MemoryFiles files;
        files.files["/tools/tool.exe"] = "old";
        files.failing = c.failing;
        files.writesBeforeFailure = c.writesBeforeFailure;
        {
            // The inner scope destroys the finisher before the last check, so the count also
            // covers what its destructor does.
            DownloadFinisher finisher(files, "/tools/tool.exe");
            const bool first = finisher.receive("one", kUrl);
            const bool second = first && finisher.receive("two", kUrl);
            // A piece that could not be written stops the transfer.
            EXPECT_EQ(second, c.failing != "create" && c.failing != "write");
            // Called even after a refused piece, since receive only returns false and the error
            // text comes out here.
            const auto done = finisher.finish(c.transferFailure, kUrl);
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error().text, c.error);
            EXPECT_EQ(files.files,
                      (std::map<std::string, std::string>{{"/tools/tool.exe", "old"}}));
        }
        // Nothing is left for the finisher to remove when it goes.
        EXPECT_EQ(files.files.size(), 1u);
    }
}

TEST(DownloadFinisher, AWriteFailureOutranksTheTransfersOwnAndAFolderNeedsAName) {
    MemoryFiles files;
    files.failing = "write";
    DownloadFinisher finisher(files, "/tools/tool.exe");
    EXPECT_FALSE(finisher.receive("one", kUrl));
    EXPECT_FALSE(finisher.receive("two", kUrl));  // no second try after a failure
    // The transfer's error merely follows from the refused piece, so the stored write error, which
    // is the cause, is the one reported.
    const auto done = finisher.finish(Error{"aborted by callback"}, kUrl);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, "write " + temporaryOf("/tools", "tool.exe") + ": refused");
    EXPECT_TRUE(files.files.empty());

    MemoryFiles folder;
    folder.folders = {"/tools"};
    DownloadFinisher unnamed(folder, "/tools");
    // The URL ends in a slash, so it offers no name to put into the folder.
    const auto none = unnamed.finish(std::nullopt, "https://updates.example/");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "no file name in https://updates.example/");
    EXPECT_TRUE(folder.files.empty());
    // The folder lookup records no step, so an empty list means that no file was created, not even
    // one removed again.
    EXPECT_TRUE(folder.steps.empty());
}

}  // namespace
}  // namespace launcher::platform
