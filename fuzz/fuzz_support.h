// Helpers shared by the fuzz targets: a scratch folder of the process's own, files written into
// it once per input, a watch on folders that tells whether their entries changed, and the check
// that stops the run when a property does not hold. The targets are built for Linux only.
#pragma once

#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fuzz {

// Stops the run with the reason: libFuzzer keeps the input that got here.
[[noreturn]] inline void failed(std::string_view what, std::string_view detail) {
    std::fprintf(stderr, "fuzz check failed: %.*s [%.*s]\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(detail.size()), detail.data());
    std::abort();
}

inline void check(bool holds, std::string_view what, std::string_view detail = {}) {
    if (!holds) {
        failed(what, detail);
    }
}

inline std::string_view bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A folder of this process under /dev/shm when there is one (files there never reach a disk),
// else under the temporary folder; removed at a normal exit (not after a crash). The path is
// never destroyed: the handler that removes the folder is registered before the path exists, so
// it would run after the destructor of a static path and find its name gone, which left every
// scratch folder behind.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path& folder = *new std::filesystem::path([] {
        std::error_code ec;
        std::filesystem::path base = "/dev/shm";
        if (!std::filesystem::is_directory(base, ec)) {
            base = std::filesystem::temp_directory_path();
        }
        std::filesystem::path made =
            base / ("launcher-fuzz-" + std::to_string(std::random_device()()));
        std::filesystem::remove_all(made, ec);
        std::filesystem::create_directories(made);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(scratchFolder(), ignored);
        });
        return made;
    }());
    return folder;
}

// Replaces the file's bytes in place (the file keeps its identity) or makes it. A file stream
// costs several times as much, which a target writing a file for every input feels.
inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        failed("scratch file written", path.string() + ": " + std::strerror(errno));
    }
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0) {
            failed("scratch file written", path.string() + ": " + std::strerror(errno));
        }
        content.remove_prefix(static_cast<std::size_t>(written));
    }
    check(::close(fd) == 0, "scratch file written", path.string());
}

// Tells whether an entry appeared in, went from or was renamed in one of the watched folders, or a
// watched folder itself went or moved, since the last look; without listing the folders. The
// kernel queues the event of a change while it makes the change, so a look after a call sees
// every change the call made. What happens to a file's bytes or attributes is not seen.
class FolderWatch {
  public:
    FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        check(fd_ >= 0, "a folder watch made", std::strerror(errno));
    }
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;
    ~FolderWatch() { ::close(fd_); }

    // Watches the folder at the path, a link in its place followed (as a listing follows it).
    // Watching a folder again is harmless; a watch ends by itself when its folder is removed.
    void add(const std::filesystem::path& folder) {
        constexpr std::uint32_t kEntryChanges = IN_CREATE | IN_DELETE | IN_MOVED_FROM |
                                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                                                IN_ONLYDIR;
        if (::inotify_add_watch(fd_, folder.c_str(), kEntryChanges) < 0) {
            failed("a folder watched", folder.string() + ": " + std::strerror(errno));
        }
    }

    // Whether anything changed since the last look (a full event queue counts as a change);
    // the events are used up. The first look always answers yes: nothing was seen before it.
    bool changed() {
        bool any = std::exchange(firstLook_, false);
        alignas(inotify_event) char events[4096];
        while (true) {
            const ssize_t got = ::read(fd_, events, sizeof events);
            if (got > 0) {
                any = true;
                continue;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            check(got < 0 && errno == EAGAIN, "folder events read", std::strerror(errno));
            return any;
        }
    }

  private:
    int fd_;
    bool firstLook_ = true;
};

// The pieces of the text between the separator (an empty text gives one empty piece).
inline std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t at = text.find(separator);
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + separator.size());
    }
}

}  // namespace fuzz
