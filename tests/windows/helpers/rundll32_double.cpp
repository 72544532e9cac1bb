// Stands in for rundll32.exe in the test prefix's system32. A call of the system URL handler
// ("url.dll,FileProtocolHandler X") is recorded as the JSON array [X] in the file named by
// LAUNCHER_TEST_URL_LOG, X taken as rundll32 and the handler take it: the rest of the command
// line as it stands (no C-runtime unquoting), one pair of double quotes around all of it removed.
// Any other call is recorded whole, split as the C runtime splits it, so that a test sees the
// difference; that is also how it records, registered in HKCR as the program for a URL scheme or
// a document type, what the real handler hands on.
#include <string_view>

#include "record_args.h"

namespace {

constexpr std::wstring_view kHandler = L"url.dll,FileProtocolHandler";

std::wstring_view skipBlanks(std::wstring_view text) {
    while (!text.empty() && (text.front() == L' ' || text.front() == L'\t')) {
        text.remove_prefix(1);
    }
    return text;
}

// The command line after the program's name.
std::wstring_view afterProgram(std::wstring_view line) {
    if (!line.empty() && line.front() == L'"') {
        const auto end = line.find(L'"', 1);
        line.remove_prefix(end == std::wstring_view::npos ? line.size() : end + 1);
    } else {
        const auto end = line.find_first_of(L" \t");
        line.remove_prefix(end == std::wstring_view::npos ? line.size() : end);
    }
    return skipBlanks(line);
}

}  // namespace

int main() {
    using namespace testdouble;
    std::vector<std::string> args = arguments();
    const std::wstring_view rest = afterProgram(::GetCommandLineW());
    if (rest.starts_with(kHandler) &&
        (rest.size() == kHandler.size() || rest[kHandler.size()] == L' ' ||
         rest[kHandler.size()] == L'\t')) {
        std::wstring_view target = skipBlanks(rest.substr(kHandler.size()));
        if (target.size() >= 2 && target.front() == L'"' && target.back() == L'"') {
            target = target.substr(1, target.size() - 2);
        }
        args = {utf8(std::wstring(target))};
    }
    const std::string log = environment(L"LAUNCHER_TEST_URL_LOG");
    if (log.empty() || !appendLine(log, array(args))) {
        return 1;
    }
    return 0;
}
