#include "platform/console.h"

#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace launcher::platform {

namespace {

bool absent(DWORD which) {
    HANDLE handle = ::GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

// Which streams had no handle when the process started; asked once, before any attach.
struct Missing {
    bool output = absent(STD_OUTPUT_HANDLE);
    bool error = absent(STD_ERROR_HANDLE);
};

const Missing& missing() {
    static const Missing streams;
    return streams;
}

bool attached = false;  // guarded by the caller's serialization

// Points the C stream at `device`, writing bare line ends, as on every other target.
void reopen(std::FILE* stream, const char* device) {
    if (std::freopen(device, "wb", stream) != nullptr && _fileno(stream) >= 0) {
        _setmode(_fileno(stream), _O_BINARY);
    }
}

}  // namespace

void beginStandardWrite() {
    const Missing& streams = missing();
    // Only a start without any standard handle is a start from a shell. Started with handles
    // (one of them may be absent: a starter that kept only what it reads), or by something
    // without a console (Explorer, the logon, a parent that has ended), the lines of a stream
    // without a handle go nowhere, harmlessly.
    if (!(streams.output && streams.error) || !::AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    attached = true;
    if (streams.output) {
        reopen(stdout, "CONOUT$");
    }
    if (streams.error) {
        reopen(stderr, "CONOUT$");
    }
}

void endStandardWrite() {
    if (!attached) {
        return;
    }
    const Missing& streams = missing();
    if (streams.output) {
        reopen(stdout, "NUL");
    }
    if (streams.error) {
        reopen(stderr, "NUL");
    }
    ::FreeConsole();
    attached = false;
}

}  // namespace launcher::platform
