// Tells the tests whether the system can start a program from a given place at all, whatever the
// service does: "start_program PATH ARGUMENT" starts PATH with the argument through
// CreateProcessW, by the path as given and else by its short form (GetShortPathNameW), and waits
// for its end. A program whose path passes MAX_PATH is one that CreateProcessW may refuse.
// Exit status 0 when it started, 3 when the system refused both forms, 2 for a wrong call.
#include "record_args.h"

namespace {

bool started(const std::wstring& path, const std::wstring& argument) {
    std::wstring line = L"\"" + path + L"\" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(path.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        return false;
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return true;
}

}  // namespace

int main() {
    using namespace testdouble;
    const std::vector<std::string> args = arguments();
    if (args.size() != 2) {
        return 2;
    }
    const std::wstring path = wide(args[0]);
    const std::wstring argument = wide(args[1]);
    if (started(path, argument)) {
        return 0;
    }
    std::wstring shortForm(32768, L'\0');
    const DWORD length = ::GetShortPathNameW((L"\\\\?\\" + path).c_str(), shortForm.data(),
                                             static_cast<DWORD>(shortForm.size()));
    if (length == 0 || length >= shortForm.size()) {
        return 3;
    }
    shortForm.resize(length);
    if (shortForm.starts_with(L"\\\\?\\")) {
        shortForm.erase(0, 4);
    }
    return started(shortForm, argument) ? 0 : 3;
}
