// File operations that need the operating system: modes, flushing to disk, atomic replace.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"

namespace launcher::platform {

// Writes content to a temporary file beside path, flushes it to disk and renames it over path.
// The file keeps the mode of the file it replaces; a new file gets `mode` less the umask.
Status replaceFileAtomically(const std::string& path, std::string_view content, unsigned mode);
// Opens path for appending (created with mode when missing), writes data in one write, flushes
// to disk and closes. `openFailed` tells the caller which step failed.
Status appendToFile(const std::string& path, std::string_view data, unsigned mode,
                    bool* openFailed);
// Creates one folder (no parents) with the mode.
Status makeFolder(const std::string& path, unsigned mode);
// Creates the folder and its missing parents with the mode.
Status makeFolders(const std::string& path, unsigned mode);
// Sets the file's permission bits (no effect beyond read-only on Windows).
Status setFileMode(const std::string& path, unsigned mode);
// Removes a file or a folder with everything below it. A link (symbolic link, junction) is
// removed as a link: what it leads to is never entered nor removed. A missing path is no error.
Status removeTree(const std::string& path);

// What a path names, its last component not followed when it is a link.
enum class EntryKind {
    missing,
    folder,
    link,  // a symbolic link, or on Windows any reparse point (junction, mount point)
    other,
};
// An error only when the entry cannot be examined for another reason than its absence.
Result<EntryKind> entryKind(const std::string& path);

}  // namespace launcher::platform
