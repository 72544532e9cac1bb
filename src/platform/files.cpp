#include "platform/files.h"

namespace launcher {

Status createFolder(const std::string& path) {
    return platform::makeFolders(path, 0755);
}

bool pathExists(const std::string& path) {
    const auto kind = platform::entryKind(path);
    return !kind || *kind != platform::EntryKind::missing;
}

bool fileExists(const std::string& path) {
    const auto kind = platform::entryKind(path);
    return kind && *kind != platform::EntryKind::missing && *kind != platform::EntryKind::folder;
}

Result<std::string> readWholeFile(const std::string& path, std::size_t limit) {
    return platform::readFile(path, false, limit);
}

Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
    return platform::replaceFileAtomically(path, content, mode);
}

}  // namespace launcher
