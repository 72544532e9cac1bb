/*
 * Converts text between UTF-8 and UTF-16 and builds on that the texts of Windows error codes and
 * the strings put on command lines. An error text passes from messageText through errorText, which
 * fills in for a missing message, to failureText. commandLine sends the program and each argument
 * through quoteArgument, and commandLineArguments takes such a line apart again;
 * urlHandlerArgument follows other quoting rules. Nothing is kept between calls except the
 * system's code page, which is looked up once.
 */
#include "platform/win32/wide.h"

#include <shellapi.h>

#include <cstdio>
#include <cwchar>

#include "base/text.h"

namespace launcher::platform::win32 {

std::wstring toWide(std::string_view text) {
    // The API treats a length of zero as an error, so empty text never reaches it.
    if (text.empty()) {
        return {};
    }
    // The first call only measures. The length is passed explicitly, so the size counts no
    // terminator: the two bytes C3 A9 ("é") give 1. With flags 0, malformed UTF-8 becomes U+FFFD
    // instead of failing.
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    // Measured, then converted, as in toWide. A surrogate without its partner comes out as U+FFFD.
    // For CP_UTF8 the last two arguments have to be null.
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

std::string messageText(HMODULE module, DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD source =
        module != nullptr ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    // With ALLOCATE_BUFFER the function stores a pointer to its own buffer, hence the cast of the
    // pointer's address; LocalFree must release it. IGNORE_INSERTS leaves placeholders such as %1
    // in the text, since no values are passed for them.
    const DWORD length =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | source | FORMAT_MESSAGE_IGNORE_INSERTS,
                         module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring message = length > 0 && buffer != nullptr ? std::wstring(buffer, length) : L"";
    if (buffer != nullptr) {
        ::LocalFree(buffer);
    }
    while (!message.empty() &&
           (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ')) {
        message.pop_back();
    }
    return toUtf8(message);
}

std::string errorText(DWORD code) {
    std::string message = messageText(nullptr, code);
    // A code without a message still gives a usable text: 5 would become "error 0x00000005".
    if (message.empty()) {
        char hex[32];
        std::snprintf(hex, sizeof hex, "error 0x%08lx", static_cast<unsigned long>(code));
        return hex;
    }
    return message;
}

std::string failureText(std::string_view what, DWORD code) {
    std::string out(what);
    out += ": ";
    out += errorText(code);
    return out;
}

std::wstring quoteArgument(std::wstring_view argument) {
    // Backslashes alone need no quotes, so C:\dir passes unchanged.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argument);
    }
    std::wstring out = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            // Backslashes before a quote are doubled, and the quote itself escaped.
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            // Before an ordinary character backslashes stand for themselves and are not doubled.
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    // Backslashes before the closing quote are doubled so it stays a closing quote.
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

std::wstring commandLine(std::wstring_view program, const std::vector<std::string>& arguments) {
    std::wstring line = quoteArgument(program);
    for (const auto& argument : arguments) {
        // Single blanks separate the parts. An empty argument still shows up as "", so the ones
        // after it keep their positions.
        line += L' ';
        line += quoteArgument(toWide(argument));
    }
    return line;
}

namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A URI scheme followed by ":", at least two characters long so that a drive letter ("C:\")
// is no scheme.
bool startsWithScheme(std::string_view text) {
    if (text.empty() || !isAsciiLetter(text.front())) {
        return false;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        // In "C:\x" the colon is at index 1, so it is a path; in "ms:x" it is at index 2, so it is
        // a URL.
        if (c == ':') {
            return i >= 2;
        }
        if (!isAsciiLetter(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

}  // namespace

std::wstring urlHandlerArgument(std::string_view reference) {
    if (startsWithScheme(reference)) {
        // The callback returns true for bytes that stay. A percent sign is among them, so
        // sequences already encoded are not encoded again.
        const std::string encoded = percentEncode(reference, [](char c) {
            const auto byte = static_cast<unsigned char>(c);
            return byte >= 0x20 && byte != '"' && byte < 0x7f;
        });
        return toWide(encoded);
    }
    // Backslashes are not doubled as quoteArgument would do, because nothing undoes that on this
    // route.
    std::wstring path = toWide(reference);
    if (path.find_first_of(L" \t") != std::wstring::npos) {
        path = L'"' + path + L'"';
    }
    return path;
}

namespace {

// The ANSI code page of processes that do not choose their own: the system's setting (UTF-8 when
// the system is switched to it), else the default of the system's locale.
UINT systemAnsiCodePage() {
    wchar_t text[16] = {};
    DWORD bytes = sizeof text;
    if (::RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage",
                       L"ACP", RRF_RT_REG_SZ, nullptr, text, &bytes) == ERROR_SUCCESS) {
        wchar_t* end = nullptr;
        const unsigned long page = std::wcstoul(text, &end, 10);
        // The value must be a whole non-zero number: "1252" is taken, "12x" and "0" lead on to the
        // locale.
        if (end != text && *end == L'\0' && page != 0) {
            return static_cast<UINT>(page);
        }
    }
    // LOCALE_RETURN_NUMBER writes a DWORD into the text buffer, whose size is still counted in
    // wchar_t: 4 / 2 = 2.
    DWORD page = 0;
    if (::GetLocaleInfoEx(LOCALE_NAME_SYSTEM_DEFAULT,
                          LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                          reinterpret_cast<wchar_t*>(&page), sizeof page / sizeof(wchar_t)) > 0 &&
        page != 0) {
        return page;
    }
    // Last resort, because this reports the code page of our own process rather than the system's.
    return ::GetACP();
}

}  // namespace

bool lostInSystemAnsiCodePage(std::wstring_view text) {
    if (text.empty()) {
        return false;
    }
    // Looked up on the first non-empty text and kept until the process ends.
    static const UINT page = systemAnsiCodePage();
    // Besides holding every character, UTF-8 must be left out here because the call below rejects
    // a usedDefault pointer for it.
    if (page == CP_UTF8) {
        return false;
    }
    // No best fit: Windows would otherwise turn a character it lacks into a look-alike ("α" into
    // "a"), which is a change as much as "?" is.
    BOOL usedDefault = FALSE;
    const int size =
        ::WideCharToMultiByte(page, WC_NO_BEST_FIT_CHARS, text.data(),
                              static_cast<int>(text.size()), nullptr, 0, nullptr, &usedDefault);
    // A failed conversion (size 0) counts as lost as well.
    return size == 0 || usedDefault;
}

std::vector<std::string> commandLineArguments(const wchar_t* line) {
    std::vector<std::string> out;
    int count = 0;
    wchar_t** parsed = ::CommandLineToArgvW(line, &count);
    if (parsed == nullptr) {
        return out;
    }
    // The array and its strings are one allocation, so each string is copied out before the single
    // LocalFree.
    for (int i = 0; i < count; ++i) {
        out.push_back(toUtf8(parsed[i]));
    }
    ::LocalFree(parsed);
    return out;
}

std::wstring systemProgram(std::wstring_view name) {
    wchar_t folder[MAX_PATH];
    const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH);
    // On success the length excludes the terminator; when the buffer is too small it is the size
    // needed. A value of MAX_PATH or more therefore means the buffer holds no path.
    std::wstring path = length > 0 && length < MAX_PATH ? std::wstring(folder, length) : L"";
    if (path.empty()) {
        return std::wstring(name);
    }
    path += L'\\';
    path += name;
    return path;
}

}  // namespace launcher::platform::win32
