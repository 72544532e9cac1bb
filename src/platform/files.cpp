#include "platform/files.h"

#include <filesystem>
#include <system_error>

#include "platform/file_ops.h"

namespace launcher {

namespace fs = std::filesystem;

Status createFolder(const std::string& path) {
    return platform::makeFolders(path, 0755);
}

fs::path fsPath(std::string_view utf8) {
    return platform::filesystemPath(utf8);
}

std::string pathText(const fs::path& path) {
    return platform::filesystemPathText(path);
}

bool fileExists(const std::string& path) {
    std::error_code ec;
    const auto status = fs::status(fsPath(path), ec);
    if (ec || !fs::exists(status)) {
        return false;
    }
    return !fs::is_directory(status);
}

Result<std::string> readWholeFile(const std::string& path) {
    return platform::readFile(path);
}

Status writeFileAtomic(const std::string& path, std::string_view content, unsigned mode) {
    return platform::replaceFileAtomically(path, content, mode);
}

}  // namespace launcher
