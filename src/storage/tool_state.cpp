#include "storage/tool_state.h"

// xxHash from its header alone: the few functions used are compiled in here, no library to load.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include <array>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "base/text.h"
#include "platform/file_ops.h"
#include "platform/files.h"
#include "platform/path_component.h"
#include "platform/process.h"
#include "platform/process_limits.h"
#include "platform/user_env.h"
#include "storage/installed_tools.h"
#include "storage/locations.h"

namespace launcher {

namespace {

constexpr std::string_view kToolStateEmpty = "tool state is empty";
constexpr std::string_view kCurrentStateNotFound = "current tool state is not found";
constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";
// A newly written state file is readable by everyone and writable by its owner.
constexpr unsigned kStateFileMode = 0755;
// The largest history read: far beyond what tools save, small enough to hold in memory.
constexpr std::size_t kStateFileLimit = std::size_t{1} << 30;

std::string notPlainNameError(const std::string& featureID) {
    return "invalid tool folder name: " + json::quote(featureID);
}

std::string notAFolderError(const std::string& path) {
    return "not a tool workspace folder: " + path;
}

std::string toolFolderPath(const std::string& featureID) {
    return joinPath({locations().toolWorkspaceFolder, featureID});
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int month, int year) {
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && isLeapYear(year) ? 29 : kDays[month - 1];
}

// The number written with exactly `width` digits at text[at], or -1.
int digitsAt(std::string_view text, std::size_t at, std::size_t width) {
    if (at + width > text.size()) {
        return -1;
    }
    int value = 0;
    for (std::size_t i = at; i < at + width; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return -1;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

Status readTimestamp(const json::Parsed& object, std::string& out) {
    const json::Parsed* value = json::findMember(object, "Timestamp");
    if (value == nullptr || value->is_null()) {
        out = kZeroTime;
        return {};
    }
    if (!value->is_string()) {
        return fail("Time.UnmarshalJSON: input is not a JSON string");
    }
    auto canonical = canonicalRfc3339(value->get_ref<const std::string&>());
    if (!canonical) {
        return std::unexpected(canonical.error());
    }
    out = std::move(*canonical);
    return {};
}

Result<SentStateStruct> decodeSentState(const json::Parsed& value) {
    SentStateStruct entry;
    for (Status ok : {json::expectObject(value, "SentStateStruct"),
                      json::readString(value, "state", entry.State),
                      json::readString(value, "payload", entry.Payload)}) {
        if (!ok) {
            return std::unexpected(ok.error());
        }
    }
    if (value.is_null()) {
        entry.Timestamp = kZeroTime;
    } else if (auto ok = readTimestamp(value, entry.Timestamp); !ok) {
        return std::unexpected(ok.error());
    }
    return entry;
}

// Reads the state file opened for reading and writing, as the tools that share the file expect:
// a read-only or locked file counts as not openable.
// `room`: bytes the caller may append without the content being copied.
Result<std::string> readStateFile(const platform::Folder& folder, std::size_t room = 0) {
    return folder.read(std::string(kStateFileName), true, kStateFileLimit, room);
}

// The folder that holds every tool workspace, opened; made first when `create`.
Result<platform::Folder> openWorkspaces(bool create) {
    const std::string& path = locations().toolWorkspaceFolder;
    bool missing = false;
    auto folder = platform::Folder::open(path, platform::Links::follow, &missing);
    if (!folder && missing && create) {
        if (Status made = createFolder(path); !made) {
            return std::unexpected(made.error());
        }
        folder = platform::Folder::open(path, platform::Links::follow);
    }
    return folder;
}

// The tool's workspace folder, opened once: every later step inside it goes through this
// folder, so a workspace swapped for a link meanwhile sends nothing elsewhere. A link or a file
// in its place is no workspace.
Result<platform::Folder> openToolFolder(const std::string& featureID, bool create,
                                        bool* missing = nullptr) {
    if (!isPlainFolderName(featureID)) {
        return fail(notPlainNameError(featureID));
    }
    auto workspaces = openWorkspaces(create);
    if (!workspaces) {
        if (missing != nullptr) {
            *missing = true;
        }
        return std::unexpected(workspaces.error());
    }
    auto folder = workspaces->openFolder(featureID, create, missing);
    if (!folder) {
        if (folder.error().text.ends_with(": not a folder")) {
            return fail(notAFolderError(toolFolderPath(featureID)));
        }
        return std::unexpected(folder.error());
    }
    return folder;
}

// Decoding a history at least this large is followed by handing the freed tree back to the
// system.
constexpr std::size_t kReleaseAfterDecodingBytes = 256 * 1024;

Result<SaveAllStatesToFileStruct> decodeStateFileEntries(std::string_view text, bool keepAll);

Result<SaveAllStatesToFileStruct> decodeStateFileThenRelease(std::string_view text, bool keepAll) {
    auto record = decodeStateFileEntries(text, keepAll);
    if (text.size() >= kReleaseAfterDecodingBytes) {
        platform::releaseFreeMemory();
    }
    return record;
}

// How every state file with at least one entry ends.
constexpr std::string_view kHistoryEnd = "\n ]\n}";

// The hash of a file's bytes as they are put together piece by piece: the same as one hash of
// all of them. A save hashes the history it read once, and the same pass both checks the bytes
// against the last write and goes on into the fingerprint of what it writes.
class ContentHash {
  public:
    ContentHash() {
        XXH3_INITSTATE(&state_);
        XXH3_64bits_reset(&state_);
    }
    ContentHash(const ContentHash& other) { XXH3_copyState(&state_, &other.state_); }
    ContentHash& operator=(const ContentHash&) = delete;

    void add(std::string_view bytes) { XXH3_64bits_update(&state_, bytes.data(), bytes.size()); }
    std::uint64_t value() const { return XXH3_64bits_digest(&state_); }

  private:
    XXH3_state_t state_;
};

// How much of a state file is read at a time while it is checked or passed on.
constexpr std::size_t kHistoryPiece = 16 * 1024;
// How much is read at a time while the whole file is checked once.
constexpr std::size_t kCheckPiece = 64 * 1024;

// Steps through JSON text dropping the blanks between tokens: what is left is the compact layout
// of the same value, since the encoders of both layouts differ only in those blanks. Calls
// `keep(c)` for each byte kept, and stops after one for which it returns false; the number of
// bytes stepped through.
template <typename Keep>
std::size_t compactBytes(std::string_view bytes, bool& inText, bool& escaped, Keep&& keep) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (inText) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inText = false;
            }
        } else if (c == ' ' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        } else if (c == '"') {
            inText = true;
        }
        if (!keep(c)) {
            return i + 1;
        }
    }
    return bytes.size();
}

