// Tests of the Linux stand-ins, or of what Windows files and processes do not have, skip
// themselves in the Windows build; the reason shows in the run's list of skipped tests.
#pragma once

#include <gtest/gtest.h>

#ifdef _WIN32
#define SKIP_ON_WINDOWS(reason) GTEST_SKIP() << "Linux only: " << (reason)
#else
#define SKIP_ON_WINDOWS(reason) static_cast<void>(0)
#endif

namespace launcher::testing {

// Reasons that several tests share.
inline constexpr const char* kPosixModes =
    "checks POSIX permission bits, which Windows files do not have";
inline constexpr const char* kDeathTestElsewhere =
    "a death test: on Windows it runs in a new process, whose fixture folder is another one, named "
    "after that process";
inline constexpr const char* kDirectoryLinks =
    "makes directory symlinks, which need a privilege on Windows";

}  // namespace launcher::testing
