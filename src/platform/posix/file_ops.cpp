/*
 * Reads, writes, lists, creates and removes files and folders with POSIX calls, and reports a
 * failed call as an operation, a path and a reason. The functions that take a path and the folder
 * classes share the same helpers, which mostly work on a folder's descriptor and a name in it.
 * That keeps a series of steps in one folder even when its path changes meanwhile. Reads also take
 * a stamp of the file, and OpenFolder compares folder stamps to reuse an earlier listing. A file
 * is replaced through a temporary file and a rename, so readers find the old content or the new.
 */
#include "platform/file_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <random>
#include <utility>

namespace launcher::platform {

namespace {

std::string errnoText(const std::string& op, const std::string& path, int error) {
    return op + " " + path + ": " + ::strerror(error);
}

// write may take fewer bytes than asked: of 100 bytes it may take 60, and the next round offers
// the remaining 40. An interrupted call is repeated with the same data. Empty data makes no call
// and succeeds. After an error, part of the data may already be in the file.
Status writeAll(int fd, std::string_view data, const std::string& path) {
    while (!data.empty()) {
        const ssize_t written = ::write(fd, data.data(), data.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fail(errnoText("write", path, errno));
        }
        data.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The process's file-creation mask, read without changing it (umask() would, for a moment, for
// every thread).
mode_t processUmask() {
    // Read once, at the first call; a mask that the process sets later is not seen here.
    static const mode_t mask = [] {
        FILE* status = std::fopen("/proc/self/status", "re");
        // This octal value stays in use when the status file cannot be opened or has no such line.
        unsigned value = 022;
        if (status != nullptr) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
                // %o reads the digits as octal, so "0022" becomes 18, which is 022.
                if (std::sscanf(line, "Umask: %o", &value) == 1) {
                    break;
                }
            }
            std::fclose(status);
        }
        return static_cast<mode_t>(value);
    }();
    return mask;
}

}  // namespace

namespace {

// The name of a temporary file beside `name`: "<name>.tmp-<process>-<number>".
std::string temporaryNameFor(std::string_view name) {
    // One generator per thread, so no lock is needed. A name that is already taken is not tried
    // again: the exclusive open in replaceAt fails instead.
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string temp(name);
    temp += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
    return temp;
}

// Writes content to a temporary file in the folder `dir`, flushes it to disk and renames it over
// `name`. `shown` names the file in errors.
Status replaceAt(int dir, const std::string& name, std::string_view content, unsigned mode,
                 const std::string& shown) {
    const std::string temp = temporaryNameFor(name);
    // O_EXCL refuses a name that already exists, so no other file is overwritten. Until the final
    // mode is set below, only the owner can open the temporary file.
    const int fd =
        ::openat(dir, temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(errnoText("open", shown, errno));
    }
    Status status = writeAll(fd, content, shown);
    // The content must reach the disk before the rename; otherwise a crash could leave the name
    // pointing at an incomplete file.
    if (status && ::fsync(fd) != 0) {
        status = fail(errnoText("sync", shown, errno));
    }
    // The replacement keeps the mode of the file it replaces; a new file gets the mode less the
    // umask, as a plain create would.
    struct stat existing {};
    // For a new file, mode 0666 with a umask of 022 gives 0666 & ~022 = 0644. A link under the
    // name is not followed and does not count as a regular file: the new file gets the mode of a
    // new one, and the rename replaces the link, not its target.
    const mode_t finalMode = ::fstatat(dir, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                                     S_ISREG(existing.st_mode)
                                 ? (existing.st_mode & 07777)
                                 : (static_cast<mode_t>(mode) & ~processUmask());
    // fchmod does not apply the umask, so the file gets exactly the computed mode. It comes before
    // the rename, so the file never appears under its name with the temporary mode.
    if (status && ::fchmod(fd, finalMode) != 0) {
        status = fail(errnoText("chmod", shown, errno));
    }
    // The descriptor is closed on the failure path too, but a close error is reported only when no
    // earlier step failed.
    if (::close(fd) != 0 && status) {
        status = fail(errnoText("close", shown, errno));
    }
    if (status && ::renameat(dir, temp.c_str(), dir, name.c_str()) != 0) {
        status = fail(errnoText("rename", shown, errno));
    }
    // A failure at any step after the open, the rename included, removes the temporary file; the
    // file under the final name is then still the old one.
    if (!status) {
        ::unlinkat(dir, temp.c_str(), 0);
    }
    return status;
}

}  // namespace

Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
    // The folder is opened once and used for both the temporary file and the rename. Both names
    // therefore lie in the same folder, and so normally on one file system, as rename requires. An
    // empty folder part means the current folder.
    const std::string folder = parentFolderOf(path);
    const int dir =
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        return fail(errnoText("open", path, errno));
    }
    Status status = replaceAt(dir, lastComponentOf(path), content, mode, path);
    ::close(dir);
    return status;
}

