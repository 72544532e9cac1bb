/*
 * Checks which strings count as a single path component: one set is refused on every platform,
 * another only where the path separator is a backslash. The s literals keep embedded NUL bytes
 * that a plain C string would cut off.
 */
#include "platform/path_component.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/user_env.h"

namespace launcher {
namespace {

using namespace std::string_literals;

TEST(PathComponent, RefusesWhatCouldNameAnotherEntryOnEveryTarget) {
    // The bytes c2 85 are UTF-8 for the control character U+0085. Their literal ends before the b,
    // which would otherwise be read as another hex digit.
    for (const std::string& name : {""s, "."s, ".."s, "\0"s, "..\0"s, ".\0"s, "a\0b"s,
                                    "com.a\0/../.."s, "a\nb"s, "\tx"s, "x\x7f"s,
                                    "a\xc2\x85"
                                    "b"s,
                                    "a/b"s, "a\\b"s, "/"s, "\\"s, "../x"s, "..\\x"s}) {
        EXPECT_FALSE(platform::isPathComponent(name)) << name;
    }
    for (const std::string& name :
         {"com.vtn.alpha"s, ".hidden"s, "a b"s, "Zo\xc3\xab"s, "a+b%2F"s, std::string(200, 'x')}) {
        EXPECT_TRUE(platform::isPathComponent(name)) << name;
    }
}

TEST(PathComponent, WindowsReservedNamesOnlyWhereTheFileSystemReservesThem) {
    const bool windows = platform::pathSeparator() == '\\';
    for (const std::string& name :
         {"CON"s,  "con"s,       "Nul"s,       "nul.txt"s, "NUL .txt"s,    "PRN"s,
          "aux"s,  "COM1"s,      "com9.log"s,  "LPT3"s,    "COM\xc2\xb9"s, "CONIN$"s,
          "..."s,  "trailing."s, "trailing "s, "a:b"s,     "a*b"s,         "a?b"s,
          "a\"b"s, "a<b"s,       "a>b"s,       "a|b"s}) {
        EXPECT_EQ(platform::isPathComponent(name), !windows) << name;
    }
    // Near misses of the reserved names: COM10 has one digit too many and LPT has none, so a match
    // on the prefix alone would wrongly refuse them.
    for (const std::string& name : {"CONSOLE"s, "COM10"s, "LPT"s, "nullable"s, "com.vtn.aux"s}) {
        EXPECT_TRUE(platform::isPathComponent(name)) << name;
    }
}

}  // namespace
}  // namespace launcher
