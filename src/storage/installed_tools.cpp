#include "storage/installed_tools.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "base/json.h"
#include "platform/file_ops.h"
#include "platform/output.h"
#include "storage/locations.h"

namespace launcher {

namespace {

constexpr std::string_view kInstalledToolsEmpty = "installed tools list is empty";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

Result<Tooldetails> decodeTooldetails(const json::Parsed& value) {
    Tooldetails record;
    if (auto ok = json::expectObject(value, "Tooldetails"); !ok) {
        return std::unexpected(ok.error());
    }
    Status ok = json::firstFailure({json::readString(value, "title", record.Title),
                                    json::readString(value, "featureId", record.FeatureID),
                                    json::readString(value, "version", record.Version),
                                    json::readInt(value, "versionNumeric", record.VersionNumeric),
                                    json::readString(value, "path", record.Path),
                                    json::readString(value, "exePath", record.ExePath),
                                    json::readString(value, "help", record.Help)});
    if (!ok) {
        return std::unexpected(ok.error());
    }
    const json::Parsed* paths = json::findMember(value, "additionalPaths");
    if (paths != nullptr && !paths->is_null()) {
        if (!paths->is_array()) {
            return fail("json: cannot unmarshal " + std::string(paths->type_name()) +
                        " into field \"additionalPaths\" of type []AdditionalPaths");
        }
        for (const auto& element : *paths) {
            launcher::AdditionalPaths entry;
            Status entryOk = json::firstFailure({json::expectObject(element, "AdditionalPaths"),
                                                 json::readString(element, "name", entry.Name),
                                                 json::readString(element, "path", entry.Path)});
            if (!entryOk) {
                return std::unexpected(entryOk.error());
            }
            record.AdditionalPaths.push_back(std::move(entry));
        }
    }
    return record;
}

Result<std::vector<LauncherInstalledTool>> decodeInstalledToolList(std::string_view text) {
    return json::decodeArray<LauncherInstalledTool>(
        text, "LauncherInstalledTool",
        [](const json::Parsed& element, LauncherInstalledTool& entry) {
            return json::firstFailure(
                {json::readString(element, "featureId", entry.FeatureID),
                 json::readString(element, "version", entry.Version),
                 json::readString(element, "isLatestVersion", entry.IsLatestVersion),
                 json::readString(element, "description", entry.Description),
                 json::readString(element, "title", entry.Title)});
        });
}

// A file of the catalogue as it was last read: its stamp, its bytes and what they decode to.
// A later read reuses the decoded value when the file's settled stamp is unchanged (the file is
// then not read at all) or when its bytes are equal; the file is still examined on every use.
template <typename Decoded>
struct KnownFile {
    std::optional<platform::FileStamp> stamp;
    bool settled = false;
    std::string bytes;
    Result<Decoded> decoded = fail("");
    bool filled = false;           // read and decoded at least once
    std::uint64_t seenInPass = 0;  // entries not seen in a whole pass over the folder are dropped
};

// The per-tool records of one folder, by file name.
struct FolderFiles {
    std::string folder;
    platform::FolderListing listing;  // its names, in name order
    std::map<std::string, KnownFile<Tooldetails>, std::less<>> files;
};

// What the catalogue reuses between reads. Only this file's own functions touch it, under its
// lock.
struct ReuseTable {
    std::mutex lock;
    std::uint64_t passes = 0;
    FolderFiles folders[2];
    std::string listFolder;  // the tool workspace folder the list file path was made for
    std::string listFile;
    std::optional<KnownFile<std::vector<LauncherInstalledTool>>> list;
};

// Never destroyed: a thread may still read the catalogue while the process ends.
ReuseTable& reuseTable() {
    static ReuseTable& table = *new ReuseTable;
    return table;
}

// Takes over a new read of a file: keeps the decoded value when the bytes are those decoded
// before, decodes them otherwise.
template <typename Decoded, typename Decode>
void takeRead(KnownFile<Decoded>& entry, platform::FileRead&& read, Decode decode) {
    const bool sameBytes = entry.filled && entry.bytes == read.bytes;
    entry.stamp = read.stamp;
    entry.settled = read.settled;
    if (!sameBytes) {
        entry.bytes = std::move(read.bytes);
        entry.decoded = decode(std::string_view(entry.bytes));
        entry.filled = true;
    }
}

Result<Tooldetails> decodeRecordFile(std::string_view text) {
    if (text.starts_with(kByteOrderMark)) {
        text.remove_prefix(kByteOrderMark.size());
    }
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    return decodeTooldetails(*parsed);
}

// Goes over the per-tool records of gearloftUserFolder, then gearloftCommonFolder, each
// folder's files in name order, handing each decoded record to `use`. A record that does not
// decode is printed on standard output and skipped; a file that cannot be read ends the pass
// with its error. The caller holds the table's lock.
template <typename Use>
Status forEachRecord(ReuseTable& table, Use use) {
    const std::uint64_t pass = ++table.passes;
    const std::string* folders[] = {&locations().gearloftUserFolder,
                                    &locations().gearloftCommonFolder};
    for (std::size_t index = 0; index < std::size(folders); ++index) {
        const std::string& folder = *folders[index];
        FolderFiles& known = table.folders[index];
        if (known.folder != folder) {
            known.folder = folder;
            known.listing = {};
            known.files.clear();
        }
        bool listedAnew = false;
        auto opened = platform::OpenFolder::open(folder, known.listing, listedAnew);
        if (!opened) {
            known.listing = {};
            known.files.clear();
            continue;
        }
        if (listedAnew) {
            std::ranges::sort(known.listing.names);
        }
        for (const std::string& name : known.listing.names) {
            if (name.find(".json") == std::string::npos) {
                continue;
            }
            auto [entry, added] = known.files.try_emplace(name);
            KnownFile<Tooldetails>& file = entry->second;
            file.seenInPass = pass;
            const bool unchanged =
                !added && file.settled && file.stamp && opened->stampOf(name) == file.stamp;
            if (!unchanged) {
                auto read = opened->read(
                    name,
                    [&] {
                        return joinPath({folder, name});
                    },
                    platform::kRecordFileLimit);
                if (!read) {
                    known.files.erase(entry);
                    return std::unexpected(read.error());
                }
                takeRead(file, std::move(*read), decodeRecordFile);
            }
            if (!file.decoded) {
                printLine(file.decoded.error().text);
                continue;
            }
            use(*file.decoded);
        }
        std::erase_if(known.files,
                      [&](const auto& item) { return item.second.seenInPass != pass; });
    }
    return {};
}

// Reads the list file the way the companion launcher shares it: opened for reading and writing
// (so a read-only or locked file fails) and held open while it is read. No value when there is
// no list file. The caller holds the table's lock.
Result<const std::vector<LauncherInstalledTool>*> readListFile(ReuseTable& table) {
    if (table.listFolder != locations().toolWorkspaceFolder || table.listFile.empty()) {
        table.listFolder = locations().toolWorkspaceFolder;
        table.listFile = joinPath({table.listFolder, kInstalledToolListFile});
        table.list.reset();
    }
    auto read = platform::readFileIfPresent(table.listFile, true, platform::kRecordFileLimit);
    if (!read) {
        isError(read);
        table.list.reset();
        return std::unexpected(read.error());
    }
    if (!*read) {
        table.list.reset();
        return nullptr;
    }
    if (!table.list) {
        table.list.emplace();
    }
    takeRead(*table.list, std::move(**read),
             [](std::string_view text) -> Result<std::vector<LauncherInstalledTool>> {
                 if (text.empty()) {
                     return std::vector<LauncherInstalledTool>{};
                 }
                 return decodeInstalledToolList(text);
             });
    if (!table.list->decoded) {
        return std::unexpected(table.list->decoded.error());
    }
    return &*table.list->decoded;
}

}  // namespace

Result<std::vector<Tooldetails>> getListOfInstalledVGL2Tools() {
    ReuseTable& table = reuseTable();
    std::lock_guard hold(table.lock);
    std::vector<Tooldetails> records;
    Status pass =
        forEachRecord(table, [&](const Tooldetails& record) { records.push_back(record); });
    if (!pass) {
        return std::unexpected(pass.error());
    }
    return records;
}

Result<std::vector<LauncherInstalledTool>> readInstalledToolFile() {
    ReuseTable& table = reuseTable();
    std::lock_guard hold(table.lock);
    auto list = readListFile(table);
    if (!list) {
        return std::unexpected(list.error());
    }
    std::vector<LauncherInstalledTool> installedToolList;
    if (*list != nullptr) {
        installedToolList = **list;
    }
    // The records count only when the whole pass over them succeeds.
    std::vector<LauncherInstalledTool> fromRecords;
    Status pass = forEachRecord(table, [&](const Tooldetails& record) {
        LauncherInstalledTool entry;
        entry.FeatureID = record.FeatureID;
        entry.Version = record.Version;
        fromRecords.push_back(std::move(entry));
    });
    if (pass) {
        installedToolList.insert(installedToolList.end(),
                                 std::make_move_iterator(fromRecords.begin()),
                                 std::make_move_iterator(fromRecords.end()));
    }
    if (installedToolList.empty()) {
        return fail(std::string(kInstalledToolsEmpty));
    }
    return installedToolList;
}

Result<bool> isToolInstalled(const std::string& featureID) {
    ReuseTable& table = reuseTable();
    std::lock_guard hold(table.lock);
    auto list = readListFile(table);
    if (!list) {
        return std::unexpected(list.error());
    }
    bool listed = false;
    bool anyEntry = false;
    if (*list != nullptr && !(*list)->empty()) {
        anyEntry = true;
        listed = std::ranges::any_of(**list, [&](const LauncherInstalledTool& entry) {
            return entry.FeatureID == featureID;
        });
    }
    // As in readInstalledToolFile: the records count only when the whole pass succeeds.
    bool recorded = false;
    bool anyRecord = false;
    Status pass = forEachRecord(table, [&](const Tooldetails& record) {
        anyRecord = true;
        recorded = recorded || record.FeatureID == featureID;
    });
    if (pass) {
        anyEntry = anyEntry || anyRecord;
        listed = listed || recorded;
    }
    if (!anyEntry) {
        return fail(std::string(kInstalledToolsEmpty));
    }
    return listed;
}

}  // namespace launcher