// How many bytes from the start of `bytes` leave the compaction's state as it is and are all
// kept: up to a quote or backslash in a text, up to a blank or quote outside one.
std::size_t plainBytes(std::string_view bytes, bool inText) {
    static constexpr auto kStops = [] {
        std::array<std::array<bool, 256>, 2> stops{};
        for (const unsigned char c : {'"', '\\'}) {
            stops[1][c] = true;
        }
        for (const unsigned char c : {' ', '\n', '\r', '\t', '"'}) {
            stops[0][c] = true;
        }
        return stops;
    }();
    const std::array<bool, 256>& stop = kStops[inText ? 1 : 0];
    std::size_t i = 0;
    while (i < bytes.size() && !stop[static_cast<unsigned char>(bytes[i])]) {
        ++i;
    }
    return i;
}

// The length of JSON text in the compact layout. A piece may be counted on its own when it starts
// outside a text, as the pieces a save writes do.
std::uint64_t compactSizeOf(std::string_view text) {
    bool inText = false;
    bool escaped = false;
    std::uint64_t size = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t plain = escaped ? 0 : plainBytes(text.substr(at), inText);
        size += plain;
        at += plain;
        at += compactBytes(text.substr(at, 1), inText, escaped, [&](char) {
            ++size;
            return true;
        });
    }
    return size;
}

WrittenFingerprint fingerprint(std::string_view content) {
    return {
        content.size(), XXH3_64bits(content.data(), content.size()), compactSizeOf(content), {}};
}

bool isLastWritten(const WrittenStateFiles& written, const std::string& featureID,
                   std::string_view content) {
    const auto known = written.find(featureID);
    if (known == written.end() || known->second.size != content.size()) {
        return false;
    }
    return known->second.hash == XXH3_64bits(content.data(), content.size());
}

// An entry as encodeSentState's object in one layout, written straight into `out`: the layout's
// text before each member's quoted value, and after the last.
void appendSentState(std::string& out, const SentStateStruct& entry,
                     const std::array<std::string_view, 4>& layout) {
    out += layout[0];
    json::appendQuoted(out, entry.State);
    out += layout[1];
    json::appendQuoted(out, entry.Timestamp);
    out += layout[2];
    json::appendQuoted(out, entry.Payload);
    out += layout[3];
}

