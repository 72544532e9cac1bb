/*
 * Checks the request router without a socket: requests are built in memory, given to
 * answerWithoutBlocking, and the replies compared with literal statuses, bodies and headers. That
 * call gives either a finished reply or a handler still to be run; send() hides the difference by
 * running the handler, while tests about the split itself look into the variant. A few tests go
 * below the router, to path cleaning, route lookup, outcome tables and reply encoding. Tests that
 * need records create the ToolRecordsSandbox before the ToolRecords, so that the sandbox is there
 * first and is destroyed last.
 */
#include "api/router.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "api/request_common.h"
#include "api/routes.h"
#include "skip_on_windows.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// A reply flattened for comparison. The map finds a header by its exact spelling, so
// "Content-Type" and "content-type" would be two entries, and a streamed body is not carried over.
struct Sent {
    unsigned status;
    std::string body;
    std::map<std::string, std::string> headers;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// Takes the headers as an ordered list, not a map, so that a test can send the same name twice. No
// Host header is added: a request has one only when the test gives it.
http::Request makeRequest(const std::string& method, const std::string& target,
                          const Fields& fields) {
    http::Request request;
    request.method = method;
    request.target = target;
    request.version = 11;
    for (const auto& [name, value] : fields) {
        request.headers.push_back({name, value});
    }
    return request;
}

Sent toSent(const http::Response& response) {
    Sent result{response.status, response.body, {}};
    for (const auto& field : response.headers) {
        // Assignment keeps the last value of a repeated name, so a header sent twice looks here
        // like one sent once.
        result.headers[field.name] = field.value;
    }
    return result;
}

// The reply of the quick pass, or nullptr when it handed on the work that answers the request.
const http::Response* quickReply(const http::QuickAnswer& answer) {
    // The pointer goes into the variant itself, so callers keep the answer in a named local for as
    // long as they use the reply.
    return std::get_if<http::Response>(&answer);
}

// The reply as the server gives it: from the quick pass, or from the work it hands on.
Sent send(ToolRecords& records, const std::string& method, const std::string& target,
          const ApiPolicy& policy, std::map<std::string, std::string> headers = {},
          const std::string& body = {}) {
    // The headers come from a map here, so each name occurs once and in sorted order. Tests of
    // doubled headers call makeRequest with their own Fields instead.
    http::Request request = makeRequest(method, target, Fields(headers.begin(), headers.end()));
    request.body = body;
    // The same request object goes to the quick pass and then to the handler, so it is a local
    // that lives through both calls.
    http::QuickAnswer answer = answerWithoutBlocking(request, policy, records);
    if (const http::Response* reply = quickReply(answer)) {
        return toSent(*reply);
    }
    // With a finished reply ruled out above, the variant must hold the handler; std::get throws if
    // it does not. The handler runs on the calling thread, so its effects on the records are
    // complete when send() returns.
    return toSent(std::get<http::BlockingHandler>(answer)(request));
}

// A registration of a tool that is no longer installed: installed for the register step, then
// its record removed.
void registerUninstalled(ToolRecords& records, const ToolRecordsSandbox& sandbox,
                         const std::string& featureID, const std::string& port) {
    sandbox.installTool(featureID, "1");
    // A failed ASSERT leaves only this helper, not the test that called it. The helper returns
    // void because gtest's fatal assertions need that.
    ASSERT_TRUE(records.registerTool({"registerToolPort", featureID, port}));
    // Only the tool's own record goes, for example user/com.a.json for "com.a"; the registration
    // made above stays in the records.
    std::filesystem::remove(sandbox.path("user/" + featureID + ".json"));
}

const ApiPolicy kNoOrigins{"60000", ""};
const ApiPolicy kAnyOrigin{"60000", "*"};
const ApiPolicy kOneOrigin{"60000", "http://app.test"};

TEST(CleanPath, CollapsesSlashesAndResolvesDots) {
    // A final "/" survives only where the input itself ends in one: "/a/b/./" gives "/a/b/", but
    // "/a/b/." gives "/a/b". A ".." at the root is dropped instead of climbing higher, so "/../a"
    // gives "/a". Only "." and ".." are special: "..." and ".a" are ordinary names.
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b", "/a/b"},
        {"/a//b", "/a/b"},
        {"/a/./b", "/a/b"},
        {"/a/../b", "/b"},
        {"/../a", "/a"},
        {"/a/b/", "/a/b/"},
        {"/a/b/.", "/a/b"},
        {"/a/..", "/"},
        {"//", "/"},
        {"", "/"},
        {"/a/...", "/a/..."},
        // Unlike a plain slash-path clean, a request path is always rooted and keeps its final "/".
        {"a/b", "/a/b"},
        {"../a/", "/a/"},
        {"/a/b/./", "/a/b/"},
        {"a/../..", "/"},
        {"/", "/"},
        {"/.", "/"},
        {"/..", "/"},
        {"/a/", "/a/"},
        {"/a/b/..", "/a"},
        {"/.a/b./", "/.a/b./"},
        {"/a//", "/a/"},
    };
    for (const auto& [path, clean] : cases) {
        EXPECT_EQ(cleanPath(path), clean) << path;
        // The quick test agrees with the clean form on which paths are clean already.
        EXPECT_EQ(isCleanPath(path), cleanPath(path) == path) << path;
    }
}

