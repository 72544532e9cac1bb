// The few POSIX calls that shared unit tests use, for their Windows build (this header is
// force-included into the unit tests there).
#pragma once

struct stat;

int setenv(const char* name, const char* value, int overwrite);
int unsetenv(const char* name);
// For paths taken from std::filesystem::path::c_str(), which is wide on Windows.
int setenv(const char* name, const wchar_t* value, int overwrite);
int stat(const wchar_t* path, struct stat* out);
