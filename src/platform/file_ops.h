// The program's one way to the disk: status queries, folder listings, reads, writes, atomic
// replacement and removal, by path or relative to an opened folder. Two rules hold for every
// operation. A file is opened without following a link in its place and without blocking, and
// anything but a regular file is refused with the error of a file that cannot be read; no read
// goes past the file's size or past the caller's limit. Inside an opened Folder every operation
// goes through the folder's descriptor or handle, so a folder swapped for a link after it was
// opened is never followed. On Windows everything is the Win32 API with the long-path form; no
// file function of the C runtime is used (msvcrt's stat reads a \\?\ path as missing).
// Blocking; thread-safe.
// Blocking (the disk); thread-safe, and an opened Folder may be used from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace launcher::platform {

// Reads the whole file. While it is open, others may read, write, rename and delete it (on
// Windows: FILE_SHARE_DELETE too), so a reader never makes an atomic replace fail. With
// `alsoForWriting` the file is opened for reading and writing, as the programs that share the
// file do, so that a read-only or locked file fails to open. Errors: "open <path>: <reason>",
// "read <path>: is a directory", "read <path>: <reason>". `room` bytes more are reserved behind
// the content, so that the caller may append that much without the content being copied.
// At most `limit` bytes are read: a larger file fails with "read <path>: file too large".
// Anything but a regular file (a folder, a FIFO, a device, a link in the file's place) fails.
Result<std::string> readFile(const std::string& path, bool alsoForWriting, std::size_t limit,
                             std::size_t room = 0);

// The largest files the program reads for its settings and records.
inline constexpr std::size_t kRecordFileLimit = 64 * 1024 * 1024;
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

// Whether a stamp taken at `changeSeconds`/`changeNanoseconds` was settled when the clock read
// `beforeSeconds`/`beforeNanoseconds` before the file was examined: a whole change-time step lies
// between them.
bool isSettled(std::int64_t changeSeconds, std::int64_t changeNanoseconds,
               std::int64_t beforeSeconds, std::int64_t beforeNanoseconds);

// Reads the whole file with its stamp; otherwise as readFile. A file that does not exist gives
// no value instead of an error.
Result<std::optional<FileRead>> readFileIfPresent(const std::string& path, bool alsoForWriting,
                                                  std::size_t limit);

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
    Result<FileRead> read(const std::string& name, const ShownPath& shownPath, std::size_t limit,
                          bool alsoForWriting = false) const;

  private:
    OpenFolder() = default;
    static void close(void* handle);  // per target
    std::vector<std::string> names_;
    void* handle_ = nullptr;  // the open folder: DIR* (POSIX) or HANDLE (Windows)
    std::string path_;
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
    file,  // a regular file
    folder,
    link,   // a symbolic link, or on Windows any reparse point (junction, mount point)
    other,  // a FIFO, a device, a socket
};
// An error only when the entry cannot be examined for another reason than its absence.
Result<EntryKind> entryKind(const std::string& path);

// What a status query tells of an entry, its last component not followed.
struct EntryStatus {
    EntryKind kind = EntryKind::missing;
    std::uint64_t size = 0;
    std::chrono::system_clock::time_point modified;
};
// The entry's status; kind missing when there is none. An error as entryKind.
Result<EntryStatus> entryStatus(const std::string& path);

// Renames a file, replacing a file of the new name. Errors: "rename <from>: <reason>".
Status renameEntry(const std::string& from, const std::string& to);

// Opens the existing file for reading and writing, without creating, truncating or following a
// link in its place, and closes it again: whether the file may be read and written as the
// programs that share it do. Errors: "open <path>: <reason>".
Status checkOpensForReadWrite(const std::string& path);

// The folder part of a path (everything before its last separator), and its last component.
std::string parentFolderOf(std::string_view path);
std::string lastComponentOf(std::string_view path);

// Whether a folder is opened through a link in its place.
enum class Links { follow, refuse };

