// Starts through the shell (ShellExecuteExW): for a program whose manifest asks for administrator
// rights, where the shell shows the consent prompt, and for references opened by their
// association.
// Blocking; thread-safe (COM is set up on the calling thread for the call).
#pragma once

#include <windows.h>
// After windows.h:
#include <shellapi.h>

namespace launcher::platform::win32 {

// The shell's start call; tests put a recorder in its place.
using ShellExecuteCall = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);

// Calls `call` with COM set up on the calling thread for it (the shell may hand the start to COM
// components). Answers ERROR_SUCCESS or the Windows error of the failed start.
// Blocking.
DWORD shellExecute(SHELLEXECUTEINFOW& info, ShellExecuteCall call = ::ShellExecuteExW);

// As shellExecute, for a start that may ask the user for administrator rights. The consent
// prompt comes to the front only when the window that asks for it is in the foreground; a
// program without a window of its own would get a flashing taskbar button instead, and the
// installation would look hung. So a small window of this process is made, brought to the front
// with the right to do so that this process was started with (the launcher hands it on), and
// given to the shell as the prompt's owner; it is destroyed when the call returns. The start is
// complete, its errors shown by nobody but the caller, when the call returns.
// Blocking.
DWORD shellExecuteInFront(SHELLEXECUTEINFOW& info, ShellExecuteCall call = ::ShellExecuteExW);

}  // namespace launcher::platform::win32
