// The one test of whether text from outside (a feature ID, a name taken from a URL) may become
// one component of a path. Everything that joins outside text into a path asks it first.
// Pure functions: never block; thread-safe.
#pragma once

#include <string_view>

namespace launcher::platform {

// True when the text holds a control character: NUL and the other C0 controls, DEL, or a C1
// control (U+0080 to U+009F) in UTF-8.
bool holdsControlCharacter(std::string_view text);

// Not empty, no NUL or other control character, no separator of either target ("/" or "\"),
// not "." or "..", and not a name this target's file system reserves (isReservedName). Such a
// name, joined to a folder, names a direct child of that folder and nothing else.
bool isPathComponent(std::string_view name);

}  // namespace launcher::platform
