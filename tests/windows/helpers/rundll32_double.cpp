// Stands in for rundll32.exe in the test prefix's system32. A call of the system URL handler
// ("url.dll,FileProtocolHandler X") is recorded as the JSON array [X] in the file named by
// LAUNCHER_TEST_URL_LOG; any other call is recorded whole, so that a test sees the difference.
#include "record_args.h"

int main() {
    using namespace testdouble;
    std::vector<std::string> args = arguments();
    if (!args.empty() && args.front() == "url.dll,FileProtocolHandler") {
        args.erase(args.begin());
    }
    const std::string log = environment(L"LAUNCHER_TEST_URL_LOG");
    if (log.empty() || !appendLine(log, array(args))) {
        return 1;
    }
    return 0;
}