// One history entry in the file's layout, two levels deep, as json::indented lays out
// encodeSentState's object (a quoted text holds no line end).
void appendIndentedHistoryEntry(std::string& out, const SentStateStruct& entry) {
    appendSentState(
        out, entry,
        {"  {\n   \"state\": ", ",\n   \"Timestamp\": ", ",\n   \"payload\": ", "\n  }"});
}

// What an entry's encoding takes, near enough to reserve it: its texts and a little for the
// escapes of a few characters. Reserving spares the copies a growing text makes of itself.
std::size_t entryRoom(const SentStateStruct& entry) {
    const std::size_t texts = entry.State.size() + entry.Timestamp.size() + entry.Payload.size();
    return texts + texts / 8 + 128;
}

// The start of a state file, up to its first entry.
std::string stateFileStart(std::string_view featureID) {
    std::string start = "{\n \"featureID\": ";
    json::appendQuoted(start, featureID);
    start += ",\n \"history\": [\n";
    return start;
}

// Entries at most this large are remembered with the fingerprint of the file they end, so that a
// current-state query need not read them again; a larger one is read back from the file.
constexpr std::size_t kRememberedEntryLimit = 64 * 1024;

}  // namespace

bool isPlainFolderName(std::string_view featureID) {
    // The list file shares the folder with the workspaces; a workspace of its name would hide
    // it from every later catalogue read. Windows compares names without letter case.
    return platform::isPathComponent(featureID) &&
           !equalsIgnoreCase(featureID, kInstalledToolListFile);
}

Result<std::string> canonicalRfc3339(std::string_view text) {
    const auto invalid = [&] {
        return fail("parsing time " + json::quote(text) + " as RFC 3339: invalid date-time");
    };
    if (text.size() < 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return invalid();
    }
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(month, year) ||
        hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
        return invalid();
    }
    std::string out(text.substr(0, 19));
    std::size_t at = 19;
    if (at + 1 < text.size() && text[at] == '.' && text[at + 1] >= '0' && text[at + 1] <= '9') {
        std::size_t end = at + 1;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') {
            ++end;
        }
        // Nanosecond precision: digits past the ninth are dropped.
        std::string digits(text.substr(at + 1, std::min<std::size_t>(end - at - 1, 9)));
        while (!digits.empty() && digits.back() == '0') {
            digits.pop_back();
        }
        if (!digits.empty()) {
            out += '.';
            out += digits;
        }
        at = end;
    }
    const std::string_view zone = text.substr(at);
    if (zone == "Z") {
        out += 'Z';
        return out;
    }
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || zone[3] != ':') {
        return invalid();
    }
    const int offsetHours = digitsAt(zone, 1, 2);
    const int offsetMinutes = digitsAt(zone, 4, 2);
    if (offsetHours < 0 || offsetHours > 23 || offsetMinutes < 0 || offsetMinutes > 59) {
        return invalid();
    }
    if (offsetHours == 0 && offsetMinutes == 0) {
        out += 'Z';
    } else {
        out += zone;
    }
    return out;
}

json::Value encodeSentState(const SentStateStruct& entry) {
    json::Value object = json::Value::object();
    object["state"] = entry.State;
    object["Timestamp"] = entry.Timestamp;
    object["payload"] = entry.Payload;
    return object;
}

std::string encodeStateFile(const SaveAllStatesToFileStruct& record) {
    json::Value object = json::Value::object();
    object["featureID"] = record.FeatureID;
    json::Value history = json::Value::array();
    for (const SentStateStruct& entry : record.History) {
        history.push_back(encodeSentState(entry));
    }
    object["history"] = std::move(history);
    return json::indented(object);
}

namespace {

// Collects the entries of every "history" array of a state file as the file is read, one entry
// at a time, so that no tree of the whole history is ever held. Only the entries of the member a
// decoded object would show count in the end; the first entry that does not decode is noted.
class HistoryCollector : public json::ArrayMemberReader {
  public:
    explicit HistoryCollector(bool keepAll) : keepAll_(keepAll) {}

    struct Member {
        std::vector<SentStateStruct> entries;  // all of them, or only the last one
        Error error;                           // the first entry that did not decode
        bool failed = false;
    };

    void begin(std::string_view name) override { members_[std::string(name)] = Member{}; }

    void element(std::string_view name, const json::Parsed& value) override {
        Member& member = members_[std::string(name)];
        if (member.failed) {
            return;
        }
        auto entry = decodeSentState(value);
        if (!entry) {
            member.failed = true;
            member.error = std::move(entry.error());
            member.entries.clear();
            return;
        }
        if (!keepAll_) {
            member.entries.clear();
        }
        member.entries.push_back(std::move(*entry));
    }

