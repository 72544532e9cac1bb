#include "platform/win32/console_text.h"

#include <algorithm>
#include <string>

#include "platform/win32/wide.h"

namespace launcher::platform::win32 {

namespace {

// Characters per WriteConsoleW call: older consoles refuse a single write of more than about
// 64 KB.
constexpr std::size_t kConsoleChunk = 8192;

bool writeConsole(HANDLE handle, std::wstring_view text, const ConsoleCalls& calls) {
    while (!text.empty()) {
        std::size_t count = std::min(text.size(), kConsoleChunk);
        // A surrogate pair stays in one call: the console would show each half as a box.
        if (count < text.size() && IS_HIGH_SURROGATE(text[count - 1])) {
            --count;
        }
        DWORD written = 0;
        if (!calls.write(handle, text.data(), static_cast<DWORD>(count), &written, nullptr) ||
            written == 0) {
            return false;
        }
        text.remove_prefix(std::min<std::size_t>(written, count));
    }
    return true;
}

bool writeBytes(HANDLE handle, std::string_view text) {
    while (!text.empty()) {
        const DWORD count = static_cast<DWORD>(std::min<std::size_t>(text.size(), 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), count, &written, nullptr) || written == 0) {
            return false;
        }
        text.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool writeStandardText(HANDLE handle, std::string_view text, const ConsoleCalls& calls) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return false;
    }
    DWORD mode = 0;
    if (calls.getMode(handle, &mode)) {
        return writeConsole(handle, toWide(text), calls);
    }
    return writeBytes(handle, text);
}

}  // namespace launcher::platform::win32
