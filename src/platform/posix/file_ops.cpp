#include "platform/file_ops.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <random>
#include <utility>

namespace launcher::platform {

namespace {

std::string errnoText(const std::string& op, const std::string& path, int error) {
    return op + " " + path + ": " + ::strerror(error);
}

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
    static const mode_t mask = [] {
        FILE* status = std::fopen("/proc/self/status", "re");
        unsigned value = 022;
        if (status != nullptr) {
            char line[256];
            while (std::fgets(line, sizeof line, status) != nullptr) {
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

Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned mode) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    const std::string temp =
        path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(rng() % 1000000000);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        return fail(errnoText("open", path, errno));
    }
    Status status = writeAll(fd, content, path);
    if (status && ::fsync(fd) != 0) {
        status = fail(errnoText("sync", path, errno));
    }
    // The replacement keeps the mode of the file it replaces; a new file gets the mode less the
    // umask, as a plain create would.
    struct stat existing {};
    const mode_t finalMode = ::stat(path.c_str(), &existing) == 0
                                 ? (existing.st_mode & 07777)
                                 : (static_cast<mode_t>(mode) & ~processUmask());
    if (status && ::fchmod(fd, finalMode) != 0) {
        status = fail(errnoText("chmod", path, errno));
    }
    if (::close(fd) != 0 && status) {
        status = fail(errnoText("close", path, errno));
    }
    if (status && ::rename(temp.c_str(), path.c_str()) != 0) {
        status = fail(errnoText("rename", path, errno));
    }
    if (!status) {
        ::unlink(temp.c_str());
    }
    return status;
}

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
    const int fd =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0) {
        if (openFailed != nullptr) {
            *openFailed = true;
        }
        return fail(errnoText("open", path, errno));
    }
    PendingAppend pending;
    pending.handle_ = fd;
    pending.path_ = path;
    if (Status written = writeAll(fd, data, path); !written) {
        return std::unexpected(written.error());
    }
    pending.wrote_ = !data.empty();
    return pending;
}

void PendingAppend::close() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
        handle_ = kNoHandle;
    }
}

Status PendingAppend::flushToDisk() {
    Status status;
    if (handle_ >= 0 && wrote_ && ::fsync(static_cast<int>(handle_)) != 0) {
        status = fail(errnoText("sync", path_, errno));
    }
    close();
    return status;
}

Status makeFolder(const std::string& path, unsigned mode) {
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
        return fail(errnoText("mkdir", path, errno));
    }
    return {};
}

Status makeFolders(const std::string& path, unsigned mode) {
    if (path.empty()) {
        return fail("mkdir : no such file or directory");
    }
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        return {};
    }
    const auto parent = std::filesystem::path(path).parent_path();
    if (!parent.empty() && parent != std::filesystem::path(path)) {
        if (Status s = makeFolders(parent.string(), mode); !s) {
            return s;
        }
    }
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        const int error = errno;
        if (error == EEXIST && std::filesystem::is_directory(path, ec)) {
            return {};
        }
        return fail(errnoText("mkdir", path, error));
    }
    return {};
}

Status setFileMode(const std::string& path, unsigned mode) {
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) {
        return fail(errnoText("chmod", path, errno));
    }
    return {};
}

std::filesystem::path filesystemPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string filesystemPathText(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

namespace {

// The coarsest step of change times among the file systems a catalogue may live on (FAT keeps
// two seconds); see FileRead::settled.
constexpr std::int64_t kChangeTimeStepSeconds = 2;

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
    const std::int64_t lastPossible =
        static_cast<std::int64_t>(info.st_ctim.tv_sec) + kChangeTimeStepSeconds;
    return lastPossible < before.tv_sec ||
           (lastPossible == before.tv_sec && info.st_ctim.tv_nsec < before.tv_nsec);
}

// Reads the whole open file and closes it. For a regular file the buffer is the file's size plus
// one byte, so that one read both takes the content and shows that the file did not grow; a
// shorter read than the size, a grown file and any other kind of file read on until the end.
// The buffer is not cleared before the read fills it, and `room` more bytes are reserved behind
// the content for what the caller appends.
Result<FileRead> readOpenFile(int fd, const ShownPath& shownPath, std::size_t room = 0) {
    timespec before{};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &before);
    struct stat info {};
    const bool examined = ::fstat(fd, &info) == 0;
    if (examined && S_ISDIR(info.st_mode)) {
        ::close(fd);
        return fail("read " + shownPath() + ": is a directory");
    }
    FileRead file;
    std::size_t expected = 0;
    if (examined) {
        file.stamp = stampFrom(info);
        file.settled = settledBefore(info, before);
        if (S_ISREG(info.st_mode) && info.st_size > 0) {
            expected = static_cast<std::size_t>(info.st_size);
        }
    }
    std::string& content = file.bytes;
    std::size_t capacity = expected > 0 ? expected + 1 : 65536;
    content.reserve(capacity + room);
    for (;;) {
        const std::size_t length = content.size();
        if (length == capacity) {
            capacity *= 2;
        }
        ssize_t got = 0;
        content.resize_and_overwrite(capacity, [&](char* data, std::size_t size) {
            do {
                got = ::read(fd, data + length, size - length);
            } while (got < 0 && errno == EINTR);
            return got > 0 ? length + static_cast<std::size_t>(got) : length;
        });
        if (got < 0) {
            const int error = errno;
            ::close(fd);
            return fail(errnoText("read", shownPath(), error));
        }
        if (got == 0 || (expected > 0 && content.size() == expected)) {
            break;
        }
    }
    ::close(fd);
    if (expected == 0) {
        content.shrink_to_fit();
    }
    return file;
}