    Member* find(const std::string& name) {
        const auto found = members_.find(name);
        return found == members_.end() ? nullptr : &found->second;
    }

  private:
    bool keepAll_;
    std::map<std::string, Member, std::less<>> members_;
};

// Decodes a state file with every entry (keepAll) or only its last one, reporting the same
// failures in the same order as a whole decode would: the layout, the feature ID, the history's
// type, then the first entry that does not decode.
Result<SaveAllStatesToFileStruct> decodeStateFileEntries(std::string_view text, bool keepAll) {
    HistoryCollector collector(keepAll);
    auto outline = json::parseOutline(text, {"featureID"}, "history", collector);
    if (!outline) {
        return std::unexpected(outline.error());
    }
    SaveAllStatesToFileStruct record;
    for (Status ok : {json::expectObject(*outline, "SaveAllStatesToFileStruct"),
                      json::readString(*outline, "featureID", record.FeatureID)}) {
        if (!ok) {
            return std::unexpected(ok.error());
        }
    }
    const json::Parsed* history = json::findMember(*outline, "history");
    if (history == nullptr || history->is_null()) {
        return record;
    }
    if (!history->is_array()) {
        return fail("json: cannot unmarshal " + std::string(history->type_name()) +
                    " into field \"history\" of type []SentStateStruct");
    }
    // The outline keeps the member's exact name: the key of the member findMember found.
    for (auto it = outline->begin(); it != outline->end(); ++it) {
        if (&*it != history) {
            continue;
        }
        if (HistoryCollector::Member* member = collector.find(it.key())) {
            if (member->failed) {
                return std::unexpected(std::move(member->error));
            }
            record.History = std::move(member->entries);
        }
        break;
    }
    return record;
}

}  // namespace

Result<SaveAllStatesToFileStruct> decodeStateFile(std::string_view text) {
    return decodeStateFileEntries(text, true);
}

Result<std::string> createToolFolder(const std::string& featureID) {
    auto folder = openToolFolder(featureID, true);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    return toolFolderPath(featureID);
}

Result<ToolFolder> isToolFolderExist(const std::string& featureID) {
    if (!isPlainFolderName(featureID)) {
        return fail(notPlainNameError(featureID));
    }
    std::string path = toolFolderPath(featureID);
    const auto status = platform::entryStatus(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->kind == platform::EntryKind::missing) {
        return fail("stat " + path + ": no such file or directory");
    }
    return ToolFolder{status->kind == platform::EntryKind::folder, std::move(path)};
}

void appendCompactSentState(std::string& out, const SentStateStruct& entry) {
    appendSentState(out, entry, {"{\"state\":", ",\"Timestamp\":", ",\"payload\":", "}"});
}

namespace {

// The state file's bytes before a save, with room at their end for what a fast append adds:
// ",\n", the entry and the history's end. None when the file is missing, the one case that
// starts a new history; a file that is there and cannot be read (locked, read-only, no regular
// file) is an error, and is never replaced.
Result<std::optional<std::string>> readBeforeSave(const platform::Folder& folder,
                                                  const SentStateStruct& entry) {
    auto content = readStateFile(folder, 2 + entryRoom(entry) + kHistoryEnd.size());
    if (content) {
        return std::optional<std::string>(std::move(*content));
    }
    const auto present = folder.statusOf(std::string(kStateFileName));
    if (!present || present->kind != platform::EntryKind::missing) {
        return std::unexpected(content.error());
    }
    return std::nullopt;
}

// The fast save: when `content` holds exactly the bytes this process wrote last (`known`), the
// entry takes the place of the history's end in them, without decoding anything, and the
// fingerprint of the new bytes comes back. Otherwise `content` is left as it is.
std::optional<WrittenFingerprint> appendInPlace(std::string& content, const SentStateStruct& entry,
                                                const WrittenFingerprint& known) {
    if (!content.ends_with(kHistoryEnd) || known.size != content.size()) {
        return std::nullopt;
    }
    const std::string_view kept(content.data(), content.size() - kHistoryEnd.size());
    ContentHash hash;
    hash.add(kept);
    ContentHash whole(hash);
    whole.add(kHistoryEnd);
    if (whole.value() != known.hash) {
        return std::nullopt;
    }
    const std::size_t keptSize = kept.size();
    content.resize(keptSize);
    content += ",\n";
    appendIndentedHistoryEntry(content, entry);
    content += kHistoryEnd;
    const std::string_view added = std::string_view(content).substr(keptSize);
    hash.add(added);
    return WrittenFingerprint{content.size(),
                              hash.value(),
                              known.compactSize - compactSizeOf(kHistoryEnd) + compactSizeOf(added),
                              {}};
}

// The full save: any other content is decoded, and its bytes are let go before the history with
// the entry is encoded. A missing or empty file, or one with an empty history, starts a new
// history, laid out as encodeStateFile lays out a history of one entry. The entry is encoded
// straight into the text that is written, never into a text of its own that is then copied.
Result<std::string> rewriteWithEntry(std::optional<std::string> content,
                                     const SentStateStruct& entry, const std::string& featureID) {
    SaveAllStatesToFileStruct record;
    if (content && !content->empty()) {
        auto decoded = decodeStateFileThenRelease(*content, true);
        if (!decoded) {
            return std::unexpected(decoded.error());
        }
        record = std::move(*decoded);
    }
    content.reset();
    if (record.History.empty()) {
        std::string updated = stateFileStart(featureID);
        updated.reserve(updated.size() + entryRoom(entry) + kHistoryEnd.size());
        appendIndentedHistoryEntry(updated, entry);
        updated += kHistoryEnd;
        return updated;
    }
    record.History.push_back(entry);
    record.FeatureID = featureID;
    return encodeStateFile(record);
}

}  // namespace

