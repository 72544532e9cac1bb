// The program's file helpers: UTF-8 paths, folders, whole-file reads and atomic replacement.
// Blocking (the disk); thread-safe: no shared state.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "platform/file_ops.h"

namespace launcher {

// Creates the folder with its missing parents, mode 0755; an existing folder is success.
Status createFolder(const std::string& path);

// True when something is at the path (a link counts, whatever it leads to).
bool pathExists(const std::string& path);
// True only when the path names an existing entry that is not a folder.
bool fileExists(const std::string& path);

// The whole regular file, at most `limit` bytes, read without keeping others from replacing or
// deleting it meanwhile.
Result<std::string> readWholeFile(const std::string& path,
                                  std::size_t limit = platform::kRecordFileLimit);

// Replaces the file's content atomically: a temporary file in the same folder, written, flushed
// to disk, given the mode, and renamed over the old one.
Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode);

}  // namespace launcher
