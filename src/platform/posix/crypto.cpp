/*
 * Computes digests and random bytes and returns them by value, or an error text when a step fails.
 * A file is hashed piece by piece through one buffer, so its size does not decide the memory used.
 * The functions that need the network module ask for it first and pass its error on unchanged.
 */
#include "platform/crypto.h"

#include <fcntl.h>
#include <md5.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include "platform/posix/net_module_loader.h"

namespace launcher::platform {

// MD5 is computed here, with libmd, so that the installation identifier of a first start does
// not load the network module; SHA-256 and random bytes come from OpenSSL in that module.

namespace {

// 1 << 20 is 1048576 bytes: a file of 2.5 times that size needs at least three reads with data and
// a last one that returns 0.
constexpr std::size_t kReadChunk = 1 << 20;

}  // namespace

Result<std::array<std::uint8_t, 16>> md5(std::string_view data) {
    MD5_CTX state;
    MD5Init(&state);
    MD5Update(&state, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    std::array<std::uint8_t, 16> digest{};
    MD5Final(digest.data(), &state);
    return digest;
}

Result<std::array<std::uint8_t, 16>> md5File(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return fail("open " + path + ": " + ::strerror(errno));
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    MD5_CTX state;
    MD5Init(&state);
    // The buffer starts uninitialised; only the bytes that a read has filled are hashed.
    const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kReadChunk);
    for (;;) {
        const ssize_t got = ::read(fd, buffer.get(), kReadChunk);
        if (got == 0) {
            break;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            // The close that follows may change errno, so the reason of the failed read is kept
            // first.
            const int error = errno;
            ::close(fd);
            return fail("read " + path + ": " + ::strerror(error));
        }
        MD5Update(&state, buffer.get(), static_cast<std::size_t>(got));
    }
    ::close(fd);
    std::array<std::uint8_t, 16> digest{};
    MD5Final(digest.data(), &state);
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
