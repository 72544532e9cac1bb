// Text conversions between the program's UTF-8 and the wide (UTF-16) Windows API, the text of a
// Windows error code, and command-line quoting.
// Pure functions: never block; thread-safe.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

namespace launcher::platform::win32 {

std::wstring toWide(std::string_view text);
std::string toUtf8(std::wstring_view text);
// The message of the code from the module's message table (the system's when the module is
// null), without its final line end; empty when there is none.
std::string messageText(HMODULE module, DWORD code);
// The system's message for the error code, without its final line end.
std::string errorText(DWORD code);
// "<what>: <message of code>"
std::string failureText(std::string_view what, DWORD code);
// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged;
// arguments without blanks, tabs or quotes stay as they are, an empty one becomes "".
std::wstring quoteArgument(std::wstring_view argument);
// Program and arguments joined into one command line.
std::wstring commandLine(std::wstring_view program, const std::vector<std::string>& arguments);
// The reference (a URL or a document path) as it must stand on rundll32's command line after
// "url.dll,FileProtocolHandler" so that the program the handler opens for it receives it
// unchanged. rundll32 hands the rest of its command line on as it stands, with no C-runtime
// unquoting, and calls the handler's ANSI entry; the handler puts the reference into the
// registered program's command line in double quotes. So a URL (a scheme of two or more
// characters, then ":") stands as it is, blanks included, but with double quotes, control
// characters and non-ASCII characters percent-encoded (UTF-8): a quote would end the URL inside
// that command line, and text outside the ANSI code page would not survive. Anything else is a
// document path, put in plain double quotes when it holds a blank or a tab.
std::wstring urlHandlerArgument(std::string_view reference);
// True when the system's ANSI code page, the one programs without our UTF-8 manifest (rundll32
// among them) convert wide text with, cannot hold every character of the text: converted there,
// the text would come out changed. Our own process's code page is UTF-8 and says nothing about
// theirs, so the system's setting is asked.
bool lostInSystemAnsiCodePage(std::wstring_view text);
// The program's arguments as the Windows command line holds them, as UTF-8, program path first.
std::vector<std::string> commandLineArguments(const wchar_t* line);
// The full path of a program in the system folder (cmd.exe, rundll32.exe), so that a file of
// the same name in the current folder is never started instead.
std::wstring systemProgram(std::wstring_view name);

}  // namespace launcher::platform::win32
