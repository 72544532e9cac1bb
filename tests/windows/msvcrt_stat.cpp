// msvcrt's _wstat64 as Windows answers it, linked into the unit tests' Windows build only.
//
// Windows' msvcrt.dll takes a path holding '?' or '*' for a wildcard pattern and answers "no such
// file" (-1, errno ENOENT) without asking the file system; the long form "\\?\C:\..." holds a '?',
// so every such path is missing there. Wine's msvcrt looks the file up instead, so under Wine a
// status query through the C runtime succeeds where it fails on Windows. libstdc++ answers
// std::filesystem's status, exists, file_size and is_directory through _wstat64: with this
// definition the unit tests get the answer Windows gives, and a program path that still asks the
// C runtime shows up as a failing test.
//
// libstdc++ calls the function through its import slot, __imp__wstat64; other code may call
// _wstat64 itself. Both are defined here, so the linker takes neither from the C runtime's import
// library. Every other path goes to msvcrt.dll's own function, looked up when first needed.
//
// No C runtime header that declares _wstat64 is included: its declaration marks the function as
// imported, which a definition here would contradict.
#include <windows.h>

#include <cerrno>

struct _stat64;

namespace {

using StatFunction = int(__cdecl*)(const wchar_t*, struct _stat64*);

bool holdsWildcard(const wchar_t* path) {
    for (; *path != L'\0'; ++path) {
        if (*path == L'?' || *path == L'*') {
            return true;
        }
    }
    return false;
}

StatFunction msvcrtStat() {
    static const StatFunction real = [] {
        HMODULE msvcrt = ::GetModuleHandleW(L"msvcrt.dll");
        return msvcrt == nullptr ? nullptr
                                 : reinterpret_cast<StatFunction>(reinterpret_cast<void*>(
                                       ::GetProcAddress(msvcrt, "_wstat64")));
    }();
    return real;
}

}  // namespace

extern "C" int __cdecl _wstat64(const wchar_t* path, struct _stat64* out) {
    if (path != nullptr && holdsWildcard(path)) {
        errno = ENOENT;
        return -1;
    }
    const StatFunction real = msvcrtStat();
    if (real == nullptr) {
        errno = ENOSYS;
        return -1;
    }
    return real(path, out);
}

extern "C" {
// The import slot that dllimport callers read the function's address from.
StatFunction __imp__wstat64 = &_wstat64;
}