// A regular file opened for reading piece by piece (Folder::openForReading), so that a large file
// can be passed on without being held whole. Others may replace the file by a rename, or delete
// it, while it is open (on Windows too: it is opened with every sharing); what is read stays the
// file that was opened. Move-only; not shared between threads.
class ReadingFile {
  public:
    ReadingFile(ReadingFile&& other) noexcept;
    ReadingFile& operator=(ReadingFile&& other) noexcept;
    ReadingFile(const ReadingFile&) = delete;
    ReadingFile& operator=(const ReadingFile&) = delete;
    ~ReadingFile();

    // The size when it was opened.
    std::uint64_t size() const { return size_; }
    // Appends up to `room` of the next bytes to `out`; 0 at the end of the file.
    Result<std::size_t> readSome(std::string& out, std::size_t room);
    // Reads from the start again.
    Status rewind();

  private:
    friend class Folder;
    ReadingFile() = default;
    static void close(std::intptr_t handle);  // per target
    std::intptr_t handle_ = -1;               // file descriptor, or HANDLE on Windows
    std::uint64_t size_ = 0;
    std::string path_;
};

// A folder opened once, in which every later operation works through the folder's descriptor or
// handle: a name is never looked up again from the top, so a swap of this folder (or of one of
// its parents) for a link after the open sends nothing elsewhere. Names must be path components
// (isPathComponent). Errors name the entries by the folder's path and the name. Move-only; not
// shared between threads.
class Folder {
  public:
    // Opens the folder. With Links::refuse a link (any reparse point) in the folder's place is
    // refused with "open <path>: not a folder"; a missing folder gives "open <path>: <reason>"
    // and sets `missing` when asked.
    static Result<Folder> open(const std::string& path, Links links, bool* missing = nullptr);
    Folder(Folder&& other) noexcept;
    Folder& operator=(Folder&& other) noexcept;
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    ~Folder();

    const std::string& path() const { return path_; }
    // The path of an entry of this folder, for messages.
    std::string pathOf(std::string_view name) const;

    // The child folder, made first when `create` and missing; a link or anything but a folder in
    // its place is refused ("open <path>: not a folder"), as with Links::refuse.
    Result<Folder> openFolder(const std::string& name, bool create, bool* missing = nullptr) const;
    // The status of an entry, not following a link.
    Result<EntryStatus> statusOf(const std::string& name) const;
    // The names in the folder, without "." and "..".
    Result<std::vector<std::string>> list() const;
    // Reads the whole regular file; errors as readFile. `room` as readFile's.
    Result<std::string> read(const std::string& name, bool alsoForWriting, std::size_t limit,
                             std::size_t room = 0) const;
    // Opens the regular file for reading piece by piece; errors as readFile's (a file larger
    // than `limit` is "file too large").
    Result<ReadingFile> openForReading(const std::string& name, std::uint64_t limit) const;
    // Whether replace() here succeeds while another handle still reads the file it replaces:
    // always on Linux; on Windows where the rename has POSIX semantics (Windows 10 1709 and
    // later on NTFS; not before, nor on FAT, nor under Wine). Found out once per process, by
    // replacing the file `probe` (made and removed here) while it is open.
    bool replacesOpenFiles(const std::string& probe) const;
    // Replaces the file atomically, as replaceFileAtomically, inside this folder.
    Status replace(const std::string& name, std::string_view content, unsigned mode) const;
    // Removes the entry, a folder with everything below it, links as links. Missing is success.
    Status remove(const std::string& name) const;
    // Removes the entry only when it is a link (on Windows any reparse point); anything else
    // stays, which is success too.
    Status removeLink(const std::string& name) const;

  private:
    Folder() = default;
    static void close(std::intptr_t handle);  // per target
    std::intptr_t handle_ = -1;               // file descriptor, or HANDLE on Windows
    std::string path_;
};

}  // namespace launcher::platform
