// Shared pieces of the test doubles that stand in for programs under Wine: the command line as
// UTF-8 and a line of JSON appended to a file.
#pragma once

#include <windows.h>
// After windows.h:
#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testdouble {

// The first call only measures, the second fills. Empty text returns early because the conversion
// call rejects a length of zero. Passing the length keeps a terminator out of the result.
inline std::string utf8(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                          nullptr, nullptr);
    return out;
}

inline std::wstring wide(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int size =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
    return out;
}

// The arguments after the program name, split as the C runtime splits them.
inline std::vector<std::string> arguments() {
    int count = 0;
    wchar_t** list = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    std::vector<std::string> out;
    // A failed split leaves the list null and gives no arguments; index 0, the program name, is
    // skipped.
    for (int i = 1; list != nullptr && i < count; ++i) {
        out.push_back(utf8(list[i]));
    }
    ::LocalFree(list);
    return out;
}

// Unset, empty and too long a value all give an empty string, so callers cannot tell them apart.
inline std::string environment(const wchar_t* name) {
    wchar_t buffer[32768];
    const DWORD length = ::GetEnvironmentVariableW(name, buffer, 32768);
    if (length == 0 || length >= 32768) {
        return {};
    }
    return utf8(std::wstring(buffer, length));
}

inline std::string modulePath() {
    wchar_t buffer[32768];
    const DWORD length = ::GetModuleFileNameW(nullptr, buffer, 32768);
    return utf8(std::wstring(buffer, length));
}

inline std::string quoted(const std::string& text) {
    std::string out = "\"";
    for (const unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Items a and b give ["a", "b"]; no items give [].
inline std::string array(const std::vector<std::string>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i == 0 ? "" : ", ") + quoted(items[i]);
    }
    return out + "]";
}

// Appends one line to a file (UTF-8 path); false when it cannot be written.
inline bool appendLine(const std::string& path, const std::string& line) {
    // Append mode creates a missing file and keeps earlier lines; binary mode keeps the newline a
    // single byte.
    FILE* file = ::_wfopen(wide(path).c_str(), L"ab");
    if (file == nullptr) {
        return false;
    }
    const std::string text = line + "\n";
    const bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // The close comes first so that it also happens after a short write; buffered data may fail to
    // reach the file only here, so its result counts too.
    return std::fclose(file) == 0 && ok;
}

// True for folders as well; a failed query of any kind counts as absent.
inline bool exists(const std::string& path) {
    return ::GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace testdouble