// Asks findRoute directly, without records or policy. Besides the route it must tell two kinds of
// miss apart, because the router answers a known path with the wrong method with 405 and an
// unknown path with 404.
TEST(Routes, ARouteTakesItsMethodAndPathAndCapturesTheFeatureID) {
    struct Case {
        const char* method;
        const char* path;     // clean and decoded, as the router hands it on
        const char* pattern;  // nullptr: no route
        // True when the path fits a route of some method, even if not the one asked for: GET on
        // state/com.a finds no route but a known path, while port/a/b has one segment too many and
        // is unknown.
        bool pathKnown;
        // Empty where the pattern has no placeholder, and also where no route was found, even if
        // the path is known.
        const char* featureID;
    };
    const Case cases[] = {
        {"PUT", "/gearloft-service/register", "/gearloft-service/register", true, ""},
        {"DELETE", "/gearloft-service/register/com.a", "/gearloft-service/register/{featureid}",
         true, "com.a"},
        // The list of all tools is a path of its own for GET only; DELETE takes it as an ID.
        {"GET", "/gearloft-service/register/allTools", "/gearloft-service/register/allTools", true,
         ""},
        {"DELETE", "/gearloft-service/register/allTools", "/gearloft-service/register/{featureid}",
         true, "allTools"},
        {"GET", "/gearloft-service/workspace/a b+c", "/gearloft-service/workspace/{featureid}",
         true, "a b+c"},
        {"POST", "/gearloft-service/workspace", "/gearloft-service/workspace", true, ""},
        {"GET", "/gearloft-service/port/com.a", "/gearloft-service/port/{featureid}", true,
         "com.a"},
        {"POST", "/gearloft-service/state/com.a", "/gearloft-service/state/{featureid}", true,
         "com.a"},
        {"GET", "/gearloft-service/state/com.a/current",
         "/gearloft-service/state/{featureid}/current", true, "com.a"},
        {"GET", "/gearloft-service/state/current/history",
         "/gearloft-service/state/{featureid}/history", true, "current"},
        // A control character is captured as it is: the endpoint refuses it with its own reply.
        {"GET", "/gearloft-service/port/a\x01", "/gearloft-service/port/{featureid}", true,
         "a\x01"},
        {"GET", "/gearloft-service/state/com.a", nullptr, true, ""},
        {"PUT", "/gearloft-service/port/com.a", nullptr, true, ""},
        {"GET", "/gearloft-service/port/", nullptr, false, ""},
        {"GET", "/gearloft-service/port/a/b", nullptr, false, ""},
        {"GET", "/gearloft-service/state/com.a/current/", nullptr, false, ""},
        {"GET", "/gearloft-service/state/com.a/other", nullptr, false, ""},
        {"GET", "/gearloft-service", nullptr, false, ""},
    };
    for (const Case& c : cases) {
        const RouteMatch match = findRoute(c.method, c.path);
        // A std::string cannot be built from a null pointer, so "no route" is written as an empty
        // text on both sides and one comparison covers hits and misses.
        const std::string route = c.pattern == nullptr ? "" : c.pattern;
        EXPECT_EQ(match.route == nullptr ? "" : std::string(match.route->pattern), route)
            << c.method << " " << c.path;
        EXPECT_EQ(match.pathKnown, c.pathKnown) << c.method << " " << c.path;
        EXPECT_EQ(match.featureID, c.featureID) << c.method << " " << c.path;
    }
}

