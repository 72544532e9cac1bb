// The test listen of the service port: can a TCP listener be opened on 127.0.0.1 at a port?
// Blocking (socket calls); thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

namespace launcher::platform {

// Opens a TCP listening socket on 127.0.0.1 at the port and closes it at once; true only when
// both succeed. The port text is used as given: an empty text lets the system choose a port
// (success), a text that is not a port number fails. Blocking; thread-safe.
bool testListen(std::string_view port);

// Prepares a freshly opened TCP socket (the native handle) for a long-lived listener; call it
// before bind. On POSIX systems it sets SO_REUSEADDR, which only lets a restarted server bind
// while connections of the previous one linger in TIME_WAIT. On Windows SO_REUSEADDR would let
// another program bind the same port beside the listener and take connections meant for it;
// there the socket gets SO_EXCLUSIVEADDRUSE instead, so no one else can bind the port while it
// is ours. Returns 0 or the system's error number (errno, WSAGetLastError()). Thread-safe.
int prepareListenerSocket(std::uintptr_t socket);

}  // namespace launcher::platform
