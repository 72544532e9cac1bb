/*
 * Deletes temporary files whose names carry the identifier of a process that has ended. The two
 * name parsers turn a file name into a process identifier, with 0 meaning that the name is not one
 * to touch; sweepFolder feeds the names of one open folder through them, and removeIfLeftOver
 * makes the final decision. The folders come from locations(), so those must be filled before
 * removeLeftoverTemporaryFiles runs.
 */
#include "storage/leftover_files.h"

#include <charconv>
#include <initializer_list>
#include <string>
#include <system_error>

#include "platform/file_ops.h"
#include "platform/process.h"
#include "storage/locations.h"
#include "storage/tool_state.h"

namespace launcher {

namespace {

constexpr std::string_view kTemporaryMark = ".tmp-";
constexpr std::string_view kPartialMark = ".part-";

// The decimal number that is all of `text`, or 0.
unsigned long wholeNumber(std::string_view text) {
    unsigned long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first other character without an error, so the end is compared too:
    // "12x" gives 0, not 12. A number too large for the type also gives 0, which callers take as
    // no match.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return value;
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

using Started = std::chrono::system_clock::time_point;

// Removes the entry when it is a plain file changed before `started` whose writer has ended.
void removeIfLeftOver(const platform::Folder& folder, const std::string& name,
                      unsigned long process, Started started) {
    // The current process may still be writing its own files, so they stay, even if an earlier
    // process had the same identifier.
    if (process == 0 || process == platform::currentProcessId()) {
        return;
    }
    const auto status = folder.statusOf(name);
    // Doubt keeps the file: an unreadable status, a change at or after the start, or a running
    // process, even one that merely reuses the identifier, ends the check without removal.
    if (!status || status->kind != platform::EntryKind::file || status->modified >= started ||
        platform::isProcessRunning(process)) {
        return;
    }
    (void)folder.remove(name);
}

// Every leftover of the targets in one open folder (not below it).
void sweepFolder(const platform::Folder& folder, std::initializer_list<std::string_view> targets,
                 bool downloads, Started started) {
    auto names = folder.list();
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        unsigned long process = 0;
        for (const std::string_view target : targets) {
            if (process == 0) {
                process = temporaryFileProcess(name, target);
            }
        }
        // The download pattern accepts any target name, so it is tried just in folders swept for
        // downloads.
        if (process == 0 && downloads) {
            process = partialDownloadProcess(name);
        }
        removeIfLeftOver(folder, name, process, started);
    }
}

void sweepFolder(const std::string& path, std::initializer_list<std::string_view> targets,
                 bool downloads, Started started) {
    if (path.empty()) {
        return;
    }
    if (auto folder = platform::Folder::open(path, platform::Links::follow)) {
        sweepFolder(*folder, targets, downloads, started);
    }
}

// An empty path stays empty, which sweepFolder then skips.
std::string parentFolder(const std::string& path) {
    return path.empty() ? std::string() : platform::parentFolderOf(path);
}

}  // namespace

unsigned long temporaryFileProcess(std::string_view name, std::string_view target) {
    if (!name.starts_with(target) || !name.substr(target.size()).starts_with(kTemporaryMark)) {
        return 0;
    }
    // For "state.json.tmp-12-345" and "state.json" the rest is "12-345": the dash is at 2, "345"
    // is all digits, and the result is 12. Without the second number the answer is 0.
    const std::string_view rest = name.substr(target.size() + kTemporaryMark.size());
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos || !isDigits(rest.substr(dash + 1))) {
        return 0;
    }
    return wholeNumber(rest.substr(0, dash));
}

unsigned long partialDownloadProcess(std::string_view name) {
    // The last mark counts, since the download's own name may contain one. In ".setup.exe.part-12"
    // it is at 10; a position below 2 would leave no name after the leading dot.
    const std::size_t mark = name.rfind(kPartialMark);
    if (!name.starts_with('.') || mark == std::string_view::npos || mark < 2) {
        return 0;
    }
    return wholeNumber(name.substr(mark + kPartialMark.size()));
}

void removeLeftoverTemporaryFiles(Started started) {
    const Locations& where = locations();
    const std::string registered = platform::lastComponentOf(where.registeredToolInfoFile);
    const std::string conf = platform::lastComponentOf(where.launcherConfFile);
    const std::string policy = platform::lastComponentOf(where.privacyPolicyFile);
    sweepFolder(where.resourcesFolderPath, {registered, conf, ".env"}, false, started);
    // When both files share a folder, the sweep above has covered it.
    if (parentFolder(where.defaultLauncherConfFile) != where.resourcesFolderPath) {
        sweepFolder(parentFolder(where.defaultLauncherConfFile), {conf}, false, started);
    }
    sweepFolder(where.privacyPolicyFolder, {policy}, false, started);
    sweepFolder(joinPath({where.gearloftUserFolder, "Tools"}), {}, true, started);

    // Each tool's own folder: its state file is replaced the same way. Links are not entered.
    auto workspaces = platform::Folder::open(where.toolWorkspaceFolder, platform::Links::follow);
    if (!workspaces) {
        return;
    }
    auto names = workspaces->list();
    if (!names) {
        return;
    }
    for (const std::string& name : *names) {
        if (auto folder = workspaces->openFolder(name, false)) {
            sweepFolder(*folder, {kStateFileName}, false, started);
        }
    }
}

}  // namespace launcher
