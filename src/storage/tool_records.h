// The registered-tool table: registrations in memory (an ordered list plus a port map) and in
// registeredToolInfo.json.
//
// toolRecordsLock guards registeredTools, registeredToolPorts, the file registeredToolInfo.json,
// the installed-tool list and the tool workspace folders. Every function here except
// readToolRegisteredInfoToJSON and the load-finished calls expects the caller to hold it.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace launcher {

inline constexpr std::string_view kServiceFeatureID = "com.vtn.gl.launcher.feature";

// One registration: the body of the register request and the element of the table and file.
struct ToolRequestRegister {
    std::string Request;                  // "request"
    std::string RequestingToolFeatureID;  // "requestingToolFeatureID"
    std::string Port;                     // "port", decimal text as the tool sent it
};

std::mutex& toolRecordsLock();

// The ordered list and the port map. Caller holds toolRecordsLock.
std::vector<ToolRequestRegister>& registeredTools();
std::map<std::string, std::string>& registeredToolPorts();

// Whether `featureId` may register `port`, given the registered ports (feature ID -> port text):
// an entry of this feature ID with this port allows it, an entry of another feature ID with this
// port refuses it, the first deciding entry of the walk wins; no deciding entry allows it.
template <class PortMap>
bool verifyValidPort(const PortMap& registeredToolPorts, std::string_view featureId,
                     std::string_view port) {
    for (const auto& [registeredFeature, registeredPort] : registeredToolPorts) {
        if (registeredFeature == featureId && registeredPort == port) {
            return true;
        }
        if (registeredPort == port) {
            return false;
        }
    }
    return true;
}

// The start-up load; main runs it as a counted task. Takes toolRecordsLock itself. Blocking.
void readToolRegisteredInfoToJSON();
// True once the start-up load has finished (whatever its outcome). Thread-safe.
bool registeredToolLoadFinished();
// Blocks until the start-up load has finished. Thread-safe.
void waitForRegisteredToolLoad();

// Writes the list to registeredToolInfo.json (compact, mode 0644, replaced atomically).
Status writeToolRegisteredInfoToJSON(const std::vector<ToolRequestRegister>& list);

// Register step: drops every entry of the feature ID, sets its port, appends the new entry and
// writes the file. A write failure is logged and leaves memory changed.
void registerToolPort(const std::string& request, const std::string& featureID,
                      const std::string& port);
// Unregister step: removes the first entry of the feature ID and its map entry, writes the file.
// False when no entry has the feature ID.
bool unregisterToolPort(const std::string& featureID);
// The port of the first entry of the feature ID.
std::optional<std::string> lookupToolPort(const std::string& featureID);
bool isToolRegistered(const std::string& featureID);

// Encodes / decodes the file's content (a JSON array of registrations).
std::string encodeRegisteredTools(const std::vector<ToolRequestRegister>& list);
Result<std::vector<ToolRequestRegister>> decodeRegisteredTools(std::string_view text);

}  // namespace launcher