// The data is written in either case; flush only decides whether the call also waits for the disk.
// openFailed is set when the file could not be opened as a regular file, and is left alone when
// writing or syncing fails, so the caller can tell the two apart.
Status appendToFile(const std::string& path, std::string_view data, unsigned mode, bool* openFailed,
                    FileFlush flush) {
    auto pending = appendWithoutFlush(path, data, mode, openFailed);
    if (!pending) {
        return std::unexpected(pending.error());
    }
    return flush == FileFlush::toDisk ? pending->flushToDisk() : Status{};
}

Result<PendingAppend> appendWithoutFlush(const std::string& path, std::string_view data,
                                         unsigned mode, bool* openFailed) {
    // O_APPEND puts each write at the current end, even when other processes append to the same
    // file. O_NONBLOCK keeps the open from waiting on a FIFO, which the check below then rejects.
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
               static_cast<mode_t>(mode));
    if (fd < 0) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail(errnoText("open", path, errno));
    }
    if (struct stat info{}; ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail("open " + path + ": not a regular file");
    }
    PendingAppend pending;
    pending.handle_ = fd;
    pending.path_ = path;
    if (Status written = writeAll(fd, data, path); !written) {
        return std::unexpected(written.error());
    }
    // An append of no bytes leaves this false, and flushToDisk then skips the sync.
    pending.wrote_ = !data.empty();
    return pending;
}

// Resetting the handle makes a second call harmless: the system may already have given the same
// descriptor number to another file.
void PendingAppend::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = kNoHandle;
    }
}

// Closes the file whether or not the sync succeeds, so a failed flush cannot be repeated on this
// object. A later call finds no handle and returns success without doing anything.
Status PendingAppend::flushToDisk() {
    Status status;
    if (handle_ >= 0 && wrote_ && ::fsync(static_cast<int>(handle_)) != 0) {
        status = fail(errnoText("sync", path_, errno));
    }
    close();
    return status;
}

// Makes one level only, so the parent must exist. An existing entry counts as success and its kind
// is not looked at here; makeFolders does check it.
Status makeFolder(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return fail(errnoText("mkdir", path, errno));
    }
    return {};
}

namespace {

// stat follows links, so a link to a folder counts as a folder. Any failure of the call answers
// false.
bool isFolderAt(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

// Works from the deepest existing folder down: for "/a/b/c" with only "/a" present, the call for
// "/a/b" finds "/a" and makes "b", then this call makes "c". When a level fails, the levels made
// before it stay.
Status makeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return fail("mkdir : no such file or directory");
    }
    if (isFolderAt(path)) {
        return {};
    }
    std::string parent = parentFolderOf(path);
    // Extra slashes at the end are cut, but a single "/" is kept because it names the root.
    while (parent.size() > 1 && parent.back() == '/') {
        parent.pop_back();
    }
    // A path without a parent part, or one that is its own parent, ends the recursion here.
    if (!parent.empty() && parent != path) {
        if (Status s = makeFolders(parent, mode); !s) {
            return s;
        }
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        // Another process or thread may have made the folder since the check above. That is
        // success too, but a file under the name is still an error.
        if (error == EEXIST && isFolderAt(path)) {
            return {};
        }
        return fail(errnoText("mkdir", path, error));
    }
    return {};
}

// chmod follows links and ignores the umask: the mode is set exactly as given.
Status setFileMode(const std::string& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        return fail(errnoText("chmod", path, errno));
    }
    return {};
}

