// Stands in for icacls.exe in the test prefix's system32 (Wine keeps no access lists it would
// enforce): each call appends its arguments as one JSON array line to the file named by
// LAUNCHER_TEST_ICACLS_LOG and succeeds, so that a test reads which access lists the setup
// program asked for. Without the variable, or when the line cannot be written, it fails (exit
// status 5, access denied), as icacls does for a folder it may not change.
#include "record_args.h"

int main() {
    using namespace testdouble;
    const std::string log = environment(L"LAUNCHER_TEST_ICACLS_LOG");
    if (log.empty() || !appendLine(log, array(arguments()))) {
        std::fprintf(stderr, "Access is denied.\n");
        return 5;
    }
    std::printf("Successfully processed 1 files; Failed processing 0 files\n");
    return 0;
}
