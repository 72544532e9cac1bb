// Tool workspace folders and their state files (state.json, an append-only history of the
// states a tool reported). These functions take no lock: a save is a read, an append and a
// rewrite of one file, so two saves must never interleave, and in the service ToolRecords is
// their only caller and runs them one at a time.
// Blocking (the disk); not thread-safe: ToolRecords runs these one at a time under its lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/file_ops.h"
#include "storage/saved_state.h"

namespace launcher {

inline constexpr std::string_view kStateFileName = "state.json";

// The content of a state file.
struct SaveAllStatesToFileStruct {
    std::string FeatureID;                 // "featureID"
    std::vector<SentStateStruct> History;  // "history"
};

// True when the feature ID may name a tool workspace folder: a path component
// (platform::isPathComponent) that is not the name of a file kept beside the workspaces. Any
// other feature ID makes every operation below act as if the folder were missing and impossible
// to create.
bool isPlainFolderName(std::string_view featureID);

// Makes sure the tool workspace folder exists; its full path. A link or a file in its place is
// an error: it is not a workspace.
Result<std::string> createToolFolder(const std::string& featureID);

struct ToolFolder {
    bool exists = false;
    std::string path;
};
// Exists and is a folder: {true, path}. The name exists but is not a folder (a file, or a link
// of any kind): {false, path}.
// Cannot be examined (missing, or not a plain folder name): an error.
Result<ToolFolder> isToolFolderExist(const std::string& featureID);

// Appends one entry to the tool's state file (read, decode, append, rewrite atomically) and
// notes what it wrote in `written`. A file that does not decode is left untouched and the save
// fails. Besides the entry it holds the file's old and new bytes, nothing else of their size.
Status writeSaveCurrentStateToFile(const SentStateStruct& entry, const std::string& featureID,
                                   WrittenStateFiles& written);

// The tool's history; a missing or unopenable file (or a folder that is a link) is an empty
// history without error, an empty file the error "tool state is empty".
Result<std::vector<SentStateStruct>> readToolAllStatesFromJSONFile(const std::string& featureID);

// The last entry of the tool's history (none when it is empty), read as
// readToolAllStatesFromJSONFile reads the whole history and failing as it does, but holding one
// entry at a time. A file whose bytes are the ones `written` notes is not decoded again.
Result<std::optional<SentStateStruct>> readToolCurrentState(const std::string& featureID,
                                                            const WrittenStateFiles& written);

// The tool's state file opened as a WrittenHistory, when its bytes (size and hash) are the ones
// `written` notes for it; std::nullopt otherwise (no such file, or someone else's bytes).
std::optional<WrittenHistory> openWrittenHistory(const std::string& featureID,
                                                 const WrittenStateFiles& written);

// The last entry of the history; "current tool state is not found" when it is empty.
Result<SentStateStruct> getCurrentStateFromAllToolSavedStates(
    const std::vector<SentStateStruct>& history);

// Empties the tool workspace folder except for its state file. Links are removed as links,
// never followed; a link in place of the folder is removed itself. A missing folder, or a file
// of that name, is left alone and is success.
Status removeToolStateFolder(const std::string& featureID);

// The layout of a whole state file.
std::string encodeStateFile(const SaveAllStatesToFileStruct& record);
Result<SaveAllStatesToFileStruct> decodeStateFile(std::string_view text);

// The canonical form of an RFC 3339 date-time: fraction without trailing zeros (none when
// zero), "Z" for a zero offset. An error when the text is not an RFC 3339 date-time.
Result<std::string> canonicalRfc3339(std::string_view text);

}  // namespace launcher
