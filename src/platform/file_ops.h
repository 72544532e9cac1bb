// File operations that need the operating system: modes, flushing to disk, atomic replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher::platform {

// The file system library's path for a UTF-8 path text. On Windows the path is made absolute and
// normalised and carries the \\?\ mark, so that no file call is held to MAX_PATH characters.
std::filesystem::path filesystemPath(std::string_view utf8);
// The UTF-8 text of such a path, without the mark.
std::string filesystemPathText(const std::filesystem::path& path);

// Reads the whole file. While it is open, others may read, write, rename and delete it (on
// Windows: FILE_SHARE_DELETE too), so a reader never makes an atomic replace fail. With
// `alsoForWriting` the file is opened for reading and writing, as the programs that share the
// file do, so that a read-only or locked file fails to open. Errors: "open <path>: <reason>",
// "read <path>: is a directory", "read <path>: <reason>".
Result<std::string> readFile(const std::string& path, bool alsoForWriting = false);
// The names in the folder, without "." and "..", in the order the system lists them. A folder
// that cannot be opened fails with "open <path>: <reason>" and sets `openFailed`; a failure
// while listing gives "readdir <path>: <reason>". Unlike the C++ library of the Windows target,
// which lists the current folder instead of a folder deeper than MAX_PATH characters.
Result<std::vector<std::string>> listFolder(const std::string& path, bool* openFailed = nullptr);

// Writes content to a temporary file beside path, flushes it to disk and renames it over path.
// The file keeps the mode of the file it replaces; a new file gets `mode` less the umask.
Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned mode);
// Whether a write is flushed to disk before the file is closed.
enum class FileFlush { toDisk, none };
// Opens path for appending (created with mode when missing), writes data in one write, flushes
// to disk unless told not to, and closes. `openFailed` tells the caller which step failed.
Status appendToFile(const std::string& path, std::string_view data, unsigned mode, bool* openFailed,
                    FileFlush flush = FileFlush::toDisk);

// An append whose flush to disk is still to come. The file stays open until flushToDisk or the
// destructor closes it, so that a caller can let go of its own locks before it waits for the
// disk. Move-only.
class PendingAppend {
  public:
    PendingAppend() = default;
    PendingAppend(PendingAppend&& other) noexcept;
    PendingAppend& operator=(PendingAppend&& other) noexcept;
    ~PendingAppend();  // closes without flushing

    // Flushes the file to disk (nothing to do when the append wrote no bytes) and closes it.
    // Errors: "sync <path>: <reason>".
    Status flushToDisk();

  private:
    friend Result<PendingAppend> appendWithoutFlush(const std::string& path, std::string_view data,
                                                    unsigned mode, bool* openFailed);
    void close();

    std::intptr_t handle_ = -1;  // file descriptor, or HANDLE on Windows
    bool wrote_ = false;
    std::string path_;
};
// appendToFile without the flush and the close: the open, the one write and their errors are
// the same.
Result<PendingAppend> appendWithoutFlush(const std::string& path, std::string_view data,
                                         unsigned mode, bool* openFailed);
// Creates one folder (no parents) with the mode.
Status makeFolder(const std::string& path, unsigned mode);
// Creates the folder and its missing parents with the mode.
Status makeFolders(const std::string& path, unsigned mode);
// Sets the file's permission bits (no effect beyond read-only on Windows).
Status setFileMode(const std::string& path, unsigned mode);
// Removes a file or a folder with everything below it. A link (symbolic link, junction) is
// removed as a link: what it leads to is never entered nor removed. A missing path is no error.
Status removeTree(const std::string& path);

// What a path names, its last component not followed when it is a link.
enum class EntryKind {
    missing,
    folder,
    link,  // a symbolic link, or on Windows any reparse point (junction, mount point)
    other,
};
// An error only when the entry cannot be examined for another reason than its absence.
Result<EntryKind> entryKind(const std::string& path);

}  // namespace launcher::platform
