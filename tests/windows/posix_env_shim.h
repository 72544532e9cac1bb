// The two POSIX environment calls that shared unit tests use, for their Windows build (this
// header is force-included into the unit tests there).
#pragma once

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
// For values taken from std::filesystem::path::c_str(), which is wide on Windows.
int setenv(const char* name, const wchar_t* value, int overwrite);