int openFlags(bool alsoForWriting) {
    return (alsoForWriting ? O_RDWR : O_RDONLY) | O_CLOEXEC;
}

// Lists the open folder (and leaves it open); "readdir <path>: <reason>" on failure.
Result<std::vector<std::string>> listOpenFolder(DIR* folder, const std::string& path) {
    std::vector<std::string> names;
    for (;;) {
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

}  // namespace

Result<std::string> readFile(const std::string& path, bool alsoForWriting, std::size_t room) {
    const int fd = ::open(path.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        return fail(errnoText("open", path, errno));
    }
    auto file = readOpenFile(
        fd, [&] { return path; }, room);
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::move(file->bytes);
}

Result<std::optional<FileRead>> readFileIfPresent(const std::string& path, bool alsoForWriting) {
    const int fd = ::open(path.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        const int error = errno;
        // Only a file that is there but does not open is an error; one that cannot even be
        // examined counts as absent. The extra look is taken only on this rare path.
        struct stat info {};
        if (error == ENOENT || ::stat(path.c_str(), &info) != 0) {
            return std::nullopt;
        }
        return fail(errnoText("open", path, error));
    }
    auto file = readOpenFile(fd, [&] { return path; });
    if (!file) {
        return std::unexpected(file.error());
    }
    return std::move(*file);
}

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
    if (struct stat info{}; ::fstat(::dirfd(folder), &info) == 0) {
        stamp = stampFrom(info);
        settled = settledBefore(info, before);
    }
    listedAnew = !(listing.settled && listing.stamp && stamp && *stamp == *listing.stamp);
    if (listedAnew) {
        auto names = listOpenFolder(folder, path);
        if (!names) {
            return std::unexpected(names.error());
        }
        listing = {std::move(*names), stamp, settled};
    }
    return opened;
}

OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : names_(std::move(other.names_)),
      handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr) {
            ::closedir(static_cast<DIR*>(handle_));
        }
        names_ = std::move(other.names_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (handle_ != nullptr) {
        ::closedir(static_cast<DIR*>(handle_));
    }
}

std::optional<FileStamp> OpenFolder::stampOf(const std::string& name) const {
    struct stat info {};
    if (::fstatat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), &info, 0) != 0 ||
        !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return stampFrom(info);
}

Result<FileRead> OpenFolder::read(const std::string& name, const ShownPath& shownPath,
                                  bool alsoForWriting) const {
    const int fd =
        ::openat(::dirfd(static_cast<DIR*>(handle_)), name.c_str(), openFlags(alsoForWriting));
    if (fd < 0) {
        return fail(errnoText("open", shownPath(), errno));
    }
    return readOpenFile(fd, shownPath);
}

Status removeTree(const std::string& path) {
    // remove_all examines entries with symlink_status: a link is unlinked, its target and what
    // lies below it are left alone.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) {
        return fail("remove " + path + ": " + ec.message());
    }
    return {};
}

Result<EntryKind> entryKind(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return EntryKind::missing;
        }
        return fail(errnoText("lstat", path, errno));
    }
    if (S_ISLNK(info.st_mode)) {
        return EntryKind::link;
    }
    return S_ISDIR(info.st_mode) ? EntryKind::folder : EntryKind::other;
}

}  // namespace launcher::platform
