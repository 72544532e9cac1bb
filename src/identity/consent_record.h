// The usage-data consent record PrivacyPolicy.json: a JSON array of decisions, oldest first.
// Created (indented) at start-up when missing; every append rewrites it compactly and replaces
// it atomically. A file that does not parse is never repaired.
// Blocking (file reads and writes); thread-safe: the record's writers run one after another
// (afterConsentRecordReady).
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace launcher {

// One decision as written in the record, members in this order.
struct PrivacyPolicy {
    std::string Status;                 // "status": "Approved" or "Declined"
    std::string InstallerIdentifierID;  // "installerIdentifierId"
    std::string Payload;                // "payload"
    std::string Date;                   // "date", UTC
};

// Makes sure the consent record exists, then lets the deferred consent appends run (see
// afterConsentRecordReady). Runs synchronously in main.
void privacyPolicyOperation();

// Writes a new record with one approved entry for the identifier in the environment (after
// loading the local .env file). A failure to write is not reported.
void createPrivacyPolicyJSONFile();

// Append one entry; "status: error" when the record cannot be read or parsed, else the error
// of writing. Log their own read failures.
Status appendPrivacyPolicyAcceptance(const std::string& identifier);
Status appendPrivacyPolicyDecline();

// Runs the action once the start-up consent step has finished, so that the record exists and
// its writers never overlap: at once when the step is done, otherwise at the end of
// privacyPolicyOperation on main's thread. Thread-safe.
void afterConsentRecordReady(std::function<void()> action);

// The gate behind afterConsentRecordReady, one per process. Thread-safe.
class ConsentRecordGate {
  public:
    // Runs the action now when open, else keeps it for open().
    void runWhenOpen(std::function<void()> action);
    // Opens the gate and runs the kept actions, in the order given, on the calling thread.
    void open();

  private:
    std::mutex mutex_;
    bool open_ = false;
    std::vector<std::function<void()>> waiting_;
};

// Entry date: UTC "YYYY-MM-DD HH:MM:SS.mmm".
std::string privacyPolicyDate(std::chrono::system_clock::time_point when);

// Record content from its text: an array of entries (null reads as none); member names match
// regardless of letter case; anything else fails.
Result<std::vector<PrivacyPolicy>> parsePrivacyPolicies(std::string_view text);

}  // namespace launcher
