// The process's standard output and standard error.
// Blocking (a write and its flush); the caller serializes the calls (platform/output.h does).
#pragma once

#include <cstdio>
#include <string_view>

namespace launcher::platform {

// Brackets one write to standard output or standard error, so that it reaches whoever started
// the program. A Windows program of the GUI subsystem started from cmd or PowerShell has no
// standard handles at all: for the write it is attached to that console, so a user who typed a
// command sees its lines, and detached again after it, so that closing the console later does
// not end the program. Handles the starter gave (a file, a pipe) are used as they are.
// The caller serializes the calls: beginStandardWrite, the write and its flush, endStandardWrite.
void beginStandardWrite();
void endStandardWrite();

// Writes the text to the stream (stdout or stderr) and flushes it; between the two calls above.
// On Windows a stream that is a console gets the text as UTF-16, which reads right whatever the
// console's code page; a file or a pipe gets the UTF-8 bytes as they are, as everywhere else.
void writeStandard(std::FILE* stream, std::string_view text);

}  // namespace launcher::platform
