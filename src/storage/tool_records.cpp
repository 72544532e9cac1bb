#include "storage/tool_records.h"

#include <algorithm>
#include <condition_variable>
#include <nlohmann/json.hpp>

#include "base/json.h"
#include "platform/files.h"
#include "storage/locations.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kLoadFailed = "Error to get information of registered tools";
constexpr std::string_view kLoadSucceeded =
    "Updated all tools registered information in launcher-service successfully.";

std::mutex recordsMutex;
// Guarded by recordsMutex (toolRecordsLock).
std::vector<ToolRequestRegister> toolList;
std::map<std::string, std::string> toolPorts;

// The start-up load's completion; guarded by loadMutex.
std::mutex loadMutex;
std::condition_variable loadDone;
bool loadFinished = false;

void markLoadFinished() {
    {
        std::lock_guard lock(loadMutex);
        loadFinished = true;
    }
    loadDone.notify_all();
}

}  // namespace

std::mutex& toolRecordsLock() {
    return recordsMutex;
}
std::vector<ToolRequestRegister>& registeredTools() {
    return toolList;
}
std::map<std::string, std::string>& registeredToolPorts() {
    return toolPorts;
}

std::string encodeRegisteredTools(const std::vector<ToolRequestRegister>& list) {
    json::Value array = json::Value::array();
    for (const ToolRequestRegister& entry : list) {
        json::Value object = json::Value::object();
        object["request"] = entry.Request;
        object["requestingToolFeatureID"] = entry.RequestingToolFeatureID;
        object["port"] = entry.Port;
        array.push_back(std::move(object));
    }
    return json::compact(array);
}

Result<std::vector<ToolRequestRegister>> decodeRegisteredTools(std::string_view text) {
    return json::decodeArray<ToolRequestRegister>(
        text, "ToolRequestRegister", [](const json::Parsed& element, ToolRequestRegister& entry) {
            return json::firstFailure({json::readString(element, "request", entry.Request),
                                       json::readString(element, "requestingToolFeatureID",
                                                        entry.RequestingToolFeatureID),
                                       json::readString(element, "port", entry.Port)});
        });
}

void readToolRegisteredInfoToJSON() {
    struct FinishOnExit {
        ~FinishOnExit() { markLoadFinished(); }
    } finish;
    std::lock_guard lock(recordsMutex);
    const std::string& path = locations().registeredToolInfoFile;
    if (!fileExists(path)) {
        return;
    }
    auto content = readWholeFile(path);
    auto list = content
                    ? decodeRegisteredTools(*content)
                    : Result<std::vector<ToolRequestRegister>>(std::unexpected(content.error()));
    if (!list) {
        addLogInfo(kLoadFailed, kLogError);
        return;
    }
    for (const ToolRequestRegister& entry : *list) {
        toolPorts[entry.RequestingToolFeatureID] = entry.Port;
    }
    toolList = std::move(*list);
    addLogInfo(kLoadSucceeded, kLogInfo);
}

bool registeredToolLoadFinished() {
    std::lock_guard lock(loadMutex);
    return loadFinished;
}

void waitForRegisteredToolLoad() {
    std::unique_lock lock(loadMutex);
    loadDone.wait(lock, [] { return loadFinished; });
}

Status writeToolRegisteredInfoToJSON(const std::vector<ToolRequestRegister>& list) {
    const std::string& path = locations().registeredToolInfoFile;
    Status written = writeFileAtomic(path, encodeRegisteredTools(list), 0644);
    if (!written) {
        addLogInfo("Failed to write to " + path + " file for all registered tools' information.",
                   kLogInfo);
        return written;
    }
    addLogInfo("Write to " + path + " file for all registered tools' information successfully.",
               kLogInfo);
    return {};
}

void registerToolPort(const std::string& request, const std::string& featureID,
                      const std::string& port) {
    std::erase_if(toolList, [&](const ToolRequestRegister& entry) {
        return entry.RequestingToolFeatureID == featureID;
    });
    toolPorts[featureID] = port;
    toolList.push_back({request, featureID, port});
    (void)writeToolRegisteredInfoToJSON(toolList);
}

bool unregisterToolPort(const std::string& featureID) {
    const auto it =
        std::ranges::find(toolList, featureID, &ToolRequestRegister::RequestingToolFeatureID);
    if (it == toolList.end()) {
        return false;
    }
    toolList.erase(it);
    toolPorts.erase(featureID);
    (void)writeToolRegisteredInfoToJSON(toolList);
    return true;
}

std::optional<std::string> lookupToolPort(const std::string& featureID) {
    const auto it =
        std::ranges::find(toolList, featureID, &ToolRequestRegister::RequestingToolFeatureID);
    if (it == toolList.end()) {
        return std::nullopt;
    }
    return it->Port;
}

bool isToolRegistered(const std::string& featureID) {
    return std::ranges::find(toolList, featureID, &ToolRequestRegister::RequestingToolFeatureID) !=
           toolList.end();
}

}  // namespace launcher
