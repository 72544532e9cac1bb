/*
 * Tests whether a TCP port can be listened on by binding a loopback socket to it, listening
 * briefly and closing it again. The exclusive-use option is applied through a function that is
 * also callable from outside, and it has to be set before bind to have effect.
 */
#include "platform/listen_probe.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>

#include "base/text.h"

namespace launcher::platform {

namespace {

bool socketsReady() {
    // Winsock is started once, on the first call, and the outcome is kept: a failed start is not
    // retried.
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

bool testListen(std::string_view portText) {
    const auto port = parsePortText(portText);
    if (!port || !socketsReady()) {
        return false;
    }
    const SOCKET sock = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock == INVALID_SOCKET) {
        return false;
    }
    // A listener that another program holds must make the test fail, also when that program
    // did not ask for exclusive use.
    prepareListenerSocket(sock);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(*port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    // A failed bind skips listen, but the socket is closed below either way.
    const bool listened =
        ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(sock, 1) == 0;
    const bool closed = ::closesocket(sock) == 0;
    return listened && closed;
}

int prepareListenerSocket(std::uintptr_t socket) {
    const BOOL exclusive = TRUE;
    if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                     reinterpret_cast<const char*>(&exclusive), sizeof exclusive) != 0) {
        return ::WSAGetLastError();
    }
    return 0;
}

}  // namespace launcher::platform
