#include "storage/leftover_files.h"

#include <charconv>
#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/process.h"
#include "storage/locations.h"
#include "storage/tool_state.h"

namespace launcher {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kPartialMark = ".part-";

// The decimal number that is all of `text`, or 0.
unsigned long wholeNumber(std::string_view text) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// Removes the entry when it is a plain file changed before `started` whose writer has ended.
void removeIfLeftOver(const fs::directory_entry& entry, unsigned long process,
                      fs::file_time_type started) {
    std::error_code ec;
    if (process == 0 || process == platform::currentProcessId() || !entry.is_regular_file(ec) ||
        entry.is_symlink(ec)) {
        return;
    }
    const auto changed = entry.last_write_time(ec);
    if (ec || changed >= started || platform::isProcessRunning(process)) {
        return;
    }
    fs::remove(entry.path(), ec);
}

// Every leftover of the targets in one folder (not below it).
void sweepFolder(const std::string& folder, std::initializer_list<std::string_view> targets,
                 bool downloads, fs::file_time_type started) {
    if (folder.empty()) {
        return;
    }
    std::error_code ec;
    for (fs::directory_iterator it(fsPath(folder), ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = pathText(it->path().filename());
        unsigned long process = 0;
        for (const std::string_view target : targets) {
            if (process == 0) {
                process = temporaryFileProcess(name, target);
            }
        }
        if (process == 0 && downloads) {
            process = partialDownloadProcess(name);
        }
        removeIfLeftOver(*it, process, started);
    }
}

std::string parentFolder(const std::string& path) {
    return path.empty() ? std::string() : pathText(fsPath(path).parent_path());
}

}  // namespace

unsigned long temporaryFileProcess(std::string_view name, std::string_view target) {
    if (!name.starts_with(target) || !name.substr(target.size()).starts_with(kTemporaryMark)) {
        return 0;
    }
    const std::string_view rest = name.substr(target.size() + kTemporaryMark.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !isDigits(rest.substr(dash + 1))) {
        return 0;
    }
    return wholeNumber(rest.substr(0, dash));
}

unsigned long partialDownloadProcess(std::string_view name) {
    const std::size_t mark = name.rfind(kPartialMark);
    if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) {
        return 0;
    }
    return wholeNumber(name.substr(mark + kPartialMark.size()));
}

void removeLeftoverTemporaryFiles(fs::file_time_type started) {
    const Locations& where = locations();
    const std::string registered = pathText(fsPath(where.registeredToolInfoFile).filename());
    const std::string conf = pathText(fsPath(where.launcherConfFile).filename());
    const std::string policy = pathText(fsPath(where.privacyPolicyFile).filename());
    sweepFolder(where.resourcesFolderPath, {registered, conf, ".env"}, false, started);
    if (parentFolder(where.defaultLauncherConfFile) != where.resourcesFolderPath) {
        sweepFolder(parentFolder(where.defaultLauncherConfFile), {conf}, false, started);
    }
    sweepFolder(where.privacyPolicyFolder, {policy}, false, started);
    sweepFolder(joinPath({where.gearloftUserFolder, "Tools"}), {}, true, started);

    // Each tool's own folder: its state file is replaced the same way. Links are not entered.
    std::error_code ec;
    for (fs::directory_iterator it(fsPath(where.toolWorkspaceFolder), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string folder = pathText(it->path());
        if (const auto kind = platform::entryKind(folder);
            kind && *kind == platform::EntryKind::folder) {
            sweepFolder(folder, {kStateFileName}, false, started);
        }
    }
}

}  // namespace launcher
