// The JSON reading layer and every record the program decodes. The first byte chooses the
// record, the rest is the document. Records that are read from files are written to a scratch
// folder that the locations point at.
#include <algorithm>
#include <nlohmann/json.hpp>

#include "api/handlers.h"
#include "base/json.h"
#include "commands/authentication.h"
#include "commands/download_tool.h"
#include "commands/update_site.h"
#include "fuzz_support.h"
#include "identity/consent_record.h"
#include "notify/tool_notification.h"
#include "storage/installed_tools.h"
#include "storage/launcher_conf.h"
#include "storage/locations.h"
#include "storage/tool_records.h"
#include "storage/tool_state.h"

namespace {

namespace fs = std::filesystem;
using namespace launcher;

// The order is part of the input format: the first byte modulo recordCount picks the entry. A new
// record moves the meaning of inputs already saved, even when added at the end, because the
// divisor changes. recordCount must stay last to equal the number of records.
enum Record : std::uint8_t {
    anyDocument,
    stateFile,
    registeredTools,
    toolRecord,
    toolListFile,
    catalogue,
    metadata,
    tokenReply,
    notification,
    launcherConf,
    privacyPolicy,
    registerBody,
    workspaceBody,
    saveStateBody,
    recordCount
};

// The members are initialised in the order they are declared, so root has to stay above the paths
// built from it.
struct Scratch {
    fs::path root = fuzz::scratchFolder();
    fs::path workspaces = root / "workspaces";
    fs::path userRecords = root / "user";
    fs::path commonRecords = root / "common";
    fs::path conf = root / "launcher.conf";