// An endpoint's table from outcomes to error replies: the first row that lists the outcome, or
// the first that takes any, answers; a row may name the requested feature ID after its text.
TEST(OutcomeReplies, TheFirstFittingRowAnswers) {
    // The order of the rows is what is tested. The row with std::nullopt takes any outcome that
    // got past the rows above it, so saveFailed is answered with 424 there and its own row with
    // 500 is not reached.
    constexpr OutcomeReply kTable[] = {
        kCatalogueFailedReply,
        {RecordsOutcome::notRegistered, 428, "not registered"},
        {RecordsOutcome::historyUnreadable, 404, "no state for ", true},
        {std::nullopt, 424, "anything else"},
        {RecordsOutcome::saveFailed, 500, "never reached"},
    };
    const struct {
        RecordsOutcome outcome;
        unsigned status;
        std::string body;
    } cases[] = {
        {RecordsOutcome::catalogueFailed, 428,
         R"({"response":"r","error message":"Getting data from Launcher is failed"})"},
        {RecordsOutcome::notRegistered, 428,
         R"({"response":"r","error message":"not registered"})"},
        {RecordsOutcome::historyUnreadable, 404,
         R"({"response":"r","error message":"no state for com.a"})"},
        {RecordsOutcome::saveFailed, 424, R"({"response":"r","error message":"anything else"})"},
    };
    for (const auto& c : cases) {
        ApiReply reply;
        // "r" ends up as the "response" field of the body. "com.a" is appended only for the row
        // whose last value is true, giving "no state for com.a"; "not registered" goes out without
        // it.
        sentOutcomeReply("r", kTable, c.outcome, reply, "com.a");
        EXPECT_EQ(reply.status, c.status) << c.body;
        // The error body ends in a newline, which the table leaves out to keep its rows readable.
        EXPECT_EQ(reply.body, c.body + "\n");
    }
    // An outcome no row takes leaves the reply as it was.
    ApiReply untouched;
    // The span ends after two rows, before the one that takes any outcome, so nothing fits
    // portTaken.
    sentOutcomeReply("r", std::span(kTable, 2), RecordsOutcome::portTaken, untouched);
    // 200 and an empty body are what a fresh ApiReply holds, so both checks together show that
    // nothing was written.
    EXPECT_EQ(untouched.status, 200u);
    EXPECT_EQ(untouched.body, "");
}

// Every body a handler writes is JSON and goes out so; a reply without one names no type.
TEST(ApiReplies, OnlyAReplyWithABodyNamesItsTypeAsJson) {
    // The smallest possible source: the size it reports is the length of the "[]\n" it appends. It
    // has no end of its own and appends again on each call, which is enough here because the test
    // only checks that the source is passed on.
    class Streamed : public http::BodySource {
      public:
        std::uint64_t size() const override { return 3; }
        Status readSome(std::string& out, std::size_t) override {
            out += "[]\n";
            return {};
        }
    };
    ApiReply nothing;
    ApiReply text;
    writeJsonText(text, 201, "[1]");
    ApiReply streamed;
    writeJsonSource(streamed, 200, std::make_shared<Streamed>());
    const struct {
        const char* name;
        // A reference member still gives access to a non-const reply although the array is const,
        // so the loop can move out of it. Each reply is therefore used up by its one case.
        ApiReply& reply;
        unsigned status;
        std::string body;
        bool json;
    } cases[] = {
        {"nothing", nothing, 200, "", false},
        {"text", text, 201, "[1]\n", true},
        {"streamed", streamed, 200, "", true},
    };
    for (const auto& c : cases) {
        // Read before the reply is moved from, because encodeReply may take the source out of it.
        const bool streams = c.reply.source != nullptr;
        const http::Response response =
            encodeReply(makeRequest("GET", "/", {}), std::move(c.reply));
        EXPECT_EQ(response.status, c.status) << c.name;
        // For the streamed case this is empty: the source travels beside the body and its text is
        // not copied into it.
        EXPECT_EQ(response.body, c.body) << c.name;
        EXPECT_EQ(response.source != nullptr, streams) << c.name;
        const Sent sent = toSent(response);
        EXPECT_EQ(sent.headers.contains("Content-Type"), c.json) << c.name;
        if (c.json) {
            EXPECT_EQ(sent.headers.at("Content-Type"), "application/json") << c.name;
        }
        // Counting all headers also catches one the test does not know by name: encoding adds
        // nothing but the type.
        EXPECT_EQ(sent.headers.size(), c.json ? 1u : 0u) << c.name;
    }
}

