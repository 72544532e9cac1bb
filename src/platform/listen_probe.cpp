/*
 * Parses decimal digits into a port number, with empty text accepted as 0.
 */
#include "platform/listen_probe.h"

namespace launcher::platform {

bool parseListenPort(std::string_view text, unsigned& port) {
    port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        port = port * 10 + static_cast<unsigned>(c - '0');
        // Checking after each digit keeps port too small to overflow.
        if (port > 65535) {
            return false;
        }
    }
    return true;
}

}  // namespace launcher::platform
