// Helpers shared by the fuzz targets: a scratch folder of the process's own, files written into
// it once per input, and the check that stops the run when a property does not hold. The targets
// are built for Linux only.
#pragma once

#include <fcntl.h>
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
// else under the temporary folder; removed at exit.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path folder = [] {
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
    }();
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
