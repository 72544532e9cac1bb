// Hashes and random bytes: on Linux MD5 from libmd, SHA-256 and random bytes from OpenSSL (in the
// network module); BCrypt on Windows.
// Blocking (md5File reads the file; the rest computes); thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher::platform {

Result<std::array<std::uint8_t, 16>> md5(std::string_view data);
// MD5 of a file's whole content, streamed.
Result<std::array<std::uint8_t, 16>> md5File(const std::string& path);
Result<std::array<std::uint8_t, 32>> sha256(std::string_view data);
Result<std::vector<std::uint8_t>> randomBytes(std::size_t count);

}  // namespace launcher::platform