// Takes whole targets through decoding, cleaning, route lookup and endpoint. The requests carry no
// headers at all, so neither the Host nor the Origin check decides a result.
TEST(Router, RouteTableEdges) {
    ToolRecordsSandbox sandbox;
    // load() is not called, so the records start empty. That is why the list is "[]" and each
    // feature ID is unknown to the endpoints.
    ToolRecords records;
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        std::string body;
        std::string location;
    };
    // The path is decoded before it is cleaned and matched: "%2E%2E" becomes ".." and redirects to
    // "/gearloft-service", "a%2Fb" becomes two segments and fits no route, and "%zz" cannot be
    // decoded and gives 400. A redirect keeps the query. HEAD is not taken as GET, so it gets 405
    // on the list. DELETE on allTools reaches the endpoint, which looks for a tool of that name
    // and answers 428.
    const Case cases[] = {
        {"GET", "/gearloft-service/register/allTools", 200, "[]\n", ""},
        {"GET", "/gearloft-service/register/allTools?x=1", 200, "[]\n", ""},
        {"DELETE", "/gearloft-service/register/allTools", 428,
         "{\"response\":\"unregisterToolPort\",\"error message\":\"FAILED: Given Feature ID not "
         "yet "
         "registered\"}\n",
         ""},
        {"PUT", "/gearloft-service/register/allTools", 405, "", ""},
        {"HEAD", "/gearloft-service/register/allTools", 405, "", ""},
        {"PUT", "/gearloft-service/port/x", 405, "", ""},
        {"GET", "/gearloft-service/register/allTools/", 404, "404 page not found", ""},
        {"GET", "/gearloft-service/port/", 404, "404 page not found", ""},
        {"GET", "/gearloft-service/nothing", 404, "404 page not found", ""},
        {"GET", "/gearloft-service//port/x", 301, "", "/gearloft-service/port/x"},
        {"GET", "/gearloft-service/./port/x?a=b", 301, "", "/gearloft-service/port/x?a=b"},
        {"GET", "/gearloft-service/port/..", 301, "", "/gearloft-service"},
        {"GET", "/gearloft-service/port/%2E%2E", 301, "", "/gearloft-service"},
        {"GET", "/gearloft-service/port/a%2Fb", 404, "404 page not found", ""},
        {"GET", "/gearloft-service/port/%zz", 400, "400 Bad Request", ""},
        {"GET", "/gearloft-service/port/com.vtn.a%2Bb", 428,
         "{\"response\":\"requestPortForTool\",\"error message\":\"FAILED : Tool with given "
         "feature ID is not found.\"}\n",
         ""},
    };
    for (const Case& c : cases) {
        Sent sent = send(records, c.method, c.target, kNoOrigins);
        EXPECT_EQ(sent.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(sent.body, c.body) << c.method << " " << c.target;
        // Only the redirect rows name a location; for the others the header is not looked at.
        if (!c.location.empty()) {
            // operator[] gives an empty text for a missing header, so the check then fails with a
            // message instead of throwing. It needs sent to be non-const.
            EXPECT_EQ(sent.headers["Location"], c.location) << c.target;
        }
    }
}

