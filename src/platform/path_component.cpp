#include "platform/path_component.h"

#include "platform/user_env.h"

namespace launcher::platform {

bool holdsControlCharacter(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto u = static_cast<unsigned char>(text[i]);
        if (u < 0x20 || u == 0x7F) {
            return true;
        }
        if (u == 0xC2 && i + 1 < text.size()) {
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                return true;
            }
        }
    }
    return false;
}

bool isPathComponent(std::string_view name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    // The operating system reads a name only up to a NUL, and a control character is never part
    // of a name a user or a tool chose.
    if (holdsControlCharacter(name) || name.find_first_of("/\\") != std::string_view::npos) {
        return false;
    }
    return !isReservedName(name);
}

}  // namespace launcher::platform
