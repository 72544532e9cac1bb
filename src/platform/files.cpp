/*
 * Holds the parts of the disk layer that need no system call of their own: the settled test for
 * stamps, the splitting of paths, and the ownership of open handles. The three handle classes
 * share one pattern, in which a move empties the source and the destructor calls the target's
 * close() only for a handle still held. The functions in the outer namespace forward to the
 * platform ones, fixing some arguments and reducing errors to a yes or no.
 */
#include "platform/files.h"

#include <utility>

#include "platform/user_env.h"

namespace launcher {

namespace platform {

// The coarsest step of change times among the file systems a catalogue may live on (FAT keeps
// two seconds); see FileRead::settled.
constexpr std::int64_t kChangeTimeStepSeconds = 2;

// With a step of 2, a change at 100 s and 500 ns is settled for a clock reading of 102 s and 501
// ns, but not for 102 s and 500 ns: the comparison is strict, so exactly one step is not enough.
bool isSettled(std::int64_t changeSeconds, std::int64_t changeNanoseconds,
               std::int64_t beforeSeconds, std::int64_t beforeNanoseconds) {
    const std::int64_t lastPossible = changeSeconds + kChangeTimeStepSeconds;
    return lastPossible < beforeSeconds ||
           (lastPossible == beforeSeconds && changeNanoseconds < beforeNanoseconds);
}

namespace {

// The separators of a path: "/" on Linux; on Windows "\\", and "/" as Windows reads it too.
std::string_view separators() {
    return pathSeparator() == '\\' ? std::string_view("\\/") : std::string_view("/");
}

}  // namespace

// "/a/b" gives "/a", "/a" gives the root "/", and a bare "a" gives "", which callers must not take
// for the root.
std::string parentFolderOf(std::string_view path) {
    const std::size_t cut = path.find_last_of(separators());
    if (cut == std::string_view::npos) {
        return {};
    }
    // The root of a Windows drive keeps its separator ("C:\\").
    if (pathSeparator() == '\\' && cut == 2 && path[1] == ':') {
        return std::string(path.substr(0, 3));
    }
    return std::string(path.substr(0, cut == 0 ? 1 : cut));
}

// A path that ends in a separator gives "", as nothing follows the last one.
std::string lastComponentOf(std::string_view path) {
    const std::size_t cut = path.find_last_of(separators());
    return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

// The source is left with a null handle, so its destructor does not close the folder that now
// belongs to this object.
OpenFolder::OpenFolder(OpenFolder&& other) noexcept
    : names_(std::move(other.names_)),
      handle_(std::exchange(other.handle_, nullptr)),
      path_(std::move(other.path_)) {}

OpenFolder& OpenFolder::operator=(OpenFolder&& other) noexcept {
    // Without this check a self-move would close the handle and then keep using it. Otherwise the
    // folder held so far is closed first, or its handle would leak.
    if (this != &other) {
        if (handle_ != nullptr) {
            close(handle_);
        }
        names_ = std::move(other.names_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

OpenFolder::~OpenFolder() {
    if (handle_ != nullptr) {
        close(handle_);
    }
}

// The empty mark is -1 here rather than 0, because 0 is a valid POSIX file descriptor.
Folder::Folder(Folder&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), path_(std::move(other.path_)) {}

Folder& Folder::operator=(Folder&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) {
            close(handle_);
        }
        handle_ = std::exchange(other.handle_, -1);
        path_ = std::move(other.path_);
    }
    return *this;
}

Folder::~Folder() {
    if (handle_ != -1) {
        close(handle_);
    }
}

ReadingFile::ReadingFile(ReadingFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)),
      size_(other.size_),
      path_(std::move(other.path_)) {}

// The size moves along with the handle, since it describes the file that was opened.
ReadingFile& ReadingFile::operator=(ReadingFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) {
            close(handle_);
        }
        handle_ = std::exchange(other.handle_, -1);
        size_ = other.size_;
        path_ = std::move(other.path_);
    }
    return *this;
}

ReadingFile::~ReadingFile() {
    if (handle_ != -1) {
        close(handle_);
    }
}

}  // namespace platform

Status createFolder(const std::string& path) {
    return platform::makeFolders(path, 0755);
}

// An entry that cannot be examined counts as present, so a caller does not take an error for a
// free path. A link counts even when its target is gone.
bool pathExists(const std::string& path) {
    const auto kind = platform::entryKind(path);
    return !kind || *kind != platform::EntryKind::missing;
}

// Unlike pathExists, an error gives false here. Links, devices and FIFOs give true, so true does
// not promise that the entry can be read as a regular file.
bool fileExists(const std::string& path) {
    const auto kind = platform::entryKind(path);
    return kind && *kind != platform::EntryKind::missing && *kind != platform::EntryKind::folder;
}

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
    // The false opens the file for reading only, so a file without write permission can still be
    // read.
    return platform::readFile(path, false, limit);
}

Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
    return platform::replaceFileAtomically(path, content, mode);
}

}  // namespace launcher