// The ID is registered with a plain "+" and asked for as "%2B", so a 200 is possible only if the
// segment was decoded before the lookup. RouteTableEdges sends the same target with nothing
// registered and gets 428.
TEST(Router, PathSegmentIsSeenDecoded) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    // The tool is installed before it is registered, the same order as in registerUninstalled.
    sandbox.installTool("com.vtn.a+b", "1");
    ASSERT_TRUE(records.registerTool({"registerToolPort", "com.vtn.a+b", "5000"}));
    Sent sent = send(records, "GET", "/gearloft-service/port/com.vtn.a%2Bb", kNoOrigins);
    EXPECT_EQ(sent.status, 200u);
    EXPECT_EQ(sent.body,
              "{\"response\":\"requestPortForTool\",\"requestedForToolFeatureId\":\"com.vtn.a+b\","
              "\"portForToolFeatureId\":\"5000\"}\n");
    EXPECT_EQ(sent.headers["Content-Type"], "application/json");
}

TEST(Router, HostMustNameLoopbackAndTheServicePort) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1:60000", true},
        {"localhost:60000", true},
        {"LocalHost", true},
        {"[::1]:60000", true},
        {"127.0.0.1", true},
        {"127.0.0.1:60001", false},
        {"localhost:", false},
        {"evil.example", false},
        {"evil.example:60000", false},
        {"127.0.0.1.nip.io", false},
        {"", false},
        {"[::2]:60000", false},
    };
    for (const auto& [host, allowed] : cases) {
        // The list needs no registration to answer 200, so the status depends on the Host header
        // alone.
        const Sent sent = send(records, "GET", "/gearloft-service/register/allTools", kNoOrigins,
                               {{"Host", host}});
        if (allowed) {
            EXPECT_EQ(sent.status, 200u) << host;
        } else {
            EXPECT_EQ(sent.status, 403u) << host;
            EXPECT_EQ(sent.body,
                      "{\"response\":\"Error\",\"error message\":\"FAILED: Request host is not "
                      "allowed.\"}\n");
        }
    }
}

// A write whose Origin the policy does not allow must end in 403 with the records unchanged.
// "com.a" is registered beforehand so that a delete that got through would have something to
// remove.
TEST(Router, CrossSiteWritesAreRefusedBeforeAnyHandler) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    registerUninstalled(records, sandbox, "com.a", "5000");
    struct Case {
        const ApiPolicy* policy;
        const char* method;
        const char* target;
        std::map<std::string, std::string> headers;
        unsigned status;
    };
    const Case cases[] = {
        {&kNoOrigins,
         "DELETE",
         "/gearloft-service/register/com.a",
         {{"Origin", "http://evil.test"}},
         403},
        {&kOneOrigin,
         "DELETE",
         "/gearloft-service/register/com.a",
         {{"Origin", "http://evil.test"}},
         403},
        {&kOneOrigin, "PUT", "/gearloft-service/register", {{"Origin", "null"}}, 403},
        {&kOneOrigin, "POST", "/gearloft-service/state/com.a", {{"Origin", "http://app.tes"}}, 403},
        // Reads pass (the browser hides the reply); no or an empty Origin is no browser page.
        {&kNoOrigins,
         "GET",
         "/gearloft-service/state/com.a/current",
         {{"Origin", "http://evil.test"}},
         428},
        {&kNoOrigins, "DELETE", "/gearloft-service/register/com.b", {{"Origin", ""}}, 428},
        {&kNoOrigins, "DELETE", "/gearloft-service/register/com.b", {}, 428},
    };
    for (const Case& c : cases) {
        Sent sent = send(records, c.method, c.target, *c.policy, c.headers);
        EXPECT_EQ(sent.status, c.status) << c.method << " " << c.target;
        if (c.status == 403) {
            EXPECT_EQ(sent.body,
                      "{\"response\":\"Error\",\"error message\":\"FAILED: Request origin is not "
                      "allowed.\"}\n");
        }
    }
    // Two rows asked to delete "com.a"; the registration still being there shows that neither
    // reached the endpoint.
    EXPECT_EQ(records.registrations().size(), 1u);
}

