// A tool the command runner opens: records its arguments and process ID in "<own path>.calls",
// then stays alive while "<own path>.hold" exists (at most 60 s), and leaves "<own path>.ended"
// when it ends.
#include "record_args.h"

int main() {
    using namespace testdouble;
    const std::string me = modulePath();
    appendLine(me + ".calls", "{\"args\": " + array(arguments()) +
                                  ", \"pid\": " + std::to_string(::GetCurrentProcessId()) + "}");
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (exists(me + ".hold") && ::GetTickCount64() < deadline) {
        ::Sleep(50);
    }
    appendLine(me + ".ended", "");
    return 0;
}
