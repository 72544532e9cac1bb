#include "platform/listen_probe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/text.h"

namespace launcher::platform {

bool testListen(std::string_view portText) {
    const auto port = parsePortText(portText);
    if (!port) {
        return false;
    }
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    // As every listener of the service does: a port whose old connections linger in TIME_WAIT
    // still counts as free.
    prepareListenerSocket(static_cast<std::uintptr_t>(fd));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(*port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool listened =
        ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(fd, 1) == 0;
    // Closed before the result is built, so a failed bind() or listen() does not leak the
    // descriptor.
    const bool closed = ::close(fd) == 0;
    return listened && closed;
}

int prepareListenerSocket(std::uintptr_t socket) {
    const int on = 1;
    // Works only before bind(), which is when the option is consulted.
    if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return errno;
    }
    return 0;
}

}  // namespace launcher::platform
