// setenv, unsetenv and stat for the unit tests' Windows build: both the process environment (read
// by the platform layer) and the C runtime's copy (read by getenv) change.
#include "posix_shim.h"

#include <sys/stat.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/win32/wide.h"

using launcher::platform::win32::toWide;

int setenv(const char* name, const char* value, int overwrite) {
    if (overwrite == 0 && std::getenv(name) != nullptr) {
        return 0;
    }
    // The C runtime cannot hold an empty value (it removes the variable); Windows itself can.
    if (*value != '\0') {
        _putenv_s(name, value);
    }
    return ::SetEnvironmentVariableW(toWide(name).c_str(), toWide(value).c_str()) ? 0 : -1;
}

int unsetenv(const char* name) {
    _putenv_s(name, "");
    ::SetEnvironmentVariableW(toWide(name).c_str(), nullptr);
    return 0;
}

int setenv(const char* name, const wchar_t* value, int overwrite) {
    return setenv(name, launcher::platform::win32::toUtf8(value).c_str(), overwrite);
}

int stat(const wchar_t* path, struct stat* out) {
    return stat(launcher::platform::win32::toUtf8(path).c_str(), out);
}