Status writeSaveCurrentStateToFile(const SentStateStruct& entry, const std::string& featureID,
                                   WrittenStateFiles& written) {
    auto folder = openToolFolder(featureID, true);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    auto content = readBeforeSave(*folder, entry);
    if (!content) {
        return std::unexpected(content.error());
    }
    std::optional<WrittenFingerprint> appended;
    if (const auto known = written.find(featureID); *content && known != written.end()) {
        appended = appendInPlace(**content, entry, known->second);
    }
    auto updated = appended ? Result<std::string>(std::move(**content))
                            : rewriteWithEntry(std::move(*content), entry, featureID);
    if (!updated) {
        return std::unexpected(updated.error());
    }
    Status saved = folder->replace(std::string(kStateFileName), *updated, kStateFileMode);
    if (saved) {
        WrittenFingerprint& known = written[featureID];
        known = appended ? *appended : fingerprint(*updated);
        if (entry.State.size() + entry.Timestamp.size() + entry.Payload.size() <=
            kRememberedEntryLimit) {
            known.last = entry;
        }
    } else {
        written.erase(featureID);
    }
    return saved;
}

namespace {

// The bytes of the tool's state file; none (an empty history) when the file is missing or cannot
// be opened, or the folder is not a plain folder.
Result<std::optional<std::string>> readToolStateText(const std::string& featureID) {
    auto folder = openToolFolder(featureID, false);
    if (!folder) {
        return std::nullopt;
    }
    auto content = readStateFile(*folder);
    if (!content) {
        return std::nullopt;
    }
    if (content->empty()) {
        return fail(std::string(kToolStateEmpty));
    }
    return std::move(*content);
}

}  // namespace

Result<std::vector<SentStateStruct>> readToolAllStatesFromJSONFile(const std::string& featureID) {
    auto content = readToolStateText(featureID);
    if (!content) {
        return std::unexpected(content.error());
    }
    if (!*content) {
        return std::vector<SentStateStruct>{};
    }
    auto record = decodeStateFileThenRelease(**content, true);
    if (!record) {
        return std::unexpected(record.error());
    }
    return std::move(record->History);
}

Result<std::optional<SentStateStruct>> readToolCurrentState(const std::string& featureID,
                                                            const WrittenStateFiles& written) {
    auto content = readToolStateText(featureID);
    if (!content) {
        return std::unexpected(content.error());
    }
    if (!*content) {
        return std::nullopt;
    }
    // The bytes this process wrote last: their last entry is the one it appended, when it was
    // small enough to be remembered.
    if (isLastWritten(written, featureID, **content)) {
        if (const auto& last = written.find(featureID)->second.last) {
            return *last;
        }
    }
    auto record = decodeStateFileThenRelease(**content, false);
    if (!record) {
        return std::unexpected(record.error());
    }
    if (record->History.empty()) {
        return std::nullopt;
    }
    return std::move(record->History.back());
}

