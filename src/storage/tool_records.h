// The tool records: the registered-tool table (an ordered list plus a port map, kept in
// registeredToolInfo.json), the installed-tool catalogue as the API reads it, and the tool
// workspace folders with their state files. One ToolRecords owns them and the one lock that
// guards them all; every operation below is one whole critical section, so that a check and
// the change that follows it see one consistent state. Operations wait while another one runs
// and read or write files.
// Blocking, unless said otherwise; thread-safe: each operation takes the one lock itself.
#pragma once

#include <atomic>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "storage/installed_tools.h"
#include "storage/saved_state.h"

namespace launcher {

inline constexpr std::string_view kServiceFeatureID = "com.vtn.gl.launcher.feature";

// One registration: the body of the register request and the element of the table and file.
struct ToolRequestRegister {
    std::string Request;                  // "request"
    std::string RequestingToolFeatureID;  // "requestingToolFeatureID"
    std::string Port;                     // "port", decimal text as the tool sent it
};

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

// Where an operation stopped; each step is tried only when the ones before it passed.
enum class RecordsOutcome {
    catalogueFailed,  // the installed-tool catalogue could not be read for the feature-ID check
    notInstalled,     // the catalogue has no entry of the feature ID
    notRegistered,    // no registration has the feature ID (a port lookup: or its port is "-1")
    portTaken,        // another feature ID holds the port
    folderFailed,     // the workspace folder could not be created, found or cleared
    notEncodable,     // the time of a state save lies outside the years the encoder writes
    saveFailed,       // the state file could not be updated
    historyUnreadable,
    noCurrentState,     // the history is empty
    toolListFailed,     // the catalogue read again for the tool's version failed
    toolListLacksTool,  // that read has no entry of the feature ID
};

// What an operation gives when it went through every step, or where it stopped.
template <class T>
using RecordsResult = std::expected<T, RecordsOutcome>;

// A tool's saved states, as the state queries read them.
struct ToolStates {
    std::string version;  // of the tool's first catalogue entry
    // In saving order; the last entry is the current one, and the only one a current-state
    // query reads.
    std::vector<SentStateStruct> history;
    // For the history query, in place of `history` when the state file holds the bytes this
    // process wrote last: the file, to be passed on as it is read.
    std::optional<WrittenHistory> written;
};

class ToolRecords {
  public:
    // How the start-up load reads the registrations file: the whole file, or its error.
    using FileReader = std::function<Result<std::string>(const std::string& path)>;
    // The records read the registrations file with `reader` (by default the platform's reader
    // of whole regular files); a test may hand in one that holds the load at its read.
    explicit ToolRecords(FileReader reader = {});
    ToolRecords(const ToolRecords&) = delete;
    ToolRecords& operator=(const ToolRecords&) = delete;

    // The start-up load of registeredToolInfo.json. A missing file leaves the table empty, one
    // that does not decode is logged as an error and leaves it empty too. Marks the load
    // finished whatever its outcome.
    void load();
    // True once the load has finished. Never blocks.
    bool loadFinished() const;
    // Waits until the load has finished.
    void waitForLoad() const;

    // Gives the service's own feature ID the service port in the port map, so that no tool can
    // register it. The list and the file do not change.
    void reserveServicePort(const std::string& port);

    // A copy of the ordered list.
    std::vector<ToolRequestRegister> registrations() const;
    // The ordered list as encodeRegisteredTools writes it: an immutable text, encoded again each
    // time the list changes (load, register, unregister) and published whole, so that a reader
    // never waits for an operation, not even one writing the file. Never blocks.
    std::shared_ptr<const std::string> encodedRegistrations() const;

    // The register step: the requesting feature ID must be installed and the port free for it;
    // then every entry of the feature ID is dropped, the new one appended and the file
    // rewritten. A write failure is logged and leaves memory changed (still done).
    RecordsResult<void> registerTool(const ToolRequestRegister& entry);
    // The unregister step: the tool workspace folder is emptied first (but for the state file),
    // so that a tool that is no longer registered still gets its leftovers cleared; then the
    // first entry of the feature ID and its map entry go and the file is rewritten.
    RecordsResult<void> unregisterTool(const std::string& featureID);
    // The port of the first entry of the feature ID, once the feature ID is found installed.
    RecordsResult<std::string> lookupPort(const std::string& featureID);
    // The installed-tool list read anew (readInstalledToolFile).
    Result<std::vector<LauncherInstalledTool>> installedToolList();

    // The path of the requesting tool's workspace folder, created when missing: installed and
    // registered.
    RecordsResult<std::string> createWorkspace(const std::string& featureID);
    // The path of the requested tool's workspace folder, which must exist: installed and
    // registered.
    RecordsResult<std::string> findWorkspace(const std::string& featureID);

    // Appends a state to the requesting tool's state file, stamped with the local time of the
    // save: installed and registered. Gives the entry saved.
    RecordsResult<SentStateStruct> saveState(const std::string& featureID, std::string state,
                                             std::string payload);
    // The requested tool's history and its installed version; the current-state query also
    // stops at an empty history (noCurrentState).
    RecordsResult<ToolStates> readCurrentState(const std::string& featureID);
    RecordsResult<ToolStates> readStateHistory(const std::string& featureID);

  private:
    RecordsResult<void> checkInstalled(const std::string& featureID) const;
    bool isRegistered(const std::string& featureID) const;
    // The installed check, then the registration.
    RecordsResult<void> checkInstalledAndRegistered(const std::string& featureID) const;
    RecordsResult<ToolStates> readStates(const std::string& featureID, bool needsCurrent);
    // Publishes the encoding of the changed list, then writes it to the file.
    void listChanged();
    // Encodes list_ and publishes the text; answers it.
    std::shared_ptr<const std::string> publishList();

    FileReader readFile_;
    mutable std::mutex mutex_;
    // Guarded by mutex_.
    std::vector<ToolRequestRegister> list_;
    std::map<std::string, std::string> ports_;
    WrittenStateFiles writtenStateFiles_;
    // Replaced, under mutex_, whenever list_ changes; read without it.
    std::atomic<std::shared_ptr<const std::string>> encodedList_;

    // The load's completion; guarded by loadMutex_.
    mutable std::mutex loadMutex_;
    mutable std::condition_variable loadDone_;
    bool loadFinished_ = false;
};

// The process's tool records, which the start-up load fills and the API serves.
ToolRecords& toolRecords();

// The layout of the list, in the file and in the API's list of all registered tools.
json::Value encodeRegistrationList(const std::vector<ToolRequestRegister>& list);
// Encodes / decodes the file's content (a JSON array of registrations).
std::string encodeRegisteredTools(const std::vector<ToolRequestRegister>& list);
Result<std::vector<ToolRequestRegister>> decodeRegisteredTools(std::string_view text);

}  // namespace launcher