// With two values, different readers could pick different ones, so a doubled header is refused
// whichever value comes first and even when both are equal.
TEST(Router, MoreThanOneHostOrOriginHeaderIsRefusedBeforeAnyHandler) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    registerUninstalled(records, sandbox, "com.a", "5000");
    const std::string originRefused =
        "{\"response\":\"Error\",\"error message\":\"FAILED: Request origin is not "
        "allowed.\"}\n";
    struct Case {
        const ApiPolicy* policy;
        const char* method;
        const char* target;
        // A list rather than the map used elsewhere, as a map could not hold the second header of
        // the same name.
        Fields fields;
        unsigned status;
        std::string body;
    };
    // A doubled Host gives a plain 400, a doubled Origin the 403 with the JSON error. The Origin
    // rule is stricter than the one for a single header: it holds under "*", for a GET and for a
    // preflight too.
    const Case cases[] = {
        {&kNoOrigins,
         "DELETE",
         "/gearloft-service/register/com.a",
         {{"Host", "127.0.0.1:60000"}, {"Host", "evil.example"}},
         400,
         "400 Bad Request"},
        {&kNoOrigins,
         "GET",
         "/gearloft-service/register/allTools",
         {{"Host", "127.0.0.1"}, {"Host", "127.0.0.1"}},
         400,
         "400 Bad Request"},
        // An empty Origin alone is no browser page; followed by a foreign one it is.
        {&kNoOrigins,
         "DELETE",
         "/gearloft-service/register/com.a",
         {{"Origin", ""}, {"Origin", "http://evil.test"}},
         403,
         originRefused},
        {&kOneOrigin,
         "DELETE",
         "/gearloft-service/register/com.a",
         {{"Origin", "http://app.test"}, {"Origin", "http://evil.test"}},
         403,
         originRefused},
        {&kAnyOrigin,
         "GET",
         "/gearloft-service/register/allTools",
         {{"Origin", "http://app.test"}, {"Origin", "http://app.test"}},
         403,
         originRefused},
        {&kAnyOrigin,
         "OPTIONS",
         "/gearloft-service/register/com.a",
         {{"Origin", "http://app.test"},
          {"Origin", "http://evil.test"},
          {"Access-Control-Request-Method", "DELETE"}},
         403,
         originRefused},
    };
    for (const Case& c : cases) {
        // Refused from the headers alone, before the body is read and without blocking.
        const http::QuickAnswer quick =
            answerWithoutBlocking(makeRequest(c.method, c.target, c.fields), *c.policy, records);
        // A null pointer would mean that the request was handed on to a handler. The test stops
        // here, since the next line follows the pointer.
        ASSERT_NE(quickReply(quick), nullptr) << c.method << " " << c.target;
        const Sent got = toSent(*quickReply(quick));
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(got.body, c.body) << c.method << " " << c.target;
        // Also under kAnyOrigin, where an accepted request would get "*" in this header.
        EXPECT_FALSE(got.headers.contains("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(records.registrations().size(), 1u);
}

// Fixes which requests are settled in the quick pass. Had a refusal or redirect moved into the
// handler, send() would still give the same reply, so only this direct look at the variant would
// notice.
TEST(Router, RequestsThatNeedNoEndpointAreAnsweredFromTheirHeaders) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    struct Case {
        const char* method;
        const char* target;
        Fields fields;
        std::optional<unsigned> status;  // std::nullopt: the endpoint must run
    };
    // The same POST to state/com.a appears twice: with a foreign Origin it is refused at once,
    // without one it is handed on. The handler is not run here, so the missing body does not
    // matter.
    const Case cases[] = {
        {"POST", "/gearloft-service/state/com.a", {{"Origin", "http://evil.test"}}, 403},
        {"PUT", "/gearloft-service/register", {{"Host", "evil.example"}}, 403},
        {"POST", "/gearloft-service/nowhere", {}, 404},
        {"PUT", "/gearloft-service/port/x", {}, 405},
        {"POST", "/gearloft-service//workspace", {}, 301},
        {"POST", "/gearloft-service/state/com.a", {}, std::nullopt},
        {"PUT", "/gearloft-service/register", {{"Origin", ""}}, std::nullopt},
    };
    for (const Case& c : cases) {
        const http::QuickAnswer quick =
            answerWithoutBlocking(makeRequest(c.method, c.target, c.fields), kOneOrigin, records);
        const http::Response* reply = quickReply(quick);
        // Must be fatal: if a reply came where the table has no status, the check below would read
        // an empty optional.
        ASSERT_EQ(reply != nullptr, c.status.has_value()) << c.method << " " << c.target;
        if (reply != nullptr) {
            EXPECT_EQ(reply->status, *c.status) << c.method << " " << c.target;
        }
    }
}

// Requests the server refuses before any endpoint sees them get the error body too.
TEST(Router, RefusalsAreJsonErrors) {
    // These refusals are JSON even for 400, unlike the plain "400 Bad Request" the router gives
    // for a target it cannot decode or a doubled Host.
    const std::pair<unsigned, std::string> cases[] = {
        {503, "FAILED: The service is receiving too much data at once. Try again later."},
        {413, "FAILED: The request body is too large."},
        {431, "FAILED: The request line or headers are too large."},
        {400, "FAILED: The request could not be read."},
    };
    for (const auto& [status, message] : cases) {
        // answerRefusal gets neither policy nor records, only the request and the status. Although
        // the target belongs to an endpoint, the "response" field says "Error" and not the
        // endpoint's own name.
        Sent got =
            toSent(answerRefusal(makeRequest("POST", "/gearloft-service/state/x", {}), status));
        EXPECT_EQ(got.status, status);
        EXPECT_EQ(got.headers["Content-Type"], "application/json");
        EXPECT_EQ(got.body, "{\"response\":\"Error\",\"error message\":\"" + message + "\"}\n");
    }
}

// The target used below has no route, yet no case ends in 404: a preflight is answered from its
// headers before any route is looked up.
TEST(Router, CorsPreflights) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    struct Case {
        const ApiPolicy* policy;
        std::map<std::string, std::string> headers;
        unsigned status;
        // The complete set: an empty map means that none of these headers may be sent.
        std::map<std::string, std::string> cors;  // the Access-Control-Allow-* headers expected
    };
    const std::string o = "http://app.test";
    // An origin that is not allowed still gets 200, but without the headers a browser needs to go
    // on. For an allowed one, a missing method gives 400, an unknown one 405 (methods are
    // case-sensitive, so "put" is unknown) and a header that is not allowed 403. Requested header
    // names are trimmed, compared without case and sent back in their usual spelling. In the last
    // row the empty item is skipped, and "accept" and GET are accepted but not listed in the
    // reply.
    const Case cases[] = {
        {&kNoOrigins, {{"Origin", o}, {"Access-Control-Request-Method", "PUT"}}, 200, {}},
        {&kOneOrigin,
         {{"Origin", "http://other.test"}, {"Access-Control-Request-Method", "PUT"}},
         200,
         {}},
        {&kAnyOrigin, {{"Origin", o}}, 400, {}},
        {&kAnyOrigin, {{"Origin", o}, {"Access-Control-Request-Method", "PATCH"}}, 405, {}},
        {&kAnyOrigin, {{"Origin", o}, {"Access-Control-Request-Method", "put"}}, 405, {}},
        {&kAnyOrigin,
         {{"Origin", o},
          {"Access-Control-Request-Method", "DELETE"},
          {"Access-Control-Request-Headers", "content-TYPE, X-Secret"}},
         403,
         {}},
        {&kAnyOrigin,
         {{"Origin", o},
          {"Access-Control-Request-Method", "DELETE"},
          {"Access-Control-Request-Headers", " content-type "}},
         200,
         {{"Access-Control-Allow-Headers", "Content-Type"},
          {"Access-Control-Allow-Methods", "DELETE"},
          {"Access-Control-Allow-Origin", "*"}}},
        {&kOneOrigin,
         {{"Origin", o},
          {"Access-Control-Request-Method", "GET"},
          {"Access-Control-Request-Headers", "accept,,x-requested-with,content-length"}},
         200,
         {{"Access-Control-Allow-Headers", "X-Requested-With,Content-Length"},
          {"Access-Control-Allow-Origin", o}}},
    };
    for (const Case& c : cases) {
        Sent sent = send(records, "OPTIONS", "/gearloft-service/anything", *c.policy, c.headers);
        EXPECT_EQ(sent.status, c.status);
        EXPECT_EQ(sent.body, "");
        // Other headers are left out, then the whole maps are compared, so an unexpected
        // Access-Control header fails the test just as a missing one does.
        std::map<std::string, std::string> cors;
        for (const auto& [name, value] : sent.headers) {
            if (name.starts_with("Access-Control-")) {
                cors[name] = value;
            }
        }
        EXPECT_EQ(cors, c.cors);
    }
}

