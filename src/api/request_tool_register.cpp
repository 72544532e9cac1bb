/*
 * Registers a tool's port and serves the list of registered tools. A registration is decoded from
 * JSON into a record, its feature ID and request name are checked, and registerToolUpdatePUT then
 * checks the port text and hands the three texts to the records. Each check that fails ends the
 * request before the records are touched. The list takes another path: it is copied from text the
 * records already hold encoded, so no JSON is built for it.
 */
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>

#include "api/handlers.h"

namespace launcher {

namespace {

constexpr std::string_view kRegisterRequest = "registerToolPort";
constexpr std::string_view kErrorResponse = "Error";
constexpr std::string_view kUnreadableBody = "FAILED: Unable to read data from request.";
constexpr std::string_view kInvalidRequest = "FAILED: Invalid Request sent";
constexpr std::string_view kDataMissing = "FAILED: JSON data missing.";
constexpr std::string_view kInvalidPort = "FAILED: Invalid Port number.";
constexpr OutcomeReply kRegisterFailures[] = {
    kCatalogueFailedReply,
    kRequestingNotInstalledReply,
    {RecordsOutcome::portTaken, 412,
     "FAILED: Port is already registered with another tool or application"},
};
constexpr std::string_view kSuccessful = "SUCCESSFUL";

// Decodes the body as a registration whose port is text; a port sent as a whole number within
// the signed 64-bit range is taken as its decimal text.
Result<ToolRequestRegister> decodeRegisterBody(std::string_view body) {
    auto parsed = decodeRequestBody(body);
    if (!parsed) {
        return std::unexpected(parsed.error());
    }
    const json::Parsed& value = *parsed;
    ToolRequestRegister record;
    // The braced list is evaluated in full, left to right, before the loop starts, so each field
    // is read even when an earlier one failed. The loop then returns the first failure in that
    // order.
    for (Status ok :
         {json::expectObject(value, "ToolRequestRegister"),
          json::readString(value, "request", record.Request),
          json::readString(value, "requestingToolFeatureID", record.RequestingToolFeatureID)}) {
        if (!ok) {
            return std::unexpected(ok.error());
        }
    }
    const json::Parsed* port = json::findMember(value, "port");
    // A missing or null port is no decoding error here: Port stays unset, and
    // registerToolUpdatePUT answers an empty one with kDataMissing.
    if (port == nullptr || port->is_null()) {
        return record;
    }
    if (port->is_string()) {
        record.Port = port->get<std::string>();
        return record;
    }
    if (port->is_number_integer()) {
        // is_number_integer also holds for unsigned values, and the cast to int64_t below cannot
        // represent those above 9223372036854775807. They are refused first, as
        // 9223372036854775808 would otherwise turn into a negative number.
        if (port->is_number_unsigned() &&
            port->get<std::uint64_t>() >
                static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return fail("json: cannot unmarshal number into field \"port\" of type int64");
        }
        // A negative number passes this step as text: -1 becomes "-1", which isValidPortText
        // refuses later.
        record.Port = std::to_string(port->get<std::int64_t>());
        return record;
    }
    // Fractions end up here too, since 8080.5 is a number but not an integer one.
    return fail("json: cannot unmarshal " + std::string(port->type_name()) +
                " into field \"port\" of type int64");
}

// An optional sign and decimal digits with a value from 0 to the largest signed 64-bit number.
bool isValidPortText(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return false;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        value = value * 10 + static_cast<unsigned>(c - '0');
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return false;
        }
    }
    // A minus sign is accepted for zero only: "-0" passes and "-5" does not. The text is just
    // judged, not rewritten, so "+8080" goes on to the records with its sign.
    return !negative || value == 0;
}

}  // namespace

void RequestToolRegister(ToolRecords& records, ApiRequest& request, ApiReply& reply) {
    // The body arrives whole before the handler runs; a body that could not be read ends the
    // connection earlier, so kUnreadableBody has no path here on this server.
    (void)kUnreadableBody;
    auto decoded = decodeRegisterBody(request.body);
    if (!decoded || !isFeatureIDText(decoded->RequestingToolFeatureID)) {
        sentErrorResponse(kErrorResponse, kInvalidRequest, 422, reply);
        return;
    }
    // Any other request name, an empty one included, leaves the reply untouched.
    if (decoded->Request != kRegisterRequest) {
        return;
    }
    registerToolUpdatePUT(records, reply, decoded->Request, decoded->RequestingToolFeatureID,
                          decoded->Port);
}

Status registerToolUpdatePUT(ToolRecords& records, ApiReply& reply, const std::string& requestName,
                             const std::string& featureID, const std::string& port) {
    // Tested before the port's form, because isValidPortText also refuses an empty text and would
    // report kInvalidPort instead of kDataMissing.
    if (port.empty() || featureID.empty()) {
        return sentErrorResponse(kRegisterRequest, kDataMissing, 422, reply);
    }
    if (!isValidPortText(port)) {
        return sentErrorResponse(kRegisterRequest, kInvalidPort, 422, reply);
    }
    if (const auto registered = records.registerTool({requestName, featureID, port}); !registered) {
        // The refusal is told to the client through the reply alone; the returned Status does not
        // report it.
        sentOutcomeReply(kRegisterRequest, kRegisterFailures, registered.error(), reply);
        return {};
    }
    json::Value body = json::Value::object();
    body["response"] = kRegisterRequest;
    body["message"] = kSuccessful;
    writeJsonReply(reply, 200, body);
    return {};
}

void GetAllTools(ToolRecords& records, ApiRequest& /*request*/, ApiReply& reply) {
    // The bytes writeJsonReply would write for the list, from its published encoding.
    const std::shared_ptr<const std::string> list = records.encodedRegistrations();
    std::string text;
    // The published list is shared and const, so the reply needs a copy of its own to move from.
    // The spare byte lets one more character be appended without a new allocation.
    text.reserve(list->size() + 1);
    text.append(*list);
    writeJsonText(reply, 200, std::move(text));
}

}  // namespace launcher
