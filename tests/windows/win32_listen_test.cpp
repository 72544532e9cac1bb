// Listeners of the Windows program keep their port to themselves: no other socket binds beside
// them.
#include <winsock2.h>
#include <ws2tcpip.h>
// After winsock2.h:
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/listen_probe.h"
#include "platform/loopback_http.h"

namespace launcher::platform {
namespace {

// The listening socket of this process at 127.0.0.1:port. Sockets are handles; their values are
// looked through.
SOCKET listenerAt(unsigned short port) {
    for (UINT_PTR value = 4; value < 0x10000; value += 4) {
        const auto candidate = static_cast<SOCKET>(value);
        sockaddr_in address{};
        int length = sizeof address;
        BOOL listening = FALSE;
        int flagLength = sizeof listening;
        if (::getsockname(candidate, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
            address.sin_family == AF_INET && ::ntohs(address.sin_port) == port &&
            ::getsockopt(candidate, SOL_SOCKET, SO_ACCEPTCONN, reinterpret_cast<char*>(&listening),
                         &flagLength) == 0 &&
            listening) {
            return candidate;
        }
    }
    return INVALID_SOCKET;
}

void startSockets() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    ASSERT_TRUE(started);
}

bool exclusiveUse(SOCKET socket) {
    BOOL exclusive = FALSE;
    int length = sizeof exclusive;
    return ::getsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                        reinterpret_cast<char*>(&exclusive), &length) == 0 &&
           exclusive;
}

// Windows lets a second socket that asks for SO_REUSEADDR bind a port beside a listener that did
// not ask for exclusive use, and hands it connections meant for the listener.
bool anotherSocketBinds(unsigned short port) {
    const SOCKET other = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const BOOL reuse = TRUE;
    ::setsockopt(other, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
                 sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = ::htons(port);
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    const bool bound =
        ::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(other);
    return bound;
}

TEST(Listeners, TheApiListenerKeepsItsPortToItself) {
    startSockets();
    http::LoopbackServer server(
        http::ServerSettings{},
        [](const http::Request&) -> http::QuickAnswer { return http::BlockingHandler{}; },
        [](const http::Request& request) { return http::makeResponse(request, 200, ""); });
    ASSERT_TRUE(server.listen());
    const unsigned short port = server.boundPort();
    const SOCKET listener = listenerAt(port);
    ASSERT_NE(listener, INVALID_SOCKET);
    EXPECT_TRUE(exclusiveUse(listener));
    EXPECT_FALSE(anotherSocketBinds(port));
}

TEST(Listeners, APreparedListenerKeepsItsPortToItself) {
    startSockets();
    const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(prepareListenerSocket(listener), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    EXPECT_TRUE(exclusiveUse(listener));
    EXPECT_FALSE(anotherSocketBinds(::ntohs(address.sin_port)));
    ::closesocket(listener);
}

}  // namespace
}  // namespace launcher::platform
