// A sequence of API requests from the headers on: the host and origin checks, percent-decoding
// and cleaning of the target, the router and the endpoints, on tool records kept in a scratch
// folder. The input is the installed-tool list file, then the requests, the parts separated by
// NUL bytes; a request is "METHOD TARGET", header lines "Name: value", an empty line and the
// body.
//
// The checks: a feature ID that passes the path-component check names a direct child of the
// workspace folder and nothing else, and after every request nothing has appeared or gone
// outside the tool workspace folders.
#include <nlohmann/json.hpp>
#include <set>
#include <variant>

#include "api/request_common.h"
#include "api/router.h"
#include "base/json.h"
#include "base/text.h"
#include "fuzz_support.h"
#include "storage/installed_tools.h"
#include "storage/locations.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

constexpr std::string_view kDefaultToolList =
    R"([{"featureId":"com.vtn.alpha","version":"1.0"},{"featureId":"com.vtn.beta","version":"2.0"}])";
constexpr std::string_view kSentinel = "keep.txt";

struct Scratch {
    fs::path root = fuzz::scratchFolder();
    fs::path data = root / "data";
    fs::path workspaces = data / "workspaces";
    fs::path registrations = data / "registeredToolInfo.json";
    fs::path toolList = workspaces / kInstalledToolListFile;
    // What a feature ID's folder must lie directly in, as a path and as the text of its normal
    // form.
    fs::path workspacesNormal = workspaces.lexically_normal();
    std::string workspacesText = workspacesNormal.string();
    // Sees every entry that appears or goes in the folders the checks list.
    fuzz::FolderWatch watch;
    // Whether the folders were seen to change since the last reset.
    bool changed = false;

    Scratch() {
        fuzz::check(workspacesNormal.is_absolute() && workspacesText == workspaces.string() &&
                        !workspacesText.ends_with('/'),
                    "the workspace folder's path is absolute and in its normal form",
                    workspaces.string());
        fs::create_directories(workspaces);
        fs::create_directories(data / "user");
        fuzz::writeFile(root / kSentinel, "outside the data folder");
        fuzz::writeFile(data / kSentinel, "beside the workspaces");
        checkWatchSeesChanges();
        Locations& where = locations();
        where.toolWorkspaceFolder = workspaces.string();
        where.gearloftUserFolder = (data / "user").string();
        where.gearloftCommonFolder = (data / "common").string();
        where.registeredToolInfoFile = registrations.string();
        where.resourcesFolderPath = data.string() + "/";
        where.serviceLogFolder = "/dev";
        where.serviceLogFile = "/dev/null";
    }

    // The folder check trusts the watch to see every entry come and go; a file system under the
    // scratch folder that reported no changes would let anything pass. A watch of its own, so
    // that the one of the check still walks the folders at its first look.
    void checkWatchSeesChanges() const {
        fuzz::FolderWatch probeWatch;
        probeWatch.add(root);
        (void)probeWatch.changed();
        const fs::path probe = root / "watch-probe";
        fuzz::writeFile(probe, "");
        fuzz::check(probeWatch.changed(), "the folder watch sees an entry appear", probe.string());
        fs::remove(probe);
        fuzz::check(probeWatch.changed(), "the folder watch sees an entry go", probe.string());
    }

    // Back to the folders the next input starts from: no workspace, no registration file. An
    // input whose requests changed no entry left them as they are.
    void reset() {
        if (!std::exchange(changed, false)) {
            return;
        }
        std::error_code ec;
        for (const fs::directory_entry& entry : fs::directory_iterator(workspaces, ec)) {
            if (entry.path() != toolList) {
                fs::remove_all(entry.path(), ec);
            }
        }
        fs::remove(registrations, ec);
        // The removals above are no request's doing.
        (void)watch.changed();
    }
};

Scratch& scratch() {
    static Scratch folders;
    return folders;
}

