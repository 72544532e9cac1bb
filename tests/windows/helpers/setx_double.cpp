// Stands in for setx.exe in the test prefix's system32 (Wine's own does nothing): "setx NAME
// VALUE" writes the single line NAME=VALUE into the file named by LAUNCHER_TEST_SETX_FILE, as the
// Linux build's stand-in does with the user's environment.d file. A file that cannot be written
// is setx's failure (exit status 1).
#include "record_args.h"

int main() {
    using namespace testdouble;
    const std::vector<std::string> args = arguments();
    const std::string file = environment(L"LAUNCHER_TEST_SETX_FILE");
    if (args.size() != 2 || file.empty()) {
        std::fprintf(stderr, "ERROR: Invalid syntax.\n");
        return 1;
    }
    // The folder is made as needed; a file where a folder should be makes the write fail.
    const std::wstring path = wide(file);
    for (std::size_t at = path.find(L'\\', 3); at != std::wstring::npos;
         at = path.find(L'\\', at + 1)) {
        ::CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
    FILE* out = ::_wfopen(path.c_str(), L"wb");
    if (out == nullptr) {
        std::fprintf(stderr, "ERROR: Access to the registry path is denied.\n");
        return 1;
    }
    const std::string line = args[0] + "=" + args[1] + "\n";
    const bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    if (std::fclose(out) != 0 || !ok) {
        return 1;
    }
    std::printf("SUCCESS: Specified value was saved.\n");
    return 0;
}