namespace {

// Uses the change time, not the modification time: a program can set the latter back after an
// edit, while the kernel updates the former at each change. Device and file number tell apart a
// file that was replaced by another of the same size.
FileStamp stampFrom(const struct stat& info) {
    FileStamp stamp;
    stamp.device = static_cast<std::uint64_t>(info.st_dev);
    stamp.fileNumber = static_cast<std::uint64_t>(info.st_ino);
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    stamp.changeSeconds = static_cast<std::int64_t>(info.st_ctim.tv_sec);
    stamp.changeNanoseconds = static_cast<std::int64_t>(info.st_ctim.tv_nsec);
    return stamp;
}

// Whether a change time lies a whole step before `before`, the clock read before the file was
// examined: any change from then on gets a later change time than this one. The coarse clock is
// the one the kernel stamps changes with.
bool settledBefore(const struct stat& info, const timespec& before) {
    return isSettled(info.st_ctim.tv_sec, info.st_ctim.tv_nsec, before.tv_sec, before.tv_nsec);
}

// The status of an opened file that may be read: a regular file within the limit.
Result<struct stat> readableStatus(int fd, const ShownPath& shownPath, std::uint64_t limit) {
    // The status comes from the open descriptor, so the file checked here is the one that is read,
    // even when its name now leads elsewhere. A size equal to the limit is accepted. shownPath is
    // called only for an error, which spares building the path for each good read.
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return fail(errnoText("read", shownPath(), errno));
    }
    if (S_ISDIR(info.st_mode)) {
        return fail("read " + shownPath() + ": is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        return fail("read " + shownPath() + ": not a regular file");
    }
    if (info.st_size < 0 || static_cast<std::uint64_t>(info.st_size) > limit) {
        return fail("read " + shownPath() + ": file too large");
    }
    return info;
}

// Reads the whole open file and closes it. Only a regular file is read, and only as far as its
// size when it was examined (a file that grows meanwhile is read as it was), and never more than
// `limit` bytes. `room` more bytes are reserved behind the content for what the caller appends.
Result<FileRead> readOpenFile(int fd, const ShownPath& shownPath, std::size_t limit,
                              std::size_t room = 0) {
    // The clock must be read before the file's status. Read afterwards, it could make a change
    // look settled although another change could still get the same time.
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    const auto status = readableStatus(fd, shownPath, limit);
    if (!status) {
        ::close(fd);
        return std::unexpected(status.error());
    }
    const struct stat& info = *status;
    FileRead file;
    file.stamp = stampFrom(info);
    file.settled = settledBefore(info, before);
    const auto size = static_cast<std::size_t>(info.st_size);
    std::string& content = file.bytes;
    // Reserving the extra room now means the caller can append that many bytes without the content
    // being copied to a larger buffer.
    content.reserve(size + room);
    int error = 0;
    // This form skips filling the string with zeros first. The returned length becomes the
    // string's size, so a file that had 100 bytes when examined but gives only 70 ends up as 70.
    // The callback cannot return an error itself, so it leaves the reason in error for the check
    // after the close.
    content.resize_and_overwrite(size, [&](char* data, std::size_t wanted) {
        std::size_t length = 0;
        while (length < wanted) {
            const ssize_t got = ::read(fd, data + length, wanted - length);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                error = errno;
                break;
            }
            if (got == 0) {
                break;  // the file shrank meanwhile: what is there is the content
            }
            length += static_cast<std::size_t>(got);
        }
        return length;
    });
    ::close(fd);
    if (error != 0) {
        return fail(errnoText("read", shownPath(), error));
    }
    return file;
}

// Files are opened without following a link in their place and without blocking (a FIFO would
// otherwise hold the reader until a writer comes); the kind is then checked on the descriptor.
int openFlags(bool alsoForWriting) {
    return (alsoForWriting ? O_RDWR : O_RDONLY) | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
}

// Lists the open folder (and leaves it open); "readdir <path>: <reason>" on failure.
Result<std::vector<std::string>> listOpenFolder(DIR* folder, const std::string& path) {
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // must be cleared before each call, or an old value would read as a failure.
        errno = 0;
        const dirent* entry = ::readdir(folder);
        if (entry == nullptr) {
            if (errno != 0) {
                return fail(errnoText("readdir", path, errno));
            }
            return names;
        }
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
}

// The open error of a file: a link in the file's place reads as a file that is no regular file.
std::string openFailure(const std::string& shown, int error) {
    if (error == ELOOP) {
        return "open " + shown + ": not a regular file";
    }
    return errnoText("open", shown, error);
}

}  // namespace

// With alsoForWriting the file is opened for both but still only read, so a file that the user may
// not write fails here and not at a later save.
Result<std::string> readFile(const std::string& path, bool alsoForWriting, std::size_t limit,
                             std::size_t room) {
    const int fd = ::open(path.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        return fail(openFailure(path, errno));
    }
    auto file = readOpenFile(
        fd, [&] { return path; }, limit, room);
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::move(file->bytes);
}