TEST(Router, AllowedOriginGetsTheAllowOriginHeaderOnEveryReply) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    // With "*" the reply says "*" and does not repeat the caller's origin; with one allowed origin
    // it names that origin. One that differs only in its port gets no header.
    const struct {
        const ApiPolicy* policy;
        const char* origin;
        const char* expected;  // nullptr: no header
    } cases[] = {
        {&kAnyOrigin, "http://app.test", "*"},
        {&kOneOrigin, "http://app.test", "http://app.test"},
        {&kOneOrigin, "http://app.test:1", nullptr},
        {&kNoOrigins, "http://app.test", nullptr},
    };
    for (const auto& c : cases) {
        // Answered in the quick pass, by the work it hands on, and by no endpoint.
        for (const char* target :
             {"/gearloft-service/register/allTools", "/gearloft-service/port/x", "/nowhere"}) {
            // The three targets end in different statuses, which are not checked here: only the
            // header matters, and it must not depend on how the request ended.
            Sent sent = send(records, "GET", target, *c.policy, {{"Origin", c.origin}});
            if (c.expected == nullptr) {
                EXPECT_FALSE(sent.headers.contains("Access-Control-Allow-Origin")) << target;
            } else {
                EXPECT_EQ(sent.headers["Access-Control-Allow-Origin"], c.expected) << target;
            }
        }
    }
}