    Scratch() {
        for (const fs::path& folder : {workspaces, userRecords, commonRecords}) {
            fs::create_directories(folder);
        }
        // The readers and handlers take no folder from this target, so the shared locations are
        // what leads them to the scratch files. They have to be set before the first record is
        // read.
        Locations& where = locations();
        where.toolWorkspaceFolder = workspaces.string();
        where.gearloftUserFolder = userRecords.string();
        where.gearloftCommonFolder = commonRecords.string();
        where.registeredToolInfoFile = (root / "registeredToolInfo.json").string();
        where.resourcesFolderPath = root.string() + "/";
        // Log lines go nowhere: the log is not under test here.
        where.serviceLogFolder = "/dev";
        where.serviceLogFile = "/dev/null";
    }
};

// Made at the first call and kept for the whole process, so the folders are created once and not
// for every input.
Scratch& scratch() {
    static Scratch folders;
    return folders;
}

void readAnyDocument(std::string_view text) {
    const auto whole = json::parse(text);
    const auto first = json::parseFirstValue(text);
    // Checked in one direction only: a text with more after its first value may fail as a whole
    // document and still have a first value.
    fuzz::check(!whole || first, "a whole document has a first value");
    if (whole && first) {
        fuzz::check(*whole == *first, "the first value of a whole document is the document");
    }
    if (first) {
        // The answers of these reads are dropped. The document can be of any kind, with the fields
        // missing or of another type, and the reads only have to come through that.
        std::string textField;
        std::int64_t number = 0;
        bool flag = false;
        (void)json::readString(*first, "name", textField);
        (void)json::readInt(*first, "size", number);
        (void)json::readBool(*first, "available", flag);
        (void)json::expectObject(*first, "document");
        // What the encoder writes reads back as the same value.
        const json::Value encoded = json::Value::parse(first->dump());
        for (const std::string& written : {json::compact(encoded), json::indented(encoded)}) {
            const auto reread = json::parse(written);
            fuzz::check(reread.has_value(), "encoded document reads back", written);
            // The comparison is with the value first read, not with the encoded copy, so a change
            // made by the dump and parse above would show up here too.
            fuzz::check(*reread == *first, "encoded document reads back unchanged", written);
        }
    }
    (void)json::forEachRecord(text, "record", [](const json::Parsed&) { return Status{}; });
}

// Text that does not decode ends the test without a complaint. Text that does is encoded and
// decoded again, and the two records are compared field by field.
void readStateFile(std::string_view text) {
    const auto record = decodeStateFile(text);
    if (!record) {
        return;
    }
    const std::string written = encodeStateFile(*record);
    const auto reread = decodeStateFile(written);
    fuzz::check(reread.has_value(), "state file reads back", written);
    // The sizes are compared before the loop below, which uses one index for both histories and
    // would otherwise run past the shorter one.
    fuzz::check(
        reread->FeatureID == record->FeatureID && reread->History.size() == record->History.size(),
        "state file reads back unchanged", written);
    for (std::size_t i = 0; i < record->History.size(); ++i) {
        const SentStateStruct& a = record->History[i];
        const SentStateStruct& b = reread->History[i];
        fuzz::check(a.State == b.State && a.Timestamp == b.Timestamp && a.Payload == b.Payload,
                    "state entry reads back unchanged", written);
    }
}

void readRegisteredTools(std::string_view text) {
    const auto list = decodeRegisteredTools(text);
    if (!list) {
        return;
    }
    const std::string written = encodeRegisteredTools(*list);
    const auto reread = decodeRegisteredTools(written);
    // A failed check aborts, so past this line the second list exists and is as long as the first,
    // which the loop relies on.
    fuzz::check(reread.has_value() && reread->size() == list->size(), "registered tools read back",
                written);
    for (std::size_t i = 0; i < list->size(); ++i) {
        const ToolRequestRegister& a = (*list)[i];
        const ToolRequestRegister& b = (*reread)[i];
        fuzz::check(a.Request == b.Request &&
                        a.RequestingToolFeatureID == b.RequestingToolFeatureID && a.Port == b.Port,
                    "registration reads back unchanged", written);
    }
}

// The catalogue and the choice of a Windows download made from it.
void readCatalogue(std::string_view text) {
    const CatalogueRead read = readUpdateSiteCatalogue(text);
    for (const Stagedetails& entry : read.entries) {
        std::vector<std::string> keys = getVersionKeys(entry.Versions, "windows");
        sortVersionKeys(keys);
        fuzz::check(std::ranges::is_sorted(keys), "version keys sorted");
        const VersionChoice choice = getMaxVersionAndUpdateURL(entry.Versions, keys, "windows");
        // An empty version passes, so an entry that offers no choice for Windows is not a failure.
        fuzz::check(choice.version.empty() || entry.Versions.contains(choice.version),
                    "the chosen version is one of the entry's", choice.version);
        // Every version is tried here, not just the chosen one, so the address is also made from
        // those that the choice passed over.
        for (const auto& [key, version] : entry.Versions) {
            (void)windowsDownloadURL(version);
        }
        // Only that some entry is found is checked, not which one, as two entries of a catalogue
        // may share a feature ID.
        fuzz::check(findCatalogueEntry(read.entries, entry.FeatureID) != nullptr,
                    "an entry is found by its feature ID", entry.FeatureID);
    }
}

// A failed read of the token reply names no piece of the reply: no run of twelve or more token
// characters with a digit in it (which no fixed message text holds) reaches the failure text.
void checkTokenReply(std::string_view text) {
    const auto token = launcher::readTokenReply(text);
    if (token) {
        return;
    }
    const auto isTokenCharacter = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '-' || c == '_';
    };
    std::size_t i = 0;
    // Each turn moves i forward, by one character or past a whole run, so the loop ends. In "abc
    // 0123456789ab" the run of 3 is passed over and the run of 12 is looked for in the failure
    // text.
    while (i < text.size()) {
        if (!isTokenCharacter(text[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < text.size() && isTokenCharacter(text[end])) {
            ++end;
        }
        const std::string_view run = text.substr(i, end - i);
        // The digit is needed to tell a secret from plain words: "access_token" is 12 token
        // characters long but has no digit, so a message may name that field.
        if (run.size() >= 12 && run.find_first_of("0123456789") != std::string_view::npos) {
            fuzz::check(token.error().text.find(run) == std::string::npos,
                        "a failed token read names part of the reply", token.error().text);
        }
        i = end;
    }
}

// The records object is new for each input, so nothing held in it passes from one input to the
// next. The body is copied because the request owns its text.
void runHandler(void (*handler)(ToolRecords&, ApiRequest&, ApiReply&), std::string featureID,
                std::string_view body) {
    ToolRecords records;
    ApiReply reply;
    ApiRequest request{std::move(featureID), std::string(body)};
    handler(records, request, reply);
    fuzz::check(reply.status >= 200 && reply.status < 600, "a reply status");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Without this, data[0] would be read from an empty input and size - 1 would wrap round to a
    // huge length. An input of one byte is fine and gives an empty document.
    if (size == 0) {
        return 0;
    }
    // Called for every record, also those that write no file, so the locations already point at
    // the scratch folder when a handler runs.
    Scratch& where = scratch();
    const std::string_view text = fuzz::bytes(data + 1, size - 1);
    // There are 14 records, so a first byte of 20 leaves 6 and picks metadata.
    switch (static_cast<Record>(data[0] % recordCount)) {
        case anyDocument:
            readAnyDocument(text);
            break;
        case stateFile:
            readStateFile(text);
            break;
        case registeredTools:
            readRegisteredTools(text);
            break;
        case toolRecord:
            fuzz::writeFile(where.userRecords / "tool.json", text);
            (void)getListOfInstalledVGL2Tools();
            break;
        case toolListFile: {
            const fs::path list = where.workspaces / kInstalledToolListFile;
            fuzz::writeFile(list, text);
            (void)readInstalledToolFile();
            std::error_code ec;
            // The list is taken away after the read, so that a later input for another record does
            // not find it in the workspace folder. With the error code given, a failed removal
            // does not throw.
            fs::remove(list, ec);
            break;
        }
        case catalogue:
            readCatalogue(text);
            break;
        case metadata:
            (void)readToolMetaDataMd5(text);
            break;
        case tokenReply:
            checkTokenReply(text);
            break;
        case notification:
            (void)parseToolNotification(text);
            break;
        case launcherConf:
            fuzz::writeFile(where.conf, text);
            (void)readLauncherConfFile(where.conf.string());
            break;
        case privacyPolicy:
            (void)parsePrivacyPolicies(text);
            break;
        case registerBody:
            runHandler(RequestToolRegister, "", text);
            break;
        case workspaceBody:
            runHandler(RequestToolWorkspaceFolder, "", text);
            break;
        case saveStateBody:
            // The feature ID is fixed here, so the input varies the body alone.
            runHandler(RequestToolSaveState, "com.vtn.alpha", text);
            break;
        // The remainder is always below recordCount, so this case is not reached; it lets the
        // switch name each value of the enum.
        case recordCount:
            break;
    }
    return 0;
}