Result<std::optional<FileRead>> readFileIfPresent(const std::string& path, bool alsoForWriting,
                                                  std::size_t limit) {
    const int fd = ::open(path.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        const int error = errno;
        // ENOTDIR means that a part of the path before the last is not a folder, so the file
        // cannot exist either. Other errors, such as a missing permission, are reported and not
        // taken for absence.
        if (error == ENOENT || error == ENOTDIR) {
            return std::nullopt;
        }
        return fail(openFailure(path, error));
    }
    auto file = readOpenFile(
        fd, [&] { return path; }, limit);
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::move(*file);
}

// openFailed is set only when the folder cannot be opened; a failure while reading its entries
// leaves it alone. The caller sets it to false beforehand.
Result<std::vector<std::string>> listFolder(const std::string& path, bool* openFailed) {
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail(errnoText("open", path, errno));
    }
    auto names = listOpenFolder(folder, path);
    ::closedir(folder);
    return names;
}

// Opens the folder and brings listing up to date. The earlier names are kept only when they were
// taken at a settled stamp and the folder still has that stamp. Adding, removing or renaming an
// entry changes the folder's change time, but a change to a file's content does not; stampOf is
// there for that.
Result<OpenFolder> OpenFolder::open(const std::string& path, FolderListing& listing,
                                    bool& listedAnew) {
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    DIR* folder = ::opendir(path.c_str());
    if (folder == nullptr) {
        return fail(errnoText("open", path, errno));
    }
    OpenFolder opened;
    opened.handle_ = folder;
    std::optional<FileStamp> stamp;
    bool settled = false;
    // When the status cannot be read, the stamp stays empty and the folder is listed again at this
    // and the next open.
    if (struct stat info{}; ::fstat(::dirfd(folder), &info) == 0) {
        stamp = stampFrom(info);
        settled = settledBefore(info, before);
    }
    listedAnew = !(listing.settled && listing.stamp && stamp && *stamp == *listing.stamp);
    if (listedAnew) {
        auto names = listOpenFolder(folder, path);
        // On failure listing keeps its earlier content, although listedAnew is already true.
        if (!names) {
            return std::unexpected(names.error());
        }
        // The stamp was taken before the names were read. A change during the reading gives the
        // folder a later stamp, or the stored one is not settled; either way the next open lists
        // again.
        listing = {std::move(*names), stamp, settled};
    }
    return opened;
}

// closedir also closes the descriptor that stampOf and read get from this handle.
void OpenFolder::close(void* handle) {
    ::closedir(static_cast<DIR*>(handle));
}

// A missing name, a link, a folder and a failed call all give no stamp; the caller cannot tell
// them apart.
std::optional<FileStamp> OpenFolder::stampOf(const std::string& name) const {
    struct stat info {};
    if (::fstatat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) !=
            0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return stampFrom(info);
}

Result<FileRead> OpenFolder::read(const std::string& name, const ShownPath& shownPath,
                                  std::size_t limit, bool alsoForWriting) const {
    const int fd =
        ::openat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        return fail(openFailure(shownPath(), errno));
    }
    return readOpenFile(fd, shownPath, limit);
}

