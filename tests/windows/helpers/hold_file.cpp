// Holds a file open the way a plain reader does (the C runtime's default sharing: read and
// write, not delete), as the companion launcher or a virus scanner may while the service
// replaces the file. "hold_file PATH" opens the file, prints "held", and keeps it open until
// its standard input ends. "hold_file --share-delete PATH" shares delete as well, as a tool
// watching its workspace does: the file may then be deleted while held, and stays, pending
// deletion, until it is let go. Exit status 0; 2 for a wrong call, 3 when the file cannot be
// opened.
#include "record_args.h"

int main() {
    using namespace testdouble;
    std::vector<std::string> args = arguments();
    DWORD sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;
    if (!args.empty() && args[0] == "--share-delete") {
        sharing |= FILE_SHARE_DELETE;
        args.erase(args.begin());
    }
    if (args.size() != 1) {
        return 2;
    }
    HANDLE file = ::CreateFileW(wide(args[0]).c_str(), GENERIC_READ, sharing, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 3;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char byte = 0;
    DWORD got = 0;
    while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &got, nullptr) && got > 0) {
    }
    ::CloseHandle(file);
    return 0;
}
