// Placeholders until the Linux stand-ins land; each function fails.
#include "platform/crypto.h"
#include "platform/http_client.h"

namespace launcher::platform {

// Each function here ignores its argument and returns the same error through its Result, so a
// caller never receives an empty digest, random bytes or a response that it could take for real.
Result<std::array<std::uint8_t, 16>> md5(std::string_view) {
    return fail("not available");
}
Result<std::array<std::uint8_t, 16>> md5File(const std::string&) {
    return fail("not available");
}
Result<std::array<std::uint8_t, 32>> sha256(std::string_view) {
    return fail("not available");
}
Result<std::vector<std::uint8_t>> randomBytes(std::size_t) {
    return fail("not available");
}

Result<HttpResponse> httpRequest(const HttpRequest&) {
    return fail("not available");
}

}  // namespace launcher::platform
