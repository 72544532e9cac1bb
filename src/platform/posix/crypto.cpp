#include "platform/crypto.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "platform/posix/net_module_loader.h"

namespace launcher::platform {

namespace {

constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

Result<std::array<std::uint8_t, 16>> md5(std::string_view data) {
    const auto module = netModule();
    if (!module) {
        return std::unexpected(module.error());
    }
    LsnMd5* state = (*module)->md5Begin();
    if (state == nullptr) {
        return fail("md5: cannot start digest");
    }
    (*module)->md5Update(state, data.data(), data.size());
    std::array<std::uint8_t, 16> digest{};
    (*module)->md5End(state, digest.data());
    return digest;
}

Result<std::array<std::uint8_t, 16>> md5File(const std::string& path) {
    const auto module = netModule();
    if (!module) {
        return std::unexpected(module.error());
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("open " + path + ": " + ::strerror(errno));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    LsnMd5* state = (*module)->md5Begin();
    if (state == nullptr) {
        ::close(fd);
        return fail("md5: cannot start digest");
    }
    const auto buffer = std::make_unique_for_overwrite<char[]>(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kReadChunk);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            const int error = errno;
            (*module)->md5Abandon(state);
            ::close(fd);
            return fail("read " + path + ": " + ::strerror(error));
        }
        (*module)->md5Update(state, buffer.get(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::array<std::uint8_t, 16> digest{};
    (*module)->md5End(state, digest.data());
    return digest;
}

Result<std::array<std::uint8_t, 32>> sha256(std::string_view data) {
    const auto module = netModule();
    if (!module) {
        return std::unexpected(module.error());
    }
    std::array<std::uint8_t, 32> digest{};
    if (!(*module)->sha256(data.data(), data.size(), digest.data())) {
        return fail("sha256: digest failed");
    }
    return digest;
}

Result<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
    const auto module = netModule();
    if (!module) {
        return std::unexpected(module.error());
    }
    std::vector<std::uint8_t> bytes(count);
    if (!(*module)->randomBytes(bytes.data(), bytes.size())) {
        return fail("random source failed");
    }
    return bytes;
}

}  // namespace launcher::platform
