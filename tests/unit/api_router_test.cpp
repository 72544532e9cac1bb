/*
 * Sends in-memory requests through the router and compares the replies with literal statuses,
 * bodies and headers. answerRequest gives the whole reply in one call and is what send() uses;
 * answerWithoutBlocking gives an optional, which is empty when the endpoint has to run. Tests
 * about that split call the second directly, the others go through send(). Path cleaning is tested
 * on its own, without records. Where records are needed, the sandbox is created before them and so
 * outlives them.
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
#include <vector>

#include "skip_on_windows.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// Keeps just what the tests compare. Header names are looked up by exact spelling, so a test has
// to write them as the router does.
struct Sent {
    unsigned status;
    std::string body;
    std::map<std::string, std::string> headers;
};

using Fields = std::vector<std::pair<std::string, std::string>>;

// The list keeps order and repeated names, which the tests of doubled headers rely on. Nothing is
// added to it, so a request without fields has no Host either.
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
        // Of several headers with one name only the last value remains.
        result.headers[field.name] = field.value;
    }
    return result;
}

Sent send(ToolRecords& records, const std::string& method, const std::string& target,
          const ApiPolicy& policy, std::map<std::string, std::string> headers = {},
          const std::string& body = {}) {
    // Built from a map, so no name can occur twice in a request sent this way.
    http::Request request = makeRequest(method, target, Fields(headers.begin(), headers.end()));
    request.body = body;
    // The reply is complete when this returns, whether or not an endpoint had to run, and so are
    // the request's effects on the records.
    return toSent(answerRequest(request, policy, records));
}

// A registration of a tool that is no longer installed: installed for the register step, then
// its record removed.
void registerUninstalled(ToolRecords& records, const ToolRecordsSandbox& sandbox,
                         const std::string& featureID, const std::string& port) {
    sandbox.installTool(featureID, "1");
    // A failure here ends the helper but not the calling test, as gtest's fatal assertions return
    // only from the function they stand in.
    ASSERT_EQ(records.registerTool({"registerToolPort", featureID, port}), RecordsOutcome::done);
    // Takes away the tool's record, such as user/com.a.json, and leaves the registration in place.
    std::filesystem::remove(sandbox.path("user/" + featureID + ".json"));
}

const ApiPolicy kNoOrigins{"60000", ""};
const ApiPolicy kAnyOrigin{"60000", "*"};
const ApiPolicy kOneOrigin{"60000", "http://app.test"};

TEST(CleanPath, CollapsesSlashesAndResolvesDots) {
    // Shows where the final "/" comes from: "/a/b/./" ends in one and keeps it, "/a/b/." does not
    // and becomes "/a/b". Going up stops at the root, so "a/../.." gives "/". Names that merely
    // contain dots, such as "..." or "b.", are left alone.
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

// Covers the borders between the router's own answers and those of the endpoints. No headers are
// sent, so the Host and Origin rules have no part in the results.
TEST(Router, RouteTableEdges) {
    ToolRecordsSandbox sandbox;
    // Not loaded from anywhere, so the list is empty and the endpoints know no tool.
    ToolRecords records;
    struct Case {
        const char* method;
        const char* target;
        unsigned status;
        std::string body;
        std::string location;
    };
    // 405 means that the path is known but not for this method, 404 that no route fits the path at
    // all; a final "/" is enough to make it a different path. Cleaning follows decoding, so
    // "%2E%2E" redirects just like "..", and an encoded slash splits the segment and leads to 404.
    // Undecodable text such as "%zz" gives 400. The 428 replies come from endpoints that were
    // reached but did not find the tool.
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
        // An empty location marks a row that is no redirect, and the header is then not compared.
        if (!c.location.empty()) {
            EXPECT_EQ(sent.headers["Location"], c.location) << c.target;
        }
    }
}

// Registers the ID with a "+" and asks for it as "%2B": the lookup succeeds only with the decoded
// segment, and the reply repeats the decoded form.
TEST(Router, PathSegmentIsSeenDecoded) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    // Installed first and registered second, as in registerUninstalled.
    sandbox.installTool("com.vtn.a+b", "1");
    ASSERT_EQ(records.registerTool({"registerToolPort", "com.vtn.a+b", "5000"}),
              RecordsOutcome::done);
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
        // This target answers 200 even with empty records, so any other status comes from the Host
        // check.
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

// The registration made first serves as the witness: it must survive the refused deletes.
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
    // Still one entry, so neither delete of "com.a" took effect.
    EXPECT_EQ(records.registrations().size(), 1u);
}

// A second Host or Origin is refused by its mere presence, so that no decision rests on which of
// the two values is read.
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
        // Needs the list type, since a map would merge the two headers before the router saw them.
        Fields fields;
        unsigned status;
        std::string body;
    };
    // The two headers fail differently: Host with a plain 400, Origin with the JSON error and 403.
    // Equal values do not help, and neither does "*" or a GET, which with one foreign Origin would
    // pass.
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
        const std::optional<http::Response> quick =
            answerWithoutBlocking(makeRequest(c.method, c.target, c.fields), *c.policy, records);
        // An empty optional would mean that the endpoint has to run, which a refused request must
        // not reach. The test ends here in that case, before the value is used.
        ASSERT_TRUE(quick.has_value()) << c.method << " " << c.target;
        const Sent got = toSent(*quick);
        EXPECT_EQ(got.status, c.status) << c.method << " " << c.target;
        EXPECT_EQ(got.body, c.body) << c.method << " " << c.target;
        // Holds under kAnyOrigin as well, so a refusal is not opened to the page that asked.
        EXPECT_FALSE(got.headers.contains("Access-Control-Allow-Origin"));
    }
    EXPECT_EQ(records.registrations().size(), 1u);
}

// Looks at the optional itself, because the reply from send() does not tell whether the request
// was settled early or by the endpoint.
TEST(Router, RequestsThatNeedNoEndpointAreAnsweredFromTheirHeaders) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    struct Case {
        const char* method;
        const char* target;
        Fields fields;
        std::optional<unsigned> status;  // std::nullopt: the endpoint must run
    };
    // The two rows without a status have a known route and no foreign origin, so nothing in their
    // headers can decide them. The endpoint does not run in this test; only the empty optional is
    // checked.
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
        const std::optional<http::Response> quick =
            answerWithoutBlocking(makeRequest(c.method, c.target, c.fields), kOneOrigin, records);
        // Fatal, because the status is read below without a further test, and that needs both
        // sides to agree that there is one.
        ASSERT_EQ(quick.has_value(), c.status.has_value()) << c.method << " " << c.target;
        if (quick) {
            EXPECT_EQ(quick->status, *c.status) << c.method << " " << c.target;
        }
    }
}

// Requests the server refuses before any endpoint sees them get the error body too.
TEST(Router, RefusalsAreJsonErrors) {
    // Each status has its own fixed message. The 400 here is JSON, while the one for an
    // undecodable target in RouteTableEdges is plain text.
    const std::pair<unsigned, std::string> cases[] = {
        {503, "FAILED: The service is receiving too much data at once. Try again later."},
        {413, "FAILED: The request body is too large."},
        {431, "FAILED: The request line or headers are too large."},
        {400, "FAILED: The request could not be read."},
    };
    for (const auto& [status, message] : cases) {
        // Needs no policy and no records. The body names "Error" as its response even though the
        // target is that of an endpoint.
        Sent got =
            toSent(answerRefusal(makeRequest("POST", "/gearloft-service/state/x", {}), status));
        EXPECT_EQ(got.status, status);
        EXPECT_EQ(got.headers["Content-Type"], "application/json");
        EXPECT_EQ(got.body, "{\"response\":\"Error\",\"error message\":\"" + message + "\"}\n");
    }
}

// Sent to a path without a route, so the statuses expected here show that a preflight does not
// depend on the route table.
TEST(Router, CorsPreflights) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    struct Case {
        const ApiPolicy* policy;
        std::map<std::string, std::string> headers;
        unsigned status;
        std::map<std::string, std::string> cors;  // the Access-Control-Allow-* headers expected
    };
    const std::string o = "http://app.test";
    // A foreign origin is not refused with an error: it gets 200 without any allow header, and the
    // browser stops there. Once the origin is allowed, the requested method is checked (400 if
    // absent, 405 if unknown, with case counting) and then the requested headers (403). In the
    // last row the list has an empty item, which is skipped, and "accept" is allowed silently,
    // which leaves "X-Requested-With,Content-Length"; GET is likewise not listed, while DELETE is.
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
        // Picks out the CORS headers so that others do not disturb the comparison; comparing whole
        // maps also rejects one too many.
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
    // The value sent is the policy's own: "*" stays "*", a single origin is named. An added port
    // makes it a different origin, which gets no header.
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
        // One target is answered with the list, the other has no route, so the header has to be on
        // a 404 as well as on a success.
        for (const char* target : {"/gearloft-service/register/allTools", "/nowhere"}) {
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
    // Closed at the end of the statement, so the file is there before the load begins. What the
    // load receives is the text from the reader below, not this one.
    std::ofstream(file, std::ios::binary) << "[]";
    // The first promise tells the test that the load is at its read, the second holds the load
    // there until the test supplies the text.
    std::promise<void> reading;
    std::promise<std::string> content;
    // Works for a single read only, as neither promise can be used a second time without throwing.
    ToolRecords records([&](const std::string&) -> Result<std::string> {
        reading.set_value();
        return content.get_future().get();
    });
    const http::Request allTools = makeRequest("GET", "/gearloft-service/register/allTools", {});
    std::thread load([&records] { records.load(); });
    {
        // The load reads while it holds the records.
        reading.get_future().wait();
        // The load is stopped inside the reader and goes on only after the text is set below. A
        // call that waited for the records would therefore never return here.
        const std::optional<http::Response> during =
            answerWithoutBlocking(allTools, kNoOrigins, records);
        ASSERT_TRUE(during.has_value());
        EXPECT_EQ(during->status, 200u);
        // Still the empty list, since the load has published nothing yet.
        EXPECT_EQ(during->body, "[]\n");
        // Releases the load, which now receives one registration.
        content.set_value(
            R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"1"}])");
    }
    // Ensures that the load has finished before its result is expected in the list.
    load.join();
    const std::string listed =
        "[{\"request\":\"registerToolPort\",\"requestingToolFeatureID\":\"com.a\",\"port\":\"1\"}]"
        "\n";
    // The full path and the non-blocking one must now both show the loaded registration.
    EXPECT_EQ(send(records, "GET", "/gearloft-service/register/allTools", kNoOrigins).body, listed);
    const std::optional<http::Response> quick =
        answerWithoutBlocking(allTools, kNoOrigins, records);
    ASSERT_TRUE(quick.has_value());
    EXPECT_EQ(quick->body, listed);
}

}  // namespace
}  // namespace launcher
