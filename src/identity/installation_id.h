// The installation identifier VTN_GEARLOFT_UUID: a version-3 UUID kept in the user environment
// (setx), in the process environment and in the local .env file. Every start makes sure it is
// there; "-createuuid" replaces it and records an approval, "-cleanuuid" empties it and records
// a refusal (both act through the consent record once its start-up step has finished).
// Blocking (setx, file writes); start-up runs it once, not concurrently with itself.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace launcher {

inline constexpr std::string_view kUuidVariable = "VTN_GEARLOFT_UUID";

// The identifier step of start-up. Blocking. main runs it directly on the first start (no
// resources folder yet) and as a counted task otherwise; its consent append waits for the
// consent step of main either way (afterConsentRecordReady), so it never blocks main.
void uuidOperation(const std::vector<std::string>& arguments);

// The start-up check and the two commands, as the raw arguments (program path first) ask.
// Blocking.
void setUUIDInEnviron(const std::vector<std::string>& arguments);

// Makes a new identifier, stores it in the user and process environment, and returns
// (VTN_GEARLOFT_UUID, identifier). Fails only when no identifier can be computed.
Result<std::pair<std::string, std::string>> generateNewUUID();

// Empties the identifier in the user and process environment.
void clearUUID();

// Stores the value as VTN_GEARLOFT_UUID for the user (setx). Blocking.
Status executeCmdCommand(const std::string& value);

// The name hashed into a new identifier: the account name (or "admin" when empty) followed by
// the UTC time as "YYYYMMDDhhmmss.ffffff".
std::string uuidName(std::string_view accountName, std::chrono::system_clock::time_point when);

// The RFC 4122 version-3 UUID of the name in the DNS namespace, canonical lower-case form.
Result<std::string> dnsNameUuidV3(std::string_view name);

}  // namespace launcher
