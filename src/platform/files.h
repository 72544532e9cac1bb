// The program's file helpers: UTF-8 paths, folders, whole-file reads and atomic replacement.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace launcher {

// Creates the folder with its missing parents, mode 0755; an existing folder is success.
Status createFolder(const std::string& path);
// The program's paths are UTF-8 text. The C++ library reads a narrow path text in the system's
// code page on Windows, so every path goes through these two on its way in and out. On Windows
// fsPath gives the long-path form (absolute, normalised, with the \\?\ mark) that no call holds
// to MAX_PATH characters; pathText takes the mark off again.
std::filesystem::path fsPath(std::string_view utf8);
std::string pathText(const std::filesystem::path& path);

// True only when the path names an existing entry that is not a folder.
bool fileExists(const std::string& path);

// The whole file, read without keeping others from replacing or deleting it meanwhile.
Result<std::string> readWholeFile(const std::string& path);

// Replaces the file's content atomically: a temporary file in the same folder, written, flushed
// to disk, given the mode, and renamed over the old one.
Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode);

}  // namespace launcher