// The list of all registrations is answered on the I/O thread, which must never wait, also
// while an operation holds the records: it is the list as the last change published it. The
// operation here is the start-up load, held up at its read of the registrations file.
TEST(Router, AllToolsListIsAnsweredWithoutWaitingWhileTheRecordsAreBusy) {
    SKIP_ON_WINDOWS(
        "holds the start-up load at a read with a named pipe in the registrations file's place");
    ToolRecordsSandbox sandbox;
    const std::string file = sandbox.path("resources/registeredToolInfo.json");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the load starts. Its text is not what gets loaded: the reader below ignores the path and
    // supplies its own.
    std::ofstream(file, std::ios::binary) << "[]";
    // The two promises set the order of the threads: the load reports through the first that it
    // has reached its read, and then waits on the second for the text. They are declared before
    // the records and the thread, which refer to them.
    std::promise<void> reading;
    std::promise<std::string> content;
    // May run only once: setting the first promise, or taking the second one's future, a second
    // time would throw.
    ToolRecords records([&](const std::string&) -> Result<std::string> {
        reading.set_value();
        return content.get_future().get();
    });
    const http::Request allTools = makeRequest("GET", "/gearloft-service/register/allTools", {});
    std::thread load([&records] { records.load(); });
    {
        // The load reads while it holds the records.
        reading.get_future().wait();
        // The load cannot go on until the text is set further down, so if this call waited for the
        // records, the test would hang here instead of failing.
        const http::QuickAnswer during = answerWithoutBlocking(allTools, kNoOrigins, records);
        ASSERT_NE(quickReply(during), nullptr);
        EXPECT_EQ(quickReply(during)->status, 200u);
        // The list as it was before the load: the registration about to be read is not visible
        // yet.
        EXPECT_EQ(quickReply(during)->body, "[]\n");
        // Lets the reader return, with one registration for the load to take in.
        content.set_value(
            R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"1"}])");
    }
    // After the join the load is complete, so the loaded list must now be the published one.
    load.join();
    const std::string listed =
        "[{\"request\":\"registerToolPort\",\"requestingToolFeatureID\":\"com.a\",\"port\":\"1\"}]"
        "\n";
    // Asked both ways after the load: through send(), and directly below to make sure that the
    // answer still comes from the quick pass.
    EXPECT_EQ(send(records, "GET", "/gearloft-service/register/allTools", kNoOrigins).body, listed);
    const http::QuickAnswer quick = answerWithoutBlocking(allTools, kNoOrigins, records);
    ASSERT_NE(quickReply(quick), nullptr);
    EXPECT_EQ(quickReply(quick)->body, listed);
}

}  // namespace
}  // namespace launcher