namespace {

// A link shows up here only because the callers take the status without following links.
EntryKind kindOf(mode_t mode) {
    if (S_ISLNK(mode)) {
        return EntryKind::link;
    }
    if (S_ISDIR(mode)) {
        return EntryKind::folder;
    }
    return S_ISREG(mode) ? EntryKind::file : EntryKind::other;
}

EntryStatus statusFrom(const struct stat& info) {
    EntryStatus status;
    status.kind = kindOf(info.st_mode);
    status.size = static_cast<std::uint64_t>(info.st_size);
    status.modified = std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(info.st_mtim.tv_sec) +
            std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
    return status;
}

// The status of `name` in the folder `dir` (AT_FDCWD for a path), not following a link.
Result<EntryStatus> statusAt(int dir, const char* name, const std::string& shown) {
    struct stat info {};
    if (::fstatat(dir, name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // A missing entry is a normal answer, a default EntryStatus, so entryKind and
        // Folder::statusOf report absence as a value and not as an error.
        if (errno == ENOENT || errno == ENOTDIR) {
            return EntryStatus{};
        }
        return fail(errnoText("lstat", shown, errno));
    }
    return statusFrom(info);
}

// Removes `name` in the folder `dir`: a folder is opened without following a link, emptied
// through its descriptor and then removed; anything else, links included, is unlinked.
Status removeAt(int dir, const std::string& name, const std::string& shown) {
    struct stat info {};
    if (::fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        // An entry that is already gone counts as removed, also when something else removes it
        // during the work.
        return errno == ENOENT ? Status{} : fail(errnoText("remove", shown, errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
            return fail(errnoText("remove", shown, errno));
        }
        return {};
    }
    // From here on the contents are reached through this descriptor, so swapping the folder's name
    // for a link cannot lead the removal into another folder.
    const int child = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) {
        return fail(errnoText("remove", shown, errno));
    }
    // On success the listing owns the descriptor and closedir closes it; only on failure must it
    // be closed here. The loop below still uses child, so the listing stays open until the loop is
    // done.
    DIR* listing = ::fdopendir(child);
    if (listing == nullptr) {
        const int error = errno;
        ::close(child);
        return fail(errnoText("remove", shown, error));
    }
    // All names are read before anything is removed, because removing entries during a listing may
    // change what readdir returns.
    auto names = listOpenFolder(listing, shown);
    Status first;
    if (!names) {
        first = std::unexpected(names.error());
    } else {
        for (const std::string& inner : *names) {
            Status removed = removeAt(child, inner, shown + "/" + inner);
            // One failure does not stop the loop: with entries a, b and c and a failure at b, c is
            // still removed and b's error is returned. The folder itself then cannot be removed
            // either, but its "not empty" error does not replace the first one.
            if (!removed && first) {
                first = removed;
            }
        }
    }
    ::closedir(listing);
    // A folder swapped for a link meanwhile is not a folder any more: the removal fails.
    if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && first) {
        first = fail(errnoText("remove", shown, errno));
    }
    return first;
}

}  // namespace

Status removeTree(const std::string& path) {
    return removeAt(AT_FDCWD, path, path);
}

Result<EntryKind> entryKind(const std::string& path) {
    auto status = statusAt(AT_FDCWD, path.c_str(), path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return status->kind;
}

Result<EntryStatus> entryStatus(const std::string& path) {
    return statusAt(AT_FDCWD, path.c_str(), path);
}

// An existing file at the target is replaced in one step. Both paths must lie on one file system,
// and the error names only the source.
Status renameEntry(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return fail(errnoText("rename", from, errno));
    }
    return {};
}

// Opens and closes the file without creating, emptying or changing it. A link in its place is an
// error.
Status checkOpensForReadWrite(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return fail(openFailure(path, errno));
    }
    ::close(fd);
    return {};
}

// ---- Folder ----

namespace {

int descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

std::string notAFolder(const std::string& shown) {
    return "open " + shown + ": not a folder";
}

// Opens a folder relative to `dir`; a link in its place (ELOOP) or a file (ENOTDIR) is no
// folder.
Result<int> openFolderAt(int dir, const std::string& name, bool followLinks,
                         const std::string& shown, bool* missing) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::openat(dir, name.c_str(), flags);
    if (fd < 0) {
        const int error = errno;
        // Set only when the name does not exist and never reset, so the caller sets it to false
        // first.
        if (error == ENOENT && missing != nullptr) {
            *missing = true;
        }
        if (error == ELOOP || error == ENOTDIR) {
            return fail(notAFolder(shown));
        }
        return fail(errnoText("open", shown, error));
    }
    return fd;
}

}  // namespace

// The links choice covers only the last component of the path; links in earlier components are
// followed. Later calls work on the descriptor, and the stored path serves to name entries in
// errors.
Result<Folder> Folder::open(const std::string& path, Links links, bool* missing) {
    auto fd = openFolderAt(AT_FDCWD, path, links == Links::follow, path, missing);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    Folder folder;
    folder.handle_ = *fd;
    folder.path_ = path;
    return folder;
}

void Folder::close(std::intptr_t handle) {
    ::close(descriptor(handle));
}

// "/a" and "b" give "/a/b", "/" and "b" give "/b", and an empty path gives just "b".
std::string Folder::pathOf(std::string_view name) const {
    std::string path = path_;
    if (!path.empty() && path.back() != '/') {
        path += '/';
    }
    path += name;
    return path;
}