http::Request readRequest(std::string_view text) {
    http::Request request;
    const std::size_t headEnd = text.find("\n\n");
    const std::string_view head = text.substr(0, headEnd);
    if (headEnd != std::string_view::npos) {
        request.body = std::string(text.substr(headEnd + 2));
    }
    const std::vector<std::string_view> lines = fuzz::split(head, "\n");
    const std::string_view first = lines.front();
    const std::size_t blank = first.find(' ');
    request.method = std::string(first.substr(0, blank));
    if (blank != std::string_view::npos) {
        request.target = std::string(first.substr(blank + 1));
    }
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::size_t colon = lines[i].find(':');
        request.headers.push_back({std::string(lines[i].substr(0, colon)),
                                   colon == std::string_view::npos
                                       ? std::string()
                                       : std::string(trim(lines[i].substr(colon + 1), " \t"))});
    }
    return request;
}

// The feature IDs of one input already judged by checkFolderName. The judgement depends on the ID
// alone, and a request often repeats the IDs of the ones before it.
using JudgedNames = std::set<std::string, std::less<>>;

// A feature ID that may name a workspace folder names a child of that folder, itself.
void checkFolderName(std::string_view featureID, JudgedNames& judged) {
    if (!isPlainFolderName(featureID) || judged.contains(featureID)) {
        return;
    }
    judged.emplace(featureID);
    const Scratch& where = scratch();
    const std::string joinedText = joinPath({where.workspacesText, featureID});
    // The workspace folder's normal form, one separator and a name without a separator that is
    // neither "." nor "..": the normal form of that is the same text, so it names the child of
    // that name and nothing else. Only any other join needs the path library's normal form,
    // which costs far more.
    const std::size_t folderEnd = where.workspacesText.size();
    if (joinedText.size() == folderEnd + 1 + featureID.size() &&
        joinedText.starts_with(where.workspacesText) && joinedText[folderEnd] == '/' &&
        joinedText.ends_with(featureID) && featureID.find('/') == std::string_view::npos &&
        featureID != "." && featureID != "..") {
        return;
    }
    const fs::path joined = fs::path(joinedText).lexically_normal();
    fuzz::check(
        joined.parent_path() == where.workspacesNormal && joined.filename() == fs::path(featureID),
        "a path component resolves outside its own folder", featureID);
}

// Whether a body may hold a member of a feature ID. Only an object has members; a member name
// without an escape is read byte for byte (the repair of a body's text turns bytes that are no
// UTF-8 into other bytes that are no ASCII), and names match in any ASCII letter case. So a body
// without "{", or without a backslash and without the name in some letter case, holds none, and
// need not be parsed.
bool mayNameFeatureID(std::string_view body) {
    if (body.find('{') == std::string_view::npos) {
        return false;
    }
    if (body.find('\\') != std::string_view::npos) {
        return true;
    }
    constexpr std::string_view kName = "requestingtoolfeatureid";
    for (std::size_t at = body.find_first_of("rR"); at != std::string_view::npos;
         at = body.find_first_of("rR", at + 1)) {
        if (equalsIgnoreCase(body.substr(at, kName.size()), kName)) {
            return true;
        }
    }
    return false;
}

// Every feature ID the request carries: the path pieces and the body's members.
void checkFeatureIDs(const http::Request& request, JudgedNames& judged) {
    const std::string_view target = request.target;
    if (const auto path = percentDecode(target.substr(0, target.find('?')))) {
        for (std::string_view piece : fuzz::split(*path, "/")) {
            checkFolderName(piece, judged);
        }
    }
    if (!mayNameFeatureID(request.body)) {
        return;
    }
    const auto body = json::parseFirstValue(request.body);
    if (!body) {
        return;
    }
    for (std::string_view name : {"requestingToolFeatureID", "requestingToolFeatureId"}) {
        std::string featureID;
        if (json::readString(*body, name, featureID)) {
            checkFolderName(featureID, judged);
        }
    }
}