std::optional<WrittenHistory> openWrittenHistory(const std::string& featureID,
                                                 const WrittenStateFiles& written) {
    const auto known = written.find(featureID);
    if (known == written.end()) {
        return std::nullopt;
    }
    auto folder = openToolFolder(featureID, false);
    if (!folder) {
        return std::nullopt;
    }
    // The file stays open while its history goes out; where a save could not replace it
    // meanwhile, the history is decoded and built instead.
    const std::string probe = std::string(kStateFileName) + ".tmp-" +
                              std::to_string(platform::currentProcessId()) + "-999999999";
    if (!folder->replacesOpenFiles(probe)) {
        return std::nullopt;
    }
    auto file = folder->openForReading(std::string(kStateFileName), kStateFileLimit);
    if (!file || file->size() != known->second.size) {
        return std::nullopt;
    }
    // The bytes are checked against the write; the array's place in the compact layout follows
    // from how every write lays out a file: {"featureID":<id>,"history":[...]}.
    WrittenHistory history(std::move(*file));
    ContentHash hash;
    std::string piece;
    for (;;) {
        piece.clear();
        const auto got = history.file_.readSome(piece, kCheckPiece);
        if (!got) {
            return std::nullopt;
        }
        if (*got == 0) {
            break;
        }
        hash.add(piece);
    }
    const std::uint64_t arrayStart = compactSizeOf("{\"featureID\":") +
                                     json::quote(featureID).size() + compactSizeOf(",\"history\":");
    const std::uint64_t compacted = known->second.compactSize;
    if (hash.value() != known->second.hash || compacted < arrayStart + 3 ||
        !history.file_.rewind()) {
        return std::nullopt;
    }
    history.arrayStart_ = arrayStart;
    history.arrayLength_ = compacted - 1 - arrayStart;
    return history;
}

Status WrittenHistory::readSome(std::string& out, std::size_t room) {
    const std::uint64_t end = arrayStart_ + arrayLength_;
    std::size_t added = 0;
    while (added < room && compacted_ < end) {
        if (used_ == buffer_.size()) {
            buffer_.clear();
            used_ = 0;
            const auto got = file_.readSome(buffer_, kHistoryPiece);
            if (!got) {
                return std::unexpected(got.error());
            }
            if (*got == 0) {
                return fail("read state file: it ended early");
            }
        }
        const std::string_view rest = std::string_view(buffer_).substr(used_);
        if (compacted_ >= arrayStart_ && !escaped_) {
            // The bytes up to the next one that changes the state are all kept: they go as one
            // span, which is nearly all of a history (the texts of its entries).
            const std::size_t plain = plainBytes(rest, inText_);
            const auto span = static_cast<std::size_t>(
                std::min<std::uint64_t>({plain, room - added, end - compacted_}));
            if (span > 0) {
                out.append(rest.substr(0, span));
                added += span;
                compacted_ += span;
                used_ += span;
                continue;
            }
        }
        used_ += compactBytes(rest.substr(0, 1), inText_, escaped_, [&](char c) {
            if (compacted_ >= arrayStart_) {
                out += c;
                ++added;
            }
            ++compacted_;
            return true;
        });
    }
    return {};
}

Result<SentStateStruct> getCurrentStateFromAllToolSavedStates(
    const std::vector<SentStateStruct>& history) {
    if (history.empty()) {
        return fail(std::string(kCurrentStateNotFound));
    }
    return history.back();
}

Status removeToolStateFolder(const std::string& featureID) {
    if (!isPlainFolderName(featureID)) {
        return {};
    }
    auto workspaces = openWorkspaces(false);
    if (!workspaces) {
        return {};
    }
    const auto status = workspaces->statusOf(featureID);
    if (!status) {
        return std::unexpected(status.error());
    }
    if (status->kind == platform::EntryKind::link) {
        // Clearing a link removes the link; what it leads to is left alone.
        return workspaces->removeLink(featureID);
    }
    if (status->kind != platform::EntryKind::folder) {
        return {};
    }
    // Opened without following a link: a folder swapped for one since the look above is left
    // alone, and what is listed and removed below is only ever inside the folder opened here.
    auto folder = workspaces->openFolder(featureID, false);
    if (!folder) {
        return {};
    }
    auto names = folder->list();
    if (!names) {
        return std::unexpected(names.error());
    }
    // Every entry is tried; the first failure is reported. Links are removed as links.
    Status first;
    for (const std::string& name : *names) {
        if (name == kStateFileName) {
            continue;
        }
        Status removed = folder->remove(name);
        if (!removed && first) {
            first = removed;
        }
    }
    return first;
}

}  // namespace launcher
