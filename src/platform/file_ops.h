// File operations that need the operating system: modes, flushing to disk, atomic replace.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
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
// "read <path>: is a directory", "read <path>: <reason>". `room` bytes more are reserved behind
// the content, so that the caller may append that much without the content being copied.
Result<std::string> readFile(const std::string& path, bool alsoForWriting = false,
                             std::size_t room = 0);
// The names in the folder, without "." and "..", in the order the system lists them. A folder
// that cannot be opened fails with "open <path>: <reason>" and sets `openFailed`; a failure
// while listing gives "readdir <path>: <reason>". Unlike the C++ library of the Windows target,
// which lists the current folder instead of a folder deeper than MAX_PATH characters.
Result<std::vector<std::string>> listFolder(const std::string& path, bool* openFailed = nullptr);

// What tells one content of a file from another without reading it: the file's identity (device
// and file number), its size and the time of its last change, to the nanosecond. Equal stamps
// name the same content only when the earlier one was settled (see FileRead).
struct FileStamp {
    std::uint64_t device = 0;
    std::uint64_t fileNumber = 0;
    std::uint64_t size = 0;
    std::int64_t changeSeconds = 0;
    std::int64_t changeNanoseconds = 0;
    bool operator==(const FileStamp&) const = default;
};

// A file's bytes and, where the system gives one, the stamp of the file they were read from.
// `settled` when the change time lies far enough before the read that any later change of the
// file, even one in place that keeps its size, must give another change time (the file systems'
// coarsest change-time step is two seconds). A file changed just before it was read is not
// settled: its stamp cannot vouch for its content, only its bytes can.
struct FileRead {
    std::string bytes;
    std::optional<FileStamp> stamp;
    bool settled = false;
};

// The error texts of a file read, for a file named by `shownPath`: "open <path>: <reason>",
// "read <path>: is a directory", "read <path>: <reason>". The path is built only for an error.
using ShownPath = std::function<std::string()>;

// Reads the whole file with its stamp; otherwise as readFile. A file that does not exist (or
// cannot be examined at all) gives no value instead of an error.
Result<std::optional<FileRead>> readFileIfPresent(const std::string& path, bool alsoForWriting);

// A folder opened and listed once, whose files are then examined and read relative to it: no
// path is built or resolved again per file (on Windows the files are still opened by the
// folder's path and their names).
// Not shared between threads.
// A folder's names as one listing gave them, with the folder's stamp then and whether that stamp
// was settled (see FileRead). The caller may reorder the names.
struct FolderListing {
    std::vector<std::string> names;
    std::optional<FileStamp> stamp;
    bool settled = false;
};

class OpenFolder {
  public:
    // Opens and lists the folder; the names are names(). Errors as listFolder.
    static Result<OpenFolder> open(const std::string& path) {
        FolderListing listing;
        bool listedAnew = false;
        auto opened = open(path, listing, listedAnew);
        if (opened) {
            opened->names_ = std::move(listing.names);
        }
        return opened;
    }
    // Opens the folder and brings `listing` up to date: the folder is listed anew unless the
    // listing was made when the folder had the stamp it has now and that stamp was settled
    // (a file added, removed or renamed in it changes the folder's change time). `listedAnew`
    // tells which; names() stays empty, the names are the listing's. Errors as listFolder.
    static Result<OpenFolder> open(const std::string& path, FolderListing& listing,
                                   bool& listedAnew);
    OpenFolder(OpenFolder&& other) noexcept;
    OpenFolder& operator=(OpenFolder&& other) noexcept;
    OpenFolder(const OpenFolder&) = delete;
    OpenFolder& operator=(const OpenFolder&) = delete;
    ~OpenFolder();

    // The names in the folder, without "." and "..", in the order the system listed them (the
    // caller may reorder them).
    std::vector<std::string>& names() { return names_; }

    // The stamp of the regular file of this name, links followed, without opening it; no value
    // when it cannot be examined, is no regular file, or the system gives no stamp.
    std::optional<FileStamp> stampOf(const std::string& name) const;
    // Reads the whole named file: one open, one status query and, for a regular file whose size
    // did not grow meanwhile, one read. Errors name the file by `shownPath`.
    Result<FileRead> read(const std::string& name, const ShownPath& shownPath,
                          bool alsoForWriting = false) const;

  private:
    OpenFolder() = default;
    std::vector<std::string> names_;
    void* handle_ = nullptr;  // the open folder (POSIX)
    std::string path_;        // the folder its files are opened in (Windows)
};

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
    PendingAppend(PendingAppend&& other) noexcept
        : handle_(std::exchange(other.handle_, kNoHandle)),
          wrote_(other.wrote_),
          path_(std::move(other.path_)) {}
    PendingAppend& operator=(PendingAppend&& other) noexcept {
        if (this != &other) {
            close();
            handle_ = std::exchange(other.handle_, kNoHandle);
            wrote_ = other.wrote_;
            path_ = std::move(other.path_);
        }
        return *this;
    }
    ~PendingAppend() { close(); }  // closes without flushing

    // Flushes the file to disk (nothing to do when the append wrote no bytes) and closes it.
    // Errors: "sync <path>: <reason>".
    Status flushToDisk();

  private:
    friend Result<PendingAppend> appendWithoutFlush(const std::string& path, std::string_view data,
                                                    unsigned mode, bool* openFailed);
    void close();

    static constexpr std::intptr_t kNoHandle = -1;
    std::intptr_t handle_ = kNoHandle;  // file descriptor, or HANDLE on Windows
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
