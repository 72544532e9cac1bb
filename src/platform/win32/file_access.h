// How the Win32 layer hands paths to the file API, reads files and replaces them: the long-path
// form of every path, the sharing of readers, and the retry of a replace that meets a short-lived
// hold.
// Blocking (the disk); thread-safe.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher::platform::win32 {

// The path as the wide file API receives it: made absolute and normalised the way the API itself
// would (GetFullPathNameW: "/" becomes "\", "." and ".." pieces are resolved, a relative path
// joins the current folder), then marked with "\\?\" ("\\?\UNC\" for a share) so that no call
// holds it to MAX_PATH characters, whether or not the machine allows long paths. The empty text,
// device paths ("\\.\NUL") and paths that already carry the mark stay as they are.
std::wstring apiPath(std::string_view utf8);
// The program's UTF-8 text of an API path: the mark taken off again.
std::string textOfApiPath(std::wstring_view wide);

// The share mode of every reader: others may read, write, rename and delete the file while it is
// open, so a reader never makes an atomic replace of the file fail.
constexpr DWORD kReaderSharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Runs `attempt` (0 or a Windows error code) until it succeeds, fails with another error than a
// sharing violation or access denied, or has run kReplaceAttempts times, with `pause` between two
// runs. Windows refuses to rename over a file that anyone holds open without FILE_SHARE_DELETE (a
// virus scanner or search indexer looking at the file just written, the companion launcher
// reading it), and those holds last milliseconds; the last error is the one returned.
inline constexpr int kReplaceAttempts = 5;
inline constexpr DWORD kReplacePauseMs = 50;
DWORD retrySharingConflicts(const std::function<DWORD()>& attempt,
                            const std::function<void()>& pause);

// removeTree() with a look-in: `folderChecked` is called with the path of each folder after it
// was opened and found to be a folder and not a link, before it is listed.
Status removeTreeObserved(const std::string& path,
                          const std::function<void(const std::string& folder)>& folderChecked);

}  // namespace launcher::platform::win32
