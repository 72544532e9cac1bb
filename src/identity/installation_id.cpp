/*
 * Derives a version-3 UUID from the account name and the current UTC time and keeps it in the user
 * environment, the process environment and the local .env file. setUUIDInEnviron drives the rest:
 * it loads the .env file first, then creates, clears or checks the identifier as the arguments
 * ask. Creating and clearing also hand a consent append to afterConsentRecordReady, so the append
 * runs only after the start-up consent step. A failed store in the user environment is printed and
 * does not stop the remaining steps.
 */
#include "identity/installation_id.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <span>

#include "base/command_line.h"
#include "base/text.h"
#include "base/utc_time.h"
#include "identity/consent_record.h"
#include "platform/crypto.h"
#include "platform/output.h"
#include "platform/process.h"
#include "platform/user_env.h"
#include "storage/dotenv.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr const char* kCreateOption = "-createuuid";
constexpr const char* kCleanOption = "-cleanuuid";
constexpr const char* kDefaultAccount = "admin";

constexpr const char* kCreated = "Create new UUID and set to system env successfully.";
constexpr const char* kCleared = "Clear UUID from system env completed.";
constexpr const char* kConsentUpdateFailed = "Update Privacy Policy JSON file failed.";
constexpr const char* kFound = "UUID found from system env: ";
constexpr const char* kNotFound = "UUID not found in system environment variable.";
constexpr const char* kGenerated = "Generate new UUID and set to system env successfully.";
constexpr const char* kWrittenToFile = "Write to local .env file with new UUID completed.";
constexpr const char* kValueSet = "UUID value set: ";
constexpr const char* kSetxFailed = "Set environment variable failed.";

// The DNS namespace of RFC 4122, 6ba7b810-9dad-11d1-80b4-00c04fd430c8.
constexpr std::array<std::uint8_t, 16> kDnsNamespace = {
    0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1, 0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};

std::string variableName() {
    return std::string(kUuidVariable);
}

}  // namespace

std::string uuidName(std::string_view accountName, std::chrono::system_clock::time_point when) {
    const UtcFields t = utcFields(when);
    char buffer[64];
    // The division cuts nanoseconds down to whole microseconds without rounding: an empty account
    // name at 2024-03-05 07:08:09.123456789 gives "admin20240305070809.123456".
    std::snprintf(buffer, sizeof buffer, "%04d%02u%02u%02d%02d%02d.%06lld", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, static_cast<long long>(t.nanosecond / 1000));
    std::string name(accountName.empty() ? std::string_view(kDefaultAccount) : accountName);
    return name + buffer;
}

Result<std::string> dnsNameUuidV3(std::string_view name) {
    std::string data(kDnsNamespace.begin(), kDnsNamespace.end());
    // The hash input is the 16 raw namespace bytes followed directly by the name; another order or
    // the namespace in text form would give a different UUID.
    data.append(name);
    auto digest = platform::md5(data);
    if (!digest) {
        return std::unexpected(digest.error());
    }
    auto bytes = *digest;
    // Each mask keeps the hash bits that the fixed field leaves free: a byte 6 of 0xab becomes
    // 0x3b, a byte 8 of 0xff becomes 0xbf.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x30);  // version 3
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    const std::span<const std::uint8_t> all(bytes);
    // Groups of 4, 2, 2, 2 and 6 bytes give the usual 8-4-4-4-12 hex digits.
    return toHex(all.first(4)) + '-' + toHex(all.subspan(4, 2)) + '-' + toHex(all.subspan(6, 2)) +
           '-' + toHex(all.subspan(8, 2)) + '-' + toHex(all.subspan(10));
}

Status executeCmdCommand(const std::string& value) {
    return platform::setUserEnvironmentVariable(variableName(), value);
}

Result<std::pair<std::string, std::string>> generateNewUUID() {
    auto identifier =
        dnsNameUuidV3(uuidName(platform::accountName(), std::chrono::system_clock::now()));
    if (!identifier) {
        printLine(identifier.error().text);
        return std::unexpected(identifier.error());
    }
    // A failed store is printed but not returned: the caller still receives the identifier, while
    // the process environment keeps its former value.
    if (!executeCmdCommand(*identifier)) {
        printLine(kSetxFailed);
    } else {
        platform::setEnv(kUuidVariable, *identifier);
    }
    return std::pair{variableName(), *identifier};
}

void clearUUID() {
    if (!executeCmdCommand("")) {
        printLine(kSetxFailed);
        return;
    }
    // Reached only after the user environment was emptied, so a failure above leaves the process
    // value as it was.
    platform::setEnv(kUuidVariable, "");
}

void setUUIDInEnviron(const std::vector<std::string>& arguments) {
    // Loaded before anything is looked up; the outcome is kept because it later decides whether a
    // missing identifier is generated or left missing.
    const bool loadFailed = !getEnvFileLoad();

    // Tested before the clean option, so creation wins when both are given.
    if (hasRawOption(arguments, kCreateOption)) {
        auto made = generateNewUUID();
        if (!made) {
            return;
        }
        const std::string identifier = made->second;
        writeToLocalEnvFile(variableName(), identifier);
        addLogInfo(kCreated, kLogInfo);
        // The action may run after this function has returned, so it holds its own copy of the
        // identifier.
        afterConsentRecordReady([identifier] {
            if (!appendPrivacyPolicyAcceptance(identifier)) {
                addLogInfo(kConsentUpdateFailed, kLogError);
            }
        });
        return;
    }

    if (hasRawOption(arguments, kCleanOption)) {
        clearUUID();
        // The entry is written empty: a later start that loads the file and finds no identifier
        // then generates none.
        writeToLocalEnvFile(variableName(), "");
        addLogInfo(kCleared, kLogInfo);
        afterConsentRecordReady([] {
            if (!appendPrivacyPolicyDecline()) {
                addLogInfo(kConsentUpdateFailed, kLogError);
            }
        });
        return;
    }

    // An unset variable and an empty one are treated alike, as not found.
    const std::string identifier = platform::getEnv(kUuidVariable).value_or("");
    if (!identifier.empty()) {
        addLogInfo(std::string(kFound) + identifier, kLogInfo);
        writeToLocalEnvFile(variableName(), identifier);
        return;
    }
    addLogInfo(kNotFound, kLogInfo);
    // Only a failed load of the .env file leads to a new identifier here, and this path appends
    // nothing to the consent record.
    if (loadFailed) {
        auto made = generateNewUUID();
        if (!made) {
            return;
        }
        addLogInfo(kGenerated, kLogInfo);
        writeToLocalEnvFile(variableName(), made->second);
        addLogInfo(kWrittenToFile, kLogInfo);
        return;
    }
    // The state after "-cleanuuid": the installation stays without identifier.
    printLine(std::string(kValueSet) + identifier);
}

void uuidOperation(const std::vector<std::string>& arguments) {
    setUUIDInEnviron(arguments);
}

}  // namespace launcher
