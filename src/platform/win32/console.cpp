#include "platform/console.h"

#include <windows.h>
// After windows.h:
#include <fcntl.h>
#include <io.h>

#include <cstdio>

#include "platform/win32/console_text.h"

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

void writeStandard(std::FILE* stream, std::string_view text) {
    // Nothing of the C stream's buffer may come after the text: it goes out first, and the text
    // then goes to the stream's handle directly (a console needs its own call for UTF-16).
    std::fflush(stream);
    const int descriptor = _fileno(stream);
    const auto handle = descriptor >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(descriptor))
                                        : INVALID_HANDLE_VALUE;
    // A stream without a handle (a program started with none, outside a console) drops the
    // text, as its C stream would.
    (void)win32::writeStandardText(handle, text);
}

}  // namespace launcher::platform
