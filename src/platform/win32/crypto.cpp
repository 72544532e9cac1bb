/*
 * Computes MD5 and SHA-256 digests and random bytes through Windows CNG. A digest call builds a
 * Hasher, feeds it with add and takes the result with finish; a setup failure in the constructor
 * is kept in status_ and surfaces from whichever of the two runs first. md5File does the same over
 * a file read in blocks, so its memory use does not grow with the file.
 */
#include "platform/crypto.h"

#include <windows.h>
// After windows.h:
#include <bcrypt.h>

#include <cstdio>

#include "platform/win32/file_access.h"
#include "platform/win32/wide.h"

namespace launcher::platform {

namespace {

std::string statusText(const char* what, NTSTATUS status) {
    char text[96];
    std::snprintf(text, sizeof text, "%s failed: NTSTATUS 0x%08lx", what,
                  static_cast<unsigned long>(status));
    return text;
}

// One hash computation; the algorithm handle is opened per use, which keeps this thread-safe
// without shared state.
class Hasher {
  public:
    // A constructor cannot return a Status, so a failure waits in status_; the hash is created
    // only when the provider opened.
    explicit Hasher(const wchar_t* algorithm) {
        status_ = ::BCryptOpenAlgorithmProvider(&algorithm_, algorithm, nullptr, 0);
        if (BCRYPT_SUCCESS(status_)) {
            status_ = ::BCryptCreateHash(algorithm_, &hash_, nullptr, 0, nullptr, 0, 0);
        }
    }
    // The hash goes before the provider it was created from; a handle is null when setup stopped
    // before it.
    ~Hasher() {
        if (hash_ != nullptr) {
            ::BCryptDestroyHash(hash_);
        }
        if (algorithm_ != nullptr) {
            ::BCryptCloseAlgorithmProvider(algorithm_, 0);
        }
    }
    Hasher(const Hasher&) = delete;
    Hasher& operator=(const Hasher&) = delete;

    Status add(const void* data, std::size_t size) {
        if (!BCRYPT_SUCCESS(status_)) {
            return fail(statusText("hash setup", status_));
        }
        auto* bytes = static_cast<const UCHAR*>(data);
        while (size > 0) {
            // CNG takes a 32-bit length, so large input goes in steps of at most 1 GiB: 2.5 GiB
            // becomes 1, 1 and 0.5 GiB.
            const ULONG chunk = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
            status_ = ::BCryptHashData(hash_, const_cast<UCHAR*>(bytes), chunk, 0);
            if (!BCRYPT_SUCCESS(status_)) {
                return fail(statusText("hash", status_));
            }
            bytes += chunk;
            size -= chunk;
        }
        return {};
    }

    // N must be the algorithm's digest length, 16 for MD5 and 32 for SHA-256. Call it once and
    // last: the hash object takes no more data afterwards.
    template <std::size_t N>
    Result<std::array<std::uint8_t, N>> finish() {
        if (!BCRYPT_SUCCESS(status_)) {
            return fail(statusText("hash setup", status_));
        }
        std::array<std::uint8_t, N> out{};
        status_ = ::BCryptFinishHash(hash_, out.data(), static_cast<ULONG>(N), 0);
        if (!BCRYPT_SUCCESS(status_)) {
            return fail(statusText("hash", status_));
        }
        return out;
    }

  private:
    BCRYPT_ALG_HANDLE algorithm_ = nullptr;
    BCRYPT_HASH_HANDLE hash_ = nullptr;
    NTSTATUS status_ = 0;
};

}  // namespace

Result<std::array<std::uint8_t, 16>> md5(std::string_view data) {
    Hasher hasher(BCRYPT_MD5_ALGORITHM);
    if (Status s = hasher.add(data.data(), data.size()); !s) {
        return std::unexpected(s.error());
    }
    return hasher.finish<16>();
}

Result<std::array<std::uint8_t, 16>> md5File(const std::string& path) {
    HANDLE file = ::CreateFileW(win32::apiPath(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(win32::failureText("open " + path, ::GetLastError()));
    }
    Hasher hasher(BCRYPT_MD5_ALGORITHM);
    // A 150000-byte file arrives as 65536, 65536 and 18928 bytes, then a read of 0 ends the loop.
    std::vector<char> buffer(1 << 16);
    // Failures inside the loop are kept here and leave by break, so that the file is closed before
    // they are returned.
    Status status;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
            status = fail(win32::failureText("read " + path, ::GetLastError()));
            break;
        }
        if (got == 0) {
            break;
        }
        status = hasher.add(buffer.data(), got);
        if (!status) {
            break;
        }
    }
    ::CloseHandle(file);
    if (!status) {
        return std::unexpected(status.error());
    }
    // For an empty file add never ran, so a failed hash setup is first reported here.
    return hasher.finish<16>();
}

Result<std::array<std::uint8_t, 32>> sha256(std::string_view data) {
    Hasher hasher(BCRYPT_SHA256_ALGORITHM);
    if (Status s = hasher.add(data.data(), data.size()); !s) {
        return std::unexpected(s.error());
    }
    return hasher.finish<32>();
}

Result<std::vector<std::uint8_t>> randomBytes(std::size_t count) {
    std::vector<std::uint8_t> out(count);
    std::size_t done = 0;
    while (done < count) {
        const ULONG chunk =
            count - done > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count - done);
        // The system-preferred generator requires a null algorithm handle. A count of 0 never gets
        // here and gives an empty vector.
        const NTSTATUS status =
            ::BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        if (!BCRYPT_SUCCESS(status)) {
            return fail(statusText("random", status));
        }
        done += chunk;
    }
    return out;
}

}  // namespace launcher::platform
