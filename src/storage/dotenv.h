// The local environment file (resourcesFolderPath + ".env"): KEY=VALUE lines loaded into the
// process environment and written one entry at a time.
// Blocking (the disk); thread-safe as far as the process environment is (getEnv, setEnv lock it).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

using DotenvEntries = std::map<std::string, std::string>;

// Loads the file: every key not set in the environment when loading starts is set to the file's
// value; variables already set keep theirs. A missing or unreadable file, or a line that cannot
// be parsed, is a failure and sets nothing.
Status getEnvFileLoad();

// Replaces the file's whole content with the entries of the text key + "=" + value (normally one
// entry). A text that cannot be parsed, or a file that cannot be written, is logged at error level
// and leaves the file as it was.
void writeToLocalEnvFile(const std::string& key, const std::string& value);

// The reading rules: comments, quoting, escapes, $NAME expansion from earlier lines, export, the
// 64 KiB line limit.
Result<DotenvEntries> parseDotenv(std::string_view text);

// The writing rules: numbers unquoted, other values quoted and escaped, lines sorted, each ended
// by a line feed.
std::string formatDotenv(const DotenvEntries& entries);

}  // namespace launcher
