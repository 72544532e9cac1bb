// Writing the program's UTF-8 text to a standard handle.
// Blocking (a console, file or pipe write); thread-safe as far as the handle's writes are.
#pragma once

#include <windows.h>

#include <string_view>

namespace launcher::platform::win32 {

// The console calls the write goes through; tests put recorders in their place.
struct ConsoleCalls {
    BOOL(WINAPI* getMode)(HANDLE, LPDWORD) = ::GetConsoleMode;
    BOOL(WINAPI* write)(HANDLE, const VOID*, DWORD, LPDWORD, LPVOID) = ::WriteConsoleW;
};

// Writes the text whole to the handle. A console gets it as UTF-16 through WriteConsoleW, so
// that letters outside ASCII read right whatever the console's code page (bytes written to a
// console are read in that code page, which is not UTF-8 on most systems). Anything else (a
// file, a pipe) gets the UTF-8 bytes as they are: the program that reads them expects UTF-8.
// False when the handle is missing or a write fails.
// Blocking.
bool writeStandardText(HANDLE handle, std::string_view text, const ConsoleCalls& calls = {});

}  // namespace launcher::platform::win32
