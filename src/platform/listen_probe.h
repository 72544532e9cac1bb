// The test listen of the service port: can a TCP listener be opened on 127.0.0.1 at a port?
#pragma once

#include <string_view>

namespace launcher::platform {

// Opens a TCP listening socket on 127.0.0.1 at the port and closes it at once; true only when
// both succeed. The port text is used as given: an empty text lets the system choose a port
// (success), a text that is not a port number fails. Blocking; thread-safe.
bool testListen(std::string_view port);

// Whether a long-lived listener should set SO_REUSEADDR. On POSIX systems it only lets a
// restarted server bind while connections of the previous one linger in TIME_WAIT; on Windows
// it would let another program bind the same port, so there it is left off.
bool listenerMayReuseAddress();

// The port of testListen(): decimal digits up to 65535; the empty text is port 0, which the
// system replaces.
bool parseListenPort(std::string_view text, unsigned& port);

}  // namespace launcher::platform