// Only the service's own files beside the workspaces, only workspace folders in the workspace
// folder, only state files in a workspace. The folders are listed again only when the watch saw
// an entry appear or go in one of them, since only then can a listing differ from the last one;
// each folder is watched before it is listed, so nothing that changes after its listing goes
// unseen. The checked files and the folders entered must be no links, so that what the checks
// look at lies inside the watched folders.
void checkFolders() {
    Scratch& where = scratch();
    if (!where.watch.changed()) {
        return;
    }
    where.changed = true;
    std::error_code ec;
    const auto isFile = [&](const fs::path& path) {
        return fs::symlink_status(path, ec).type() == fs::file_type::regular;
    };
    const auto isFolder = [&](const fs::path& path) {
        return fs::symlink_status(path, ec).type() == fs::file_type::directory;
    };
    fuzz::check(isFile(where.root / kSentinel), "a file outside the data folder went");
    fuzz::check(isFile(where.data / kSentinel), "a file beside the workspaces went");
    fuzz::check(isFile(where.toolList), "the tool list file went");
    fuzz::check(isFolder(where.data) && isFolder(where.workspaces),
                "the data or workspace folder is no folder");
    where.watch.add(where.root);
    for (const fs::directory_entry& entry : fs::directory_iterator(where.root)) {
        const std::string name = entry.path().filename().string();
        fuzz::check(name == "data" || name == kSentinel || name == "registry.reg",
                    "a new entry outside the data folder", name);
    }
    where.watch.add(where.data);
    for (const fs::directory_entry& entry : fs::directory_iterator(where.data)) {
        const std::string name = entry.path().filename().string();
        fuzz::check(name == "workspaces" || name == "user" || name == kSentinel ||
                        name.starts_with("registeredToolInfo.json"),
                    "a new entry beside the workspaces", name);
    }
    where.watch.add(where.workspaces);
    for (const fs::directory_entry& entry : fs::directory_iterator(where.workspaces)) {
        const std::string name = entry.path().filename().string();
        if (entry.path() == where.toolList) {
            continue;
        }
        fuzz::check(entry.is_directory(ec) && !entry.is_symlink(ec) && isPlainFolderName(name),
                    "a workspace entry that is no workspace folder", name);
        where.watch.add(entry.path());
        for (const fs::directory_entry& file : fs::directory_iterator(entry.path())) {
            fuzz::check(file.path().filename().string().starts_with(kStateFileName),
                        "a workspace holds more than its state file", file.path().string());
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Scratch& where = scratch();
    const std::vector<std::string_view> parts =
        fuzz::split(fuzz::bytes(data, size), std::string_view("\0", 1));
    fuzz::writeFile(where.toolList, parts.front().empty() ? kDefaultToolList : parts.front());
    // LAUNCHER_FUZZ_SHOW=1 prints each request's reply, for a look at what an input reaches.
    static const bool showReplies = std::getenv("LAUNCHER_FUZZ_SHOW") != nullptr;
    const ApiPolicy policy{"60000", "http://localhost:3000"};
    ToolRecords records;
    JudgedNames judged;
    for (std::size_t i = 1; i < parts.size(); ++i) {
        http::Request request = readRequest(parts[i]);
        checkFeatureIDs(request, judged);
        http::QuickAnswer answer = answerWithoutBlocking(request, policy, records);
        if (auto* work = std::get_if<http::BlockingHandler>(&answer)) {
            // The server has no handler of its own for the API: the quick pass hands on the work.
            fuzz::check(static_cast<bool>(*work), "a request handed on without its work");
            answer = (*work)(request);
        }
        const http::Response* response = &std::get<http::Response>(answer);
        fuzz::check(response->status >= 200 && response->status < 600, "a reply status");
        if (showReplies) {
            std::fprintf(stderr, "%s %s -> %u %s\n", request.method.c_str(), request.target.c_str(),
                         response->status, response->body.c_str());
        }
        checkFolders();
    }
    where.reset();
    return 0;
}
