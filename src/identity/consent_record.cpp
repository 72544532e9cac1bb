/*
 * Keeps the consent record, a JSON array of entries, and holds back work that needs it until
 * start-up has dealt with the file. privacyPolicyOperation creates a missing folder or file and
 * then opens the gate, which releases the actions queued through afterConsentRecordReady. Later
 * acceptances and declines each read the whole record, add one entry at its end and replace the
 * file.
 */
#include "identity/consent_record.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <utility>

#include "base/json.h"
#include "base/utc_time.h"
#include "platform/files.h"
#include "platform/user_env.h"
#include "storage/dotenv.h"
#include "storage/locations.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr const char* kStatusApproved = "Approved";
constexpr const char* kStatusDeclined = "Declined";
constexpr const char* kPayloadApproved =
    "Usage data collection flag is true for the gearloft version: ";
constexpr const char* kPayloadDeclined =
    "Usage data collection flag is false for the gearloft version: ";
constexpr const char* kReadFailed = "Error: Read Privacy Policy JSON file.";
constexpr const char* kParseFailed = "Error: Read Privacy Policy JSON file to json object.";
constexpr const char* kAppendFailed = "status: error";
constexpr const char* kIdentifierVariable = "VTN_GEARLOFT_UUID";

// Owner read-write, others read-only.
constexpr unsigned kRecordMode = 0644;

ConsentRecordGate& consentRecordGate() {
    // Built on first use; the language makes this initialisation thread-safe, so threads may race
    // to be the first caller.
    static ConsentRecordGate gate;
    return gate;
}

PrivacyPolicy makeEntry(const char* status, std::string identifier, const char* payload) {
    return PrivacyPolicy{status, std::move(identifier), payload + getGearloftVersion(),
                         privacyPolicyDate(std::chrono::system_clock::now())};
}

json::Value toJson(const std::vector<PrivacyPolicy>& entries) {
    json::Value array = json::Value::array();
    for (const auto& entry : entries) {
        json::Value object = json::Value::object();
        object["status"] = entry.Status;
        object["installerIdentifierId"] = entry.InstallerIdentifierID;
        object["payload"] = entry.Payload;
        object["date"] = entry.Date;
        array.push_back(std::move(object));
    }
    return array;
}

// A failure to read or parse returns before the write and so leaves the file as it was. The log
// tells the two apart while the caller gets one text for both; a failed write hands on its own
// status.
Status appendEntry(PrivacyPolicy entry) {
    const std::string& path = locations().privacyPolicyFile;
    auto text = readWholeFile(path);
    if (!text) {
        addLogInfo(kReadFailed, kLogError);
        return fail(kAppendFailed);
    }
    auto entries = parsePrivacyPolicies(*text);
    if (!entries) {
        addLogInfo(kParseFailed, kLogError);
        return fail(kAppendFailed);
    }
    entries->push_back(std::move(entry));
    // Compact, whereas a new file is written indented, so the first append also changes the layout
    // of the entries already there.
    return writeFileAtomic(path, json::compact(toJson(*entries)), kRecordMode);
}

}  // namespace

// The choice between queueing and running is made under the lock, so no action can be queued after
// open() has emptied the queue. The action itself runs unlocked, on the caller's thread if the
// gate is open and otherwise on the thread that opens it.
void ConsentRecordGate::runWhenOpen(std::function<void()> action) {
    {
        std::lock_guard lock(mutex_);
        if (!open_) {
            waiting_.push_back(std::move(action));
            return;
        }
    }
    action();
}

void ConsentRecordGate::open() {
    std::vector<std::function<void()>> actions;
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        // Taking the queue out lets the actions run without the mutex, so one of them may call
        // runWhenOpen again and is served at once. They run in the order they were queued, and a
        // second open() finds none left to repeat.
        actions.swap(waiting_);
    }
    for (auto& action : actions) {
        action();
    }
}

void afterConsentRecordReady(std::function<void()> action) {
    consentRecordGate().runWhenOpen(std::move(action));
}

std::string privacyPolicyDate(std::chrono::system_clock::time_point when) {
    const UtcFields t = utcFields(when);
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02u %02d:%02d:%02d.%03d", t.year, t.month,
                  t.day, t.hour, t.minute, t.second, int(t.nanosecond / 1000000));
    return buffer;
}

Result<std::vector<PrivacyPolicy>> parsePrivacyPolicies(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    std::vector<PrivacyPolicy> entries;
    // A file that holds just "null" counts as an empty record, so the next append turns it into an
    // array of one entry.
    if (parsed->is_null()) {
        return entries;
    }
    if (!parsed->is_array()) {
        return fail("the consent record is not an array");
    }
    for (const auto& item : *parsed) {
        // One bad entry fails the whole parse instead of being skipped: appendEntry writes the
        // file anew from this list, so a skipped entry would be lost for good.
        if (auto status = json::expectObject(item, "consent entry"); !status) {
            return std::unexpected(status.error());
        }
        PrivacyPolicy entry;
        // These names must match those in toJson. A field added to the record needs both places,
        // or an append would drop it from the older entries.
        for (auto [name, field] :
             {std::pair{"status", &entry.Status},
              std::pair{"installerIdentifierId", &entry.InstallerIdentifierID},
              std::pair{"payload", &entry.Payload}, std::pair{"date", &entry.Date}}) {
            if (auto status = json::readString(item, name, *field); !status) {
                return std::unexpected(status.error());
            }
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Replaces whatever the file held with a single approved entry, so it is meant for a missing
// record only; privacyPolicyOperation tests for that before each call.
void createPrivacyPolicyJSONFile() {
    // Variables already set keep their values; a missing file only means no identifier yet.
    (void)getEnvFileLoad();
    const std::string identifier = platform::getEnv(kIdentifierVariable).value_or("");
    const std::vector<PrivacyPolicy> entries{
        makeEntry(kStatusApproved, identifier, kPayloadApproved)};
    (void)writeFileAtomic(locations().privacyPolicyFile, json::indented(toJson(entries)),
                          kRecordMode);
}

Status appendPrivacyPolicyAcceptance(const std::string& identifier) {
    return appendEntry(makeEntry(kStatusApproved, identifier, kPayloadApproved));
}

Status appendPrivacyPolicyDecline() {
    return appendEntry(makeEntry(kStatusDeclined, "", kPayloadDeclined));
}

void privacyPolicyOperation() {
    const Locations& where = locations();
    if (!pathExists(where.privacyPolicyFolder)) {
        (void)createFolder(where.privacyPolicyFolder);
        createPrivacyPolicyJSONFile();
    }
    // Also catches a folder standing where the file should be; such a file cannot be written,
    // and later appends then fail without touching it.
    if (!fileExists(where.privacyPolicyFile)) {
        createPrivacyPolicyJSONFile();
    }
    // Reached even when the folder or file could not be created, since those results are ignored;
    // queued actions would otherwise never run. An action must therefore not take the file's
    // existence for granted.
    consentRecordGate().open();
}

}  // namespace launcher
