// The Win32 file layer under Wine: the long-path form every path takes on its way to the file
// API, readers that never block a replace, the replace's retry while a reader holds the file,
// and clearing a folder that is swapped for a link in the middle.
#include <windows.h>
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/win32/file_access.h"
#include "platform/win32/wide.h"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;

std::wstring currentFolder() {
    // Given no buffer, the call returns the length with the closing null; given one, the length
    // without it. So the text is made one character too long and then cut: C:\work asks for 8 and
    // ends at 7.
    std::wstring folder(::GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(::GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
    return folder;
}

// A fresh folder under the temporary folder, given as the program gives paths: UTF-8 text.
std::string scratchFolder(const std::string& name) {
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::string folder = win32::toUtf8(temp) + "launcher files " + name;
    removeTree(folder);
    EXPECT_TRUE(makeFolders(folder, 0755)) << folder;
    return folder;
}

// A failed read comes back as its error text in angle brackets, so a comparison with the expected
// content fails and prints the reason.
std::string contentOf(const std::string& path) {
    auto content = readFile(path, false, kRecordFileLimit);
    return content ? *content : "<" + content.error().text + ">";
}

void writeText(const std::string& path, std::string_view text) {
    ASSERT_TRUE(replaceFileAtomically(path, text, 0644)) << path;
}

// Files and folders both count. The C++ library's own exists would report a long-form path as
// missing on Windows.
bool exists(const std::string& path) {
    return ::GetFileAttributesW(win32::apiPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A failed listing yields one odd name rather than an empty list, so it cannot pass where a test
// expects an empty folder.
std::vector<std::string> namesIn(const std::string& folder) {
    auto names = listFolder(folder);
    EXPECT_TRUE(names) << folder;
    return names.value_or(std::vector<std::string>{"<failed>"});
}

TEST(LongPaths, EveryPathReachesTheFileApiInItsLongForm) {
    const std::wstring here = currentFolder();
    std::string deep = "C:\\tools";
    // The twelve names add 398 characters: ten of 33 with the backslash and a one-digit number,
    // two of 34. With C:\tools that is 406, well past MAX_PATH (260).
    for (int i = 0; i < 12; ++i) {
        deep += "\\folder with a rather long name " + std::to_string(i);
    }
    struct Case {
        std::string path;
        std::wstring expected;
    };
    const Case cases[] = {
        {"C:\\ProgramData\\Launcher\\state.json", L"\\\\?\\C:\\ProgramData\\Launcher\\state.json"},
        {"C:/ProgramData/./Launcher/../x.json", L"\\\\?\\C:\\ProgramData\\x.json"},
        {"C:\\a\\\\b", L"\\\\?\\C:\\a\\b"},
        {deep, L"\\\\?\\" + win32::toWide(deep)},
        {"C:\\Users\\Zoë ✓\\名前.txt", L"\\\\?\\C:\\Users\\Zoë ✓\\名前.txt"},
        {"\\\\server\\share\\tools\\a.exe", L"\\\\?\\UNC\\server\\share\\tools\\a.exe"},
        {"//server/share/tools", L"\\\\?\\UNC\\server\\share\\tools"},
        {"relative\\file.txt", L"\\\\?\\" + here + L"\\relative\\file.txt"},
        // Already in the long form, or a device: as they are.
        {"\\\\?\\C:\\already\\long", L"\\\\?\\C:\\already\\long"},
        {"\\\\.\\NUL", L"\\\\.\\NUL"},
        {"", L""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(win32::apiPath(c.path), c.expected) << c.path;
        // The program's text comes back unmarked.
        if (c.expected.starts_with(L"\\\\?\\")) {
            EXPECT_FALSE(win32::textOfApiPath(win32::apiPath(c.path)).starts_with("\\\\?\\"))
                << c.path;
        }
    }
    // A share must get its two leading backslashes back; merely losing the prefix would leave
    // UNC\server\share\tools.
    EXPECT_EQ(win32::textOfApiPath(win32::apiPath("//server/share/tools")),
              "\\\\server\\share\\tools");
    EXPECT_EQ(win32::textOfApiPath(win32::apiPath(deep)), deep);
}

// By default Windows refuses a path this long without the long form, so a function that passes its
// path on unconverted fails there.
TEST(LongPaths, FilesAndFoldersFarBelowMaxPath) {
    const std::string root = scratchFolder("deep ✓");
    std::string deep = root;
    for (int i = 0; i < 12; ++i) {
        deep += "\\folder with a rather long name " + std::to_string(i);
    }
    ASSERT_GT(deep.size(), 400u);
    ASSERT_TRUE(makeFolders(deep, 0755));
    const std::string file = deep + "\\state.json";
    writeText(file, "first");
    ASSERT_TRUE(appendToFile(file, " and more", 0644, nullptr));
    EXPECT_EQ(contentOf(file), "first and more");
    EXPECT_EQ(readWholeFile(file).value_or("?"), "first and more");
    EXPECT_TRUE(fileExists(file));
    EXPECT_EQ(namesIn(deep), std::vector<std::string>{"state.json"});
    bool openFailed = false;
    EXPECT_FALSE(listFolder(deep + "\\missing", &openFailed));
    EXPECT_TRUE(openFailed);
    // DeleteFileW refuses a read-only file, so the removal that follows has to get past the mark.
    ASSERT_TRUE(setFileMode(file, 0444));
    ASSERT_TRUE(removeTree(root));
    EXPECT_FALSE(exists(root));
}

TEST(SharedReading, ReadersOpenBesideAProgramAboutToReplaceTheFile) {
    const std::string folder = scratchFolder("shared reading");
    const std::string file = folder + "\\registeredToolInfo.json";
    writeText(file, "old");
    // A program that renames over a file or deletes it opens it with DELETE access. Windows lets
    // a reader in beside it only when the reader shares delete; the same reader, once open, lets
    // the rename happen.
    HANDLE replacer = ::CreateFileW(win32::apiPath(file).c_str(), GENERIC_READ | DELETE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(replacer, INVALID_HANDLE_VALUE);
    // The handle above shares everything, so a refusal could only come from what the reader itself
    // shares. Both reading functions are tried, as either might open without FILE_SHARE_DELETE.
    EXPECT_EQ(readWholeFile(file).value_or("<failed>"), "old");
    EXPECT_EQ(readFile(file, true, kRecordFileLimit).value_or("<failed>"), "old");
    ::CloseHandle(replacer);
    removeTree(folder);
}

TEST(SharedReading, FailuresNameTheFile) {
    const std::string folder = scratchFolder("read failures");
    struct Case {
        std::string path;
        std::string error;
    };
    // The first word names the step that failed. Opening a folder as a plain file gives access
    // denied on Windows, so the second row holds the reader to saying what is really wrong.
    const Case cases[] = {
        {folder + "\\missing.json", "open " + folder + "\\missing.json: No such file or directory"},
        {folder, "read " + folder + ": is a directory"},
    };
    for (const auto& c : cases) {
        const auto content = readWholeFile(c.path);
        ASSERT_FALSE(content) << c.path;
        EXPECT_EQ(content.error().text, c.error);
    }
    const std::string readOnly = folder + "\\read-only.json";
    writeText(readOnly, "x");
    ASSERT_TRUE(setFileMode(readOnly, 0444));
    EXPECT_EQ(readFile(readOnly, false, kRecordFileLimit).value_or("<failed>"), "x");
    removeTree(folder);
}

TEST(AtomicReplace, SharingConflictsAreTriedAgainAFewTimes) {
    struct Case {
        std::vector<DWORD> results;  // of the attempts, in order
        DWORD expected;
        std::size_t attempts;
    };
    // A success placed after the expected end shows a retry too many, as it would be returned
    // instead of the error. With five denials and then a success, the fifth denial is the answer,
    // after four pauses, and the sixth entry stays unread. Path not found and disk full end the
    // attempts at once. A row needs at least as many results as the attempts made.
    const Case cases[] = {
        {{ERROR_SUCCESS}, ERROR_SUCCESS, 1},
        {{ERROR_SHARING_VIOLATION, ERROR_SUCCESS}, ERROR_SUCCESS, 2},
        {{ERROR_ACCESS_DENIED, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
         ERROR_SUCCESS,
         4},
        {{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
          ERROR_ACCESS_DENIED, ERROR_SUCCESS},
         ERROR_ACCESS_DENIED,
         5},
        {{ERROR_SHARING_VIOLATION, ERROR_PATH_NOT_FOUND, ERROR_SUCCESS}, ERROR_PATH_NOT_FOUND, 2},
        {{ERROR_DISK_FULL, ERROR_SUCCESS}, ERROR_DISK_FULL, 1},
    };
    for (const auto& c : cases) {
        std::size_t attempts = 0;
        std::size_t pauses = 0;
        const DWORD result =
            win32::retrySharingConflicts([&] { return c.results[attempts++]; }, [&] { ++pauses; });
        EXPECT_EQ(result, c.expected) << "case of " << c.results.size() << " results";
        EXPECT_EQ(attempts, c.attempts);
        EXPECT_EQ(pauses, c.attempts - 1) << "a pause between two attempts, none after the last";
    }
}

// A program of its own that holds the file open as a plain reader does, until it is let go.
class HeldFile {
  public:
    // Two pipes tie the helper to this object: it reports on its standard output, and release
    // closes its standard input to end it. The constructor waits for the report, so held() is
    // settled before the test goes on.
    explicit HeldFile(const std::string& path) {
        wchar_t self[MAX_PATH];
        ::GetModuleFileNameW(nullptr, self, MAX_PATH);
        const std::wstring helper =
            fs::path(self).parent_path().parent_path() / L"wine-helpers" / L"hold_file.exe";
        // All four pipe ends start out inheritable, and this process's two are then taken out.
        // Were the helper to inherit the writing end of its own input, closing input_ would not
        // end that input, and release would wait forever.
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        HANDLE childIn = nullptr;
        HANDLE childOut = nullptr;
        ::CreatePipe(&childIn, &input_, &inherit, 0);
        ::CreatePipe(&output_, &childOut, &inherit, 0);
        ::SetHandleInformation(input_, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(output_, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childIn;
        startup.hStdOutput = childOut;
        startup.hStdError = childOut;
        // The quotes keep a path with spaces, as the scratch folder's is, in one argument.
        // CreateProcessW may write into this text, so it has to be a buffer that can change.
        std::wstring line = L"\"" + helper + L"\" \"" + win32::apiPath(path) + L"\"";
        PROCESS_INFORMATION process{};
        started_ = ::CreateProcessW(helper.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    nullptr, &startup, &process);
        ::CloseHandle(childIn);
        ::CloseHandle(childOut);
        // The helper's ends are closed here by now, so if it exits without a word the read below
        // ends instead of hanging.
        if (started_) {
            ::CloseHandle(process.hThread);
            process_ = process.hProcess;
            char text[16] = {};
            DWORD got = 0;
            ::ReadFile(output_, text, 4, &got, nullptr);
            held_ = std::string_view(text, got) == "held";
        }
    }
    ~HeldFile() { release(); }
    bool held() const { return held_; }
    // Lets the file go; the exit status of the holder.
    DWORD release() {
        // 99 means that no exit status was had: the helper did not start, or was already released.
        // The input must be closed before the wait, which has no time limit. Handles are nulled
        // once closed, so the destructor may call this again after the test did.
        DWORD status = 99;
        if (input_ != nullptr) {
            ::CloseHandle(input_);
            input_ = nullptr;
        }
        if (process_ != nullptr) {
            ::WaitForSingleObject(process_, INFINITE);
            ::GetExitCodeProcess(process_, &status);
            ::CloseHandle(process_);
            process_ = nullptr;
        }
        if (output_ != nullptr) {
            ::CloseHandle(output_);
            output_ = nullptr;
        }
        return status;
    }

  private:
    bool started_ = false;
    bool held_ = false;
    HANDLE input_ = nullptr;
    HANDLE output_ = nullptr;
    HANDLE process_ = nullptr;
};

// While the helper holds the file, the replace has to fail and leave the folder as it was. The
// same call succeeds once the helper has ended, which shows that the holder alone was in the way.
TEST(AtomicReplace, AReaderWithoutDeleteSharingHoldsTheOldFileInPlace) {
    const std::string folder = scratchFolder("held file");
    const std::string file = folder + "\\state.json";
    writeText(file, "old");
    {
        HeldFile holder(file);
        ASSERT_TRUE(holder.held()) << "the hold_file helper beside the unit tests";
        const auto replaced = replaceFileAtomically(file, "new", 0644);
        ASSERT_FALSE(replaced);
        EXPECT_TRUE(replaced.error().text.starts_with("rename " + file + ": "))
            << replaced.error().text;
        EXPECT_EQ(contentOf(file), "old");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"state.json"})
            << "the temporary file is removed";
        EXPECT_EQ(holder.release(), 0u);
    }
    ASSERT_TRUE(replaceFileAtomically(file, "new", 0644));
    EXPECT_EQ(contentOf(file), "new");
    removeTree(folder);
}

// Makes `link` a junction to `target`; false where the file system has none (Wine).
bool makeJunction(const std::string& link, const std::string& target) {
    // A junction begins as an empty folder that then gets reparse data.
    if (!::CreateDirectoryW(win32::apiPath(link).c_str(), nullptr)) {
        return false;
    }
    // A folder opens as a handle only with backup semantics; the reparse flag opens the folder
    // itself, not what it may point to.
    HANDLE handle =
        ::CreateFileW(win32::apiPath(link).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ::RemoveDirectoryW(win32::apiPath(link).c_str());
        return false;
    }
    // A mount-point reparse buffer: tag, length, two name offsets and lengths, then the names.
    const std::wstring substitute = L"\\??\\" + win32::toWide(target);
    const std::size_t nameBytes = (substitute.size() + 1 + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(16 + nameBytes, 0);
    const auto put16 = [&](std::size_t at, std::size_t value) {
        const auto v = static_cast<USHORT>(value);
        std::memcpy(buffer.data() + at, &v, sizeof v);
    };
    const ULONG tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    // The length leaves out the first 8 bytes: 8 + 20 = 28 in that example. The name lengths leave
    // out the nulls, so the substitute has 16 bytes and the empty print name begins at 18, just
    // after its null. The buffer's zeros serve as both nulls.
    put16(4, 8 + nameBytes);
    put16(8, 0);
    put16(10, substitute.size() * sizeof(wchar_t));
    put16(12, (substitute.size() + 1) * sizeof(wchar_t));
    put16(14, 0);
    std::memcpy(buffer.data() + 16, substitute.c_str(), substitute.size() * sizeof(wchar_t));
    DWORD ignored = 0;
    const bool made =
        ::DeviceIoControl(handle, FSCTL_SET_REPARSE_POINT, buffer.data(),
                          static_cast<DWORD>(buffer.size()), nullptr, 0, &ignored, nullptr);
    ::CloseHandle(handle);
    // The folder made above goes again, so the caller can put one of its own at `link`.
    if (!made) {
        ::RemoveDirectoryW(win32::apiPath(link).c_str());
    }
    return made;
}

TEST(RemoveTree, AFolderSwappedAfterItsCheckIsNotFollowed) {
    const std::string root = scratchFolder("swap");
    const std::string workspace = root + "\\workspace";
    const std::string outputs = workspace + "\\outputs";
    const std::string elsewhere = root + "\\elsewhere";
    ASSERT_TRUE(makeFolders(outputs + "\\run 1", 0755));
    writeText(outputs + "\\run 1\\result.txt", "result");
    writeText(outputs + "\\log.txt", "log");
    ASSERT_TRUE(makeFolders(elsewhere, 0755));
    writeText(elsewhere + "\\precious.txt", "precious");

    // Between the check that "outputs" is a folder and its listing, someone moves the folder away
    // and puts a junction to "elsewhere" in its place (where the file system has no junctions,
    // a folder holding the same file: the walk must not reach either).
    bool swapped = false;
    // The walk hands over a folder's path; only the exact text of `outputs` sets off the swap, and
    // only once. A failed ASSERT in here ends the lambda alone, not the test.
    const auto swap = [&](const std::string& folder) {
        if (folder != outputs || swapped) {
            return;
        }
        swapped = true;
        ASSERT_TRUE(
            ::MoveFileW(win32::apiPath(outputs).c_str(), win32::apiPath(root + "\\moved").c_str()));
        if (!makeJunction(outputs, elsewhere)) {
            ASSERT_TRUE(makeFolders(outputs, 0755));
            writeText(outputs + "\\precious.txt", "precious");
        }
    };
    const Status cleared = win32::removeTreeObserved(workspace, swap);
    ASSERT_TRUE(swapped);
    EXPECT_FALSE(cleared) << "what took the folder's place stays, so the workspace is not empty";
    EXPECT_EQ(contentOf(elsewhere + "\\precious.txt"), "precious");
    // Through a junction this reads the file in `elsewhere`, otherwise the copy in the replacement
    // folder; it has to be there either way.
    EXPECT_EQ(contentOf(outputs + "\\precious.txt"), "precious");
    removeTree(root);
}

TEST(RemoveTree, NestedFoldersReadOnlyFilesAndMissingPaths) {
    const std::string root = scratchFolder("remove tree");
    const std::string tree = root + "\\Zoë ✓";
    ASSERT_TRUE(makeFolders(tree + "\\a\\b\\c", 0755));
    writeText(tree + "\\a\\b\\c\\deep.txt", "x");
    writeText(tree + "\\a\\read-only.txt", "x");
    ASSERT_TRUE(setFileMode(tree + "\\a\\read-only.txt", 0444));
    writeText(tree + "\\top.txt", "x");
    EXPECT_TRUE(removeTree(tree));
    EXPECT_FALSE(exists(tree));
    EXPECT_TRUE(removeTree(tree)) << "a missing path is no error";
    EXPECT_TRUE(removeTree(root + "\\no such folder\\x")) << "nor a missing parent";
    writeText(root + "\\single.txt", "x");
    EXPECT_TRUE(removeTree(root + "\\single.txt"));
    EXPECT_EQ(namesIn(root), std::vector<std::string>{});
    removeTree(root);

    // Parents up to the drive's root are made as needed.
    wchar_t drive[MAX_PATH];
    ASSERT_GT(::GetEnvironmentVariableW(L"SystemDrive", drive, MAX_PATH), 0u);
    // SystemDrive holds C: without a backslash, so it is added here.
    const std::string top = win32::toUtf8(drive) + "\\launcher files top";
    removeTree(top);
    EXPECT_TRUE(makeFolders(top + "\\a\\b", 0755));
    EXPECT_TRUE(exists(top + "\\a\\b"));
    EXPECT_TRUE(removeTree(top));
}

}  // namespace
}  // namespace launcher::platform
