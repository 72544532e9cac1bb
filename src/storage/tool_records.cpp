/*
 * Serves each tool operation as a sequence of checks followed by a change or a read, stopping at
 * the first failed step with the outcome that names it. A changed registration goes from list_ and
 * ports_ through listChanged, which publishes the encoded text and then rewrites the file. mutex_
 * is taken by the public operations and is not recursive, so the private checks and listChanged
 * expect it held and no public operation that locks it may be called from inside another. A second
 * mutex guards only the load's completion flag, so waiting for the load never holds up the load
 * itself.
 */
#include "storage/tool_records.h"

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>

#include "platform/files.h"
#include "platform/time_format.h"
#include "storage/locations.h"
#include "storage/service_log.h"
#include "storage/tool_state.h"

namespace launcher {

namespace {

constexpr std::string_view kLoadFailed = "Error to get information of registered tools";
constexpr std::string_view kLoadSucceeded =
    "Updated all tools registered information in launcher-service successfully.";
// A stored port of "-1" counts as no port at all.
constexpr std::string_view kNoPort = "-1";

// The state file's encoder writes years 0 to 9999 only.
bool isEncodableTimestamp(std::string_view timestamp) {
    // A four-digit year puts the dash at index 4: 2024-05-01 passes, while 10000-01-01 has a 0
    // there and a negative year starts with a dash, so both fail. The size test comes first
    // because it makes the indexing valid.
    return timestamp.size() >= 5 && timestamp[0] >= '0' && timestamp[0] <= '9' &&
           timestamp[4] == '-';
}

}  // namespace

ToolRecords& toolRecords() {
    static ToolRecords records;
    return records;
}

json::Value encodeRegistrationList(const std::vector<ToolRequestRegister>& list) {
    // Starting from an explicit array makes an empty list encode as [] rather than null.
    json::Value array = json::Value::array();
    for (const ToolRequestRegister& entry : list) {
        json::Value object = json::Value::object();
        object["request"] = entry.Request;
        object["requestingToolFeatureID"] = entry.RequestingToolFeatureID;
        object["port"] = entry.Port;
        array.push_back(std::move(object));
    }
    return array;
}

std::string encodeRegisteredTools(const std::vector<ToolRequestRegister>& list) {
    return json::compact(encodeRegistrationList(list));
}

Result<std::vector<ToolRequestRegister>> decodeRegisteredTools(std::string_view text) {
    return json::decodeArray<ToolRequestRegister>(
        text, "ToolRequestRegister", [](const json::Parsed& element, ToolRequestRegister& entry) {
            // The braced list is evaluated in full and in order, so all three members are read
            // before firstFailure looks at the results.
            return json::firstFailure({json::readString(element, "request", entry.Request),
                                       json::readString(element, "requestingToolFeatureID",
                                                        entry.RequestingToolFeatureID),
                                       json::readString(element, "port", entry.Port)});
        });
}

ToolRecords::ToolRecords(FileReader reader) : readFile_(std::move(reader)) {
    // Calling an empty std::function would throw in load, so the default is put in here.
    if (!readFile_) {
        readFile_ = [](const std::string& path) { return readWholeFile(path); };
    }
    // Publishes the empty list, so encodedRegistrations has a text to give even before the load.
    // No lock is needed while no other thread can know the object.
    publishList();
}

void ToolRecords::load() {
    // Declared before the lock on mutex_, so it is destroyed after it: on every return or
    // exception mutex_ is released first, and a woken waiter does not find the load still holding
    // it.
    struct FinishOnExit {
        ToolRecords& records;
        ~FinishOnExit() {
            {
                // Setting the flag under loadMutex_ keeps a waiter that has just tested it, but
                // not yet gone to sleep, from missing the notification.
                std::lock_guard lock(records.loadMutex_);
                records.loadFinished_ = true;
            }
            records.loadDone_.notify_all();
        }
    } finish{*this};
    std::lock_guard lock(mutex_);
    const std::string& path = locations().registeredToolInfoFile;
    if (!fileExists(path)) {
        return;
    }
    auto content = readFile_(path);
    // A failed read is turned into the same type as a failed decode, so both take the one error
    // path below, before anything in memory has changed.
    auto list = content
                    ? decodeRegisteredTools(*content)
                    : Result<std::vector<ToolRequestRegister>>(std::unexpected(content.error()));
    if (!list) {
        addLogInfo(kLoadFailed, kLogError);
        return;
    }
    for (const ToolRequestRegister& entry : *list) {
        // Entries are merged into the map rather than replacing it, so a service port reserved
        // before the load is kept.
        ports_[entry.RequestingToolFeatureID] = entry.Port;
    }
    list_ = std::move(*list);
    publishList();
    addLogInfo(kLoadSucceeded, kLogInfo);
}

bool ToolRecords::loadFinished() const {
    std::lock_guard lock(loadMutex_);
    return loadFinished_;
}

void ToolRecords::waitForLoad() const {
    std::unique_lock lock(loadMutex_);
    // The predicate absorbs spurious wake-ups and returns at once when the load is already over.
    // Without a call to load this waits forever.
    loadDone_.wait(lock, [this] { return loadFinished_; });
}

void ToolRecords::reserveServicePort(const std::string& port) {
    std::lock_guard lock(mutex_);
    ports_[std::string(kServiceFeatureID)] = port;
}

std::vector<ToolRequestRegister> ToolRecords::registrations() const {
    std::lock_guard lock(mutex_);
    return list_;
}

std::shared_ptr<const std::string> ToolRecords::encodedRegistrations() const {
    // The returned pointer keeps its text alive even if a newer one is published while the caller
    // is still using it.
    return encodedList_.load();
}

std::shared_ptr<const std::string> ToolRecords::publishList() {
    auto encoded = std::make_shared<const std::string>(encodeRegisteredTools(list_));
    encodedList_.store(encoded);
    return encoded;
}

RecordsResult<void> ToolRecords::checkInstalled(const std::string& featureID) const {
    // Two levels of answer: the outer one says whether the catalogue could be read, the inner one
    // whether it has the feature ID.
    auto installed = isToolInstalled(featureID);
    if (!installed) {
        return std::unexpected(RecordsOutcome::catalogueFailed);
    }
    if (!*installed) {
        return std::unexpected(RecordsOutcome::notInstalled);
    }
    return {};
}

// Searches list_ and not ports_, since ports_ can also hold the service's own feature ID, which
// has no registration behind it.
bool ToolRecords::isRegistered(const std::string& featureID) const {
    return std::ranges::find(list_, featureID, &ToolRequestRegister::RequestingToolFeatureID) !=
           list_.end();
}

RecordsResult<void> ToolRecords::checkInstalledAndRegistered(const std::string& featureID) const {
    if (auto installed = checkInstalled(featureID); !installed) {
        return installed;
    }
    if (!isRegistered(featureID)) {
        return std::unexpected(RecordsOutcome::notRegistered);
    }
    return {};
}

void ToolRecords::listChanged() {
    // Published before the write, so readers see the change even when the file cannot be written.
    // Each write carries the whole list, so the next successful one also saves a change that
    // failed here.
    const auto encoded = publishList();
    const std::string& path = locations().registeredToolInfoFile;
    if (!writeFileAtomic(path, *encoded, 0644)) {
        addLogInfo("Failed to write to " + path + " file for all registered tools' information.",
                   kLogInfo);
        return;
    }
    addLogInfo("Write to " + path + " file for all registered tools' information successfully.",
               kLogInfo);
}

RecordsResult<void> ToolRecords::registerTool(const ToolRequestRegister& entry) {
    std::lock_guard lock(mutex_);
    const std::string& featureID = entry.RequestingToolFeatureID;
    if (auto installed = checkInstalled(featureID); !installed) {
        return installed;
    }
    // Checked before anything is altered, so a refusal leaves the old registration intact. With A
    // on 5000 and B on 5001, A may register 5000 again, B asking for 5000 gets portTaken, and 5002
    // is free to either.
    if (!verifyValidPort(ports_, featureID, entry.Port)) {
        return std::unexpected(RecordsOutcome::portTaken);
    }
    std::erase_if(list_, [&](const ToolRequestRegister& known) {
        return known.RequestingToolFeatureID == featureID;
    });
    ports_[featureID] = entry.Port;
    list_.push_back(entry);
    listChanged();
    return {};
}

RecordsResult<void> ToolRecords::unregisterTool(const std::string& featureID) {
    std::lock_guard lock(mutex_);
    // There is no installed check, so a tool already gone from the catalogue can still be
    // unregistered. A missing workspace counts as cleared, while a real failure returns here with
    // the registration kept, so the call can be repeated.
    if (!removeToolStateFolder(featureID)) {
        return std::unexpected(RecordsOutcome::folderFailed);
    }
    const auto it =
        std::ranges::find(list_, featureID, &ToolRequestRegister::RequestingToolFeatureID);
    if (it == list_.end()) {
        return std::unexpected(RecordsOutcome::notRegistered);
    }
    list_.erase(it);
    ports_.erase(featureID);
    listChanged();
    return {};
}

RecordsResult<std::string> ToolRecords::lookupPort(const std::string& featureID) {
    std::lock_guard lock(mutex_);
    const auto it =
        std::ranges::find(list_, featureID, &ToolRequestRegister::RequestingToolFeatureID);
    // The registration is tested before the catalogue, the reverse of checkInstalledAndRegistered:
    // a tool that is neither registered nor installed gets notRegistered here, and the catalogue
    // is not read for it.
    if (it == list_.end() || it->Port == kNoPort) {
        return std::unexpected(RecordsOutcome::notRegistered);
    }
    if (auto installed = checkInstalled(featureID); !installed) {
        return std::unexpected(installed.error());
    }
    return it->Port;
}

Result<std::vector<LauncherInstalledTool>> ToolRecords::installedToolList() {
    std::lock_guard lock(mutex_);
    return readInstalledToolFile();
}

RecordsResult<std::string> ToolRecords::createWorkspace(const std::string& featureID) {
    std::lock_guard lock(mutex_);
    if (auto known = checkInstalledAndRegistered(featureID); !known) {
        return std::unexpected(known.error());
    }
    // An existing folder is opened rather than refused, so repeated calls give the same path.
    auto folder = createToolFolder(featureID);
    if (!folder) {
        return std::unexpected(RecordsOutcome::folderFailed);
    }
    return std::move(*folder);
}

RecordsResult<std::string> ToolRecords::findWorkspace(const std::string& featureID) {
    std::lock_guard lock(mutex_);
    if (auto known = checkInstalledAndRegistered(featureID); !known) {
        return std::unexpected(known.error());
    }
    auto folder = isToolFolderExist(featureID);
    // A missing entry comes back as an error and a file or link in the folder's place as exists
    // being false; both end as folderFailed.
    if (!folder || !folder->exists) {
        return std::unexpected(RecordsOutcome::folderFailed);
    }
    return std::move(folder->path);
}

RecordsResult<SentStateStruct> ToolRecords::saveState(const std::string& featureID,
                                                      std::string state, std::string payload) {
    std::lock_guard lock(mutex_);
    if (auto known = checkInstalledAndRegistered(featureID); !known) {
        return std::unexpected(known.error());
    }
    // Stamped under the lock: the saves of a history are in the order of their stamps unless
    // the clock itself went back.
    SentStateStruct entry{std::move(state), localRfc3339Nano(std::chrono::system_clock::now()),
                          std::move(payload)};
    // Tested before the write, so a stamp that cannot be encoded never reaches the history.
    if (!isEncodableTimestamp(entry.Timestamp)) {
        return std::unexpected(RecordsOutcome::notEncodable);
    }
    // A successful save records the fingerprint of the file in writtenStateFiles_, which lets the
    // next save append without decoding the history. A failed replacement drops the fingerprint,
    // so the next save decodes the file again.
    if (!writeSaveCurrentStateToFile(entry, featureID, writtenStateFiles_)) {
        return std::unexpected(RecordsOutcome::saveFailed);
    }
    return entry;
}

RecordsResult<ToolStates> ToolRecords::readCurrentState(const std::string& featureID) {
    return readStates(featureID, true);
}

RecordsResult<ToolStates> ToolRecords::readStateHistory(const std::string& featureID) {
    return readStates(featureID, false);
}

RecordsResult<ToolStates> ToolRecords::readStates(const std::string& featureID, bool needsCurrent) {
    std::lock_guard lock(mutex_);
    if (auto known = checkInstalledAndRegistered(featureID); !known) {
        return std::unexpected(known.error());
    }
    ToolStates states;
    if (needsCurrent) {
        auto current = readToolCurrentState(featureID, writtenStateFiles_);
        if (!current) {
            return std::unexpected(RecordsOutcome::historyUnreadable);
        }
        // The read succeeded but found no entry, as with a missing state file. The history query
        // treats the same case as success with an empty history.
        if (!*current) {
            return std::unexpected(RecordsOutcome::noCurrentState);
        }
        states.history.push_back(std::move(**current));
    } else if (auto written = openWrittenHistory(featureID, writtenStateFiles_)) {
        // The bytes have already been checked against the last write and the file stays open, so
        // the caller can read it after mutex_ is released.
        states.written = std::move(written);
    } else {
        // Reached when this process has not written the file or its content has changed since,
        // among other cases; the whole history is then decoded into memory.
        auto all = readToolAllStatesFromJSONFile(featureID);
        if (!all) {
            return std::unexpected(RecordsOutcome::historyUnreadable);
        }
        states.history = std::move(*all);
    }
    // The earlier check gave only a yes or no, and the version needs the entry itself. mutex_ does
    // not stop other programs from changing the catalogue between the two reads, hence the
    // separate outcomes for this one.
    const auto tools = readInstalledToolFile();
    if (!tools) {
        return std::unexpected(RecordsOutcome::toolListFailed);
    }
    const auto tool = std::ranges::find(*tools, featureID, &LauncherInstalledTool::FeatureID);
    if (tool == tools->end()) {
        return std::unexpected(RecordsOutcome::toolListLacksTool);
    }
    states.version = tool->Version;
    return states;
}

}  // namespace launcher