// Never follows a link under the name, however this folder itself was opened. With create, an
// existing entry is accepted at first, and the open that follows rejects it when it is no folder.
// The mode 0755 is reduced by the umask.
Result<Folder> Folder::openFolder(const std::string& name, bool create, bool* missing) const {
    const std::string shown = pathOf(name);
    if (create && ::mkdirat(descriptor(handle_), name.c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(errnoText("mkdir", shown, errno));
    }
    auto fd = openFolderAt(descriptor(handle_), name, false, shown, missing);
    if (!fd) {
        return std::unexpected(fd.error());
    }
    Folder folder;
    folder.handle_ = *fd;
    folder.path_ = shown;
    return folder;
}

Result<EntryStatus> Folder::statusOf(const std::string& name) const {
    return statusAt(descriptor(handle_), name.c_str(), pathOf(name));
}

Result<std::vector<std::string>> Folder::list() const {
    // fdopendir takes over the descriptor it is given; the folder keeps its own.
    const int copy = ::openat(descriptor(handle_), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Opening "." gives a read position of its own. A duplicated descriptor would share it, and a
    // second list would start where the first one ended.
    if (copy < 0) {
        return fail(errnoText("open", path_, errno));
    }
    DIR* listing = ::fdopendir(copy);
    if (listing == nullptr) {
        const int error = errno;
        ::close(copy);
        return fail(errnoText("open", path_, error));
    }
    auto names = listOpenFolder(listing, path_);
    ::closedir(listing);
    return names;
}

Result<std::string> Folder::read(const std::string& name, bool alsoForWriting, std::size_t limit,
                                 std::size_t room) const {
    const int fd = ::openat(descriptor(handle_), name.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        return fail(openFailure(pathOf(name), errno));
    }
    auto file = readOpenFile(
        fd, [&] { return pathOf(name); }, limit, room);
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::move(file->bytes);
}

// Checks kind and size but reads nothing yet. The size is the one at opening; readSome does not
// stop there when the file grows later.
Result<ReadingFile> Folder::openForReading(const std::string& name, std::uint64_t limit) const {
    const std::string shown = pathOf(name);
    const int fd = ::openat(descriptor(handle_), name.c_str(), openFlags(false));
    if (fd < 0) {
        return fail(openFailure(shown, errno));
    }
    ReadingFile file;
    file.handle_ = fd;
    file.path_ = shown;
    const auto status = readableStatus(
        fd, [&] { return shown; }, limit);
    if (!status) {
        return std::unexpected(status.error());
    }
    file.size_ = static_cast<std::uint64_t>(status->st_size);
    return file;
}

// A rename on POSIX replaces a name while its old file is still open; whoever has it open keeps
// reading the old content. No probe is needed.
bool Folder::replacesOpenFiles(const std::string& /*probe*/) const {
    return true;
}

void ReadingFile::close(std::intptr_t handle) {
    ::close(static_cast<int>(handle));
}

// Appends at most room bytes with one successful read and returns how many came; 0 means the end
// of the file, so room must not be 0. With 100 bytes in out, a room of 50 and 20 bytes read, out
// grows to 120 and the answer is 20. On an error out keeps its earlier content.
Result<std::size_t> ReadingFile::readSome(std::string& out, std::size_t room) {
    const std::size_t start = out.size();
    int error = 0;
    out.resize_and_overwrite(start + room, [&](char* data, std::size_t) {
        for (;;) {
            const ssize_t got = ::read(static_cast<int>(handle_), data + start, room);
            if (got >= 0) {
                return start + static_cast<std::size_t>(got);
            }
            if (errno != EINTR) {
                error = errno;
                return start;
            }
        }
    });
    if (error != 0) {
        return fail(errnoText("read", path_, error));
    }
    return out.size() - start;
}

Status ReadingFile::rewind() {
    // lseek returns the new position, so success here is exactly 0.
    if (::lseek(static_cast<int>(handle_), 0, SEEK_SET) != 0) {
        return fail(errnoText("seek", path_, errno));
    }
    return {};
}

Status Folder::replace(const std::string& name, std::string_view content, unsigned mode) const {
    return replaceAt(descriptor(handle_), name, content, mode, pathOf(name));
}

// Removes a folder with all it holds; a missing name is success.
Status Folder::remove(const std::string& name) const {
    return removeAt(descriptor(handle_), name, pathOf(name));
}

// Does nothing and reports success when the name is missing, is no link or cannot be examined.
// Only the link goes; its target stays.
Status Folder::removeLink(const std::string& name) const {
    struct stat info {};
    if (::fstatat(descriptor(handle_), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISLNK(info.st_mode)) {
        return {};
    }
    // unlinkat without AT_REMOVEDIR never removes a folder that took the link's place meanwhile.
    if (::unlinkat(descriptor(handle_), name.c_str(), 0) != 0 && errno != ENOENT &&
        errno != EISDIR) {
        return fail(errnoText("remove", pathOf(name), errno));
    }
    return {};
}

}  // namespace launcher::platform
