// Tool workspace folders and their state files (state.json, an append-only history of the
// states a tool reported). Every function expects the caller to hold toolRecordsLock; a save is
// a read, an append and a rewrite of one file, so two saves must never interleave. Blocking.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace launcher {

inline constexpr std::string_view kStateFileName = "state.json";

// One saved state.
struct SentStateStruct {
    std::string State;      // "state"
    std::string Timestamp;  // "Timestamp", RFC 3339 local time with fraction
    std::string Payload;    // "payload"
};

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

// Appends one entry to the tool's state file (read, decode, append, rewrite atomically). A file
// that does not decode is left untouched and the save fails.
Status writeSaveCurrentStateToFile(const std::string& state, const std::string& timestamp,
                                   const std::string& payload, const std::string& featureID);

// The tool's history; a missing or unopenable file (or a folder that is a link) is an empty
// history without error, an empty file the error "tool state is empty".
Result<std::vector<SentStateStruct>> readToolAllStatesFromJSONFile(const std::string& featureID);

// The last entry of the history; "current tool state is not found" when it is empty.
Result<SentStateStruct> getCurrentStateFromAllToolSavedStates(
    const std::vector<SentStateStruct>& history);

// Empties the tool workspace folder except for its state file. Links are removed as links,
// never followed; a link in place of the folder is removed itself. A missing folder, or a file
// of that name, is left alone and is success.
Status removeToolStateFolder(const std::string& featureID);

// The layouts of one entry and of a whole state file.
json::Value encodeSentState(const SentStateStruct& entry);
std::string encodeStateFile(const SaveAllStatesToFileStruct& record);
Result<SaveAllStatesToFileStruct> decodeStateFile(std::string_view text);

// The canonical form of an RFC 3339 date-time: fraction without trailing zeros (none when
// zero), "Z" for a zero offset. An error when the text is not an RFC 3339 date-time.
Result<std::string> canonicalRfc3339(std::string_view text);

}  // namespace launcher
