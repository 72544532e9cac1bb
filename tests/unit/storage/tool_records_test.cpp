/*
 * Exercises the table of registered tools by comparing the views it keeps of the same data: the
 * ordered list, the port map, the JSON file and the encoded text it publishes. A table starts
 * empty inside a fresh sandbox and is filled by loading a prepared file or by installing and then
 * registering tools. Accepted changes must reach the list, the map and the published text, even
 * when the file cannot be written. Refused changes must leave them as they were and return an
 * outcome code.
 */
#include "storage/tool_records.h"

#include <gtest/gtest.h>

#include <map>

#include "skip_on_windows.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// Installs the tool, then registers it; the register step only takes installed tools.
void registerInstalled(ToolRecords& records, const ToolRecordsSandbox& sandbox,
                       const std::string& featureID, const std::string& port) {
    sandbox.installTool(featureID, "1");
    // A fatal assertion in a helper ends only the helper, so the calling test still runs on; the
    // streamed feature ID tells which registration failed.
    ASSERT_TRUE(records.registerTool({"registerToolPort", featureID, port})) << featureID;
}

// Flattens the list to "id=port" strings in stored order, so that one vector comparison checks
// order, duplicates and ports together.
std::vector<std::string> featureIDs(const ToolRecords& records) {
    std::vector<std::string> ids;
    for (const auto& entry : records.registrations()) {
        ids.push_back(entry.RequestingToolFeatureID + "=" + entry.Port);
    }
    return ids;
}

// A missing file is a normal state, not a failure: load() must still count as finished, with no
// log line at all.
TEST(RegisteredToolLoad, MissingFileLeavesTableEmptyAndLogsNothing) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    records.load();
    EXPECT_TRUE(records.registrations().empty());
    EXPECT_EQ(sandbox.log(), "");
    EXPECT_TRUE(records.loadFinished());
}

TEST(RegisteredToolLoad, DuplicatesStayListedAndTheMapHoldsTheLastPort) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    // The second entry shows the decoding rules: member names match whatever their case, and the
    // unknown member "x" is ignored.
    sandbox.write(
        "resources/registeredToolInfo.json",
        R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"1"},)"
        R"({"REQUEST":"registerToolPort","requestingtoolfeatureid":"com.b","port":"2","x":1},)"
        R"({"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"3"}])");
    records.load();
    EXPECT_EQ(featureIDs(records), (std::vector<std::string>{"com.a=1", "com.b=2", "com.a=3"}));
    sandbox.installTool("com.a", "1");
    // The lookup answers from the first com.a entry in the list, while the port check below goes
    // by the later one, port 3.
    EXPECT_EQ(records.lookupPort("com.a"), "1");
    // The port map holds the last port of com.a: its first one is free for another tool.
    sandbox.installTool("com.x", "1");
    EXPECT_EQ(records.registerTool({"registerToolPort", "com.x", "3"}),
              std::unexpected(RecordsOutcome::portTaken));
    EXPECT_TRUE(records.registerTool({"registerToolPort", "com.x", "1"}));
    EXPECT_NE(sandbox.log().find(
                  "Updated all tools registered information in launcher-service successfully."),
              std::string::npos);

    // Registering com.a once more drops both loaded entries, ports 1 and 3, and appends a single
    // new one at the end.
    registerInstalled(records, sandbox, "com.a", "9");
    EXPECT_EQ(featureIDs(records), (std::vector<std::string>{"com.b=2", "com.x=1", "com.a=9"}));
}

TEST(RegisteredToolLoad, UndecodableFilesLogAnErrorAndLeaveTheTableEmpty) {
    // The samples break at different depths: no JSON, an object instead of an array, a numeric
    // port, an element that is no object, and an array without its closing bracket. The last one
    // holds a complete entry, which must not be kept as a partial table.
    for (const std::string content :
         {"not json", "{}", R"([{"port":80}])", "[1]", R"([{"request":"r"})"}) {
        // A new sandbox for each content keeps the log of one case from satisfying the searches of
        // the next.
        ToolRecordsSandbox sandbox;
        ToolRecords records;
        sandbox.write("resources/registeredToolInfo.json", content);
        records.load();
        EXPECT_TRUE(records.registrations().empty()) << content;
        EXPECT_NE(sandbox.log().find(R"("level":"error")"), std::string::npos) << content;
        EXPECT_NE(sandbox.log().find("Error to get information of registered tools"),
                  std::string::npos)
            << content;
    }
}

TEST(RegisteredToolTable, RegisterRewritesTheFileCompactAndEscaped) {
    SKIP_ON_WINDOWS(testing::kPosixModes);
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    registerInstalled(records, sandbox, "com.a<&>", "0080");
    registerInstalled(records, sandbox, "com.b", "81");
    EXPECT_EQ(
        sandbox.read("resources/registeredToolInfo.json"),
        R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a\u003c\u0026\u003e","port":"0080"},)"
        R"({"request":"registerToolPort","requestingToolFeatureID":"com.b","port":"81"}])");
    EXPECT_EQ(
        std::filesystem::status(sandbox.path("resources/registeredToolInfo.json")).permissions(),
        std::filesystem::perms(0644));
}

TEST(RegisteredToolTable, RegisteringAgainMovesToTheEnd) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    registerInstalled(records, sandbox, "com.a", "1");
    registerInstalled(records, sandbox, "com.b", "2");
    registerInstalled(records, sandbox, "com.a", "3");
    EXPECT_EQ(featureIDs(records), (std::vector<std::string>{"com.b=2", "com.a=3"}));
    // The searched text includes the closing brackets, so it matches only if com.a is the last
    // entry in the file.
    EXPECT_NE(sandbox.read("resources/registeredToolInfo.json").find(R"("com.a","port":"3"}])"),
              std::string::npos);
}

TEST(RegisteredToolTable, UnregisterRemovesOneEntryAndKeepsTheOrder) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    registerInstalled(records, sandbox, "com.a", "1");
    registerInstalled(records, sandbox, "com.b", "2");
    registerInstalled(records, sandbox, "com.c", "3");
    EXPECT_TRUE(records.unregisterTool("com.b"));
    EXPECT_EQ(records.unregisterTool("com.b"), std::unexpected(RecordsOutcome::notRegistered));
    EXPECT_EQ(featureIDs(records), (std::vector<std::string>{"com.a=1", "com.c=3"}));
    EXPECT_EQ(records.lookupPort("com.b"), std::unexpected(RecordsOutcome::notRegistered));
    EXPECT_EQ(records.lookupPort("com.c"), "3");
    // Feature IDs are compared with their case, unlike the member names in the stored JSON.
    EXPECT_EQ(records.lookupPort("COM.C"), std::unexpected(RecordsOutcome::notRegistered));
    // com.b's port left the map with it.
    registerInstalled(records, sandbox, "com.d", "2");
    EXPECT_EQ(sandbox.read("resources/registeredToolInfo.json").find("com.b"), std::string::npos);
}

// The port map is walked in feature-ID order, so a tool's own entry can be met before the entry
// of the tool that holds the port asked for: its own entry decides only when it holds that very
// port.
TEST(RegisteredToolTable, APortHeldByAToolLaterInTheWalkIsRefused) {
    // In the first case the walk meets com.a, whose port 1 is not the 2 asked for, and goes on to
    // com.b, which holds 2 and causes the refusal. In the third case com.a itself holds 2, which
    // settles the matter before com.b is reached.
    const struct {
        std::string asking, askingPort, holder, holderPort, asked;
        bool allowed;
    } cases[] = {
        {"com.a", "1", "com.b", "2", "2", false},  // own entry first, another port
        {"com.c", "1", "com.b", "2", "2", false},  // holder first
        {"com.a", "2", "com.b", "2", "2", true},   // both hold it (loaded so): own entry first
        {"com.a", "1", "com.b", "2", "1", true},   // own port again
        {"com.a", "1", "com.b", "2", "3", true},   // a free port
    };
    for (const auto& c : cases) {
        // The map sorts by key, so the order of the walk depends on the IDs and not on which pair
        // is given first here.
        const std::map<std::string, std::string> ports{{c.asking, c.askingPort},
                                                       {c.holder, c.holderPort}};
        EXPECT_EQ(verifyValidPort(ports, c.asking, c.asked), c.allowed)
            << c.asking << " asks " << c.asked;
    }

    // The same through the register step, which walks the table's own map.
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    registerInstalled(records, sandbox, "com.a", "1");
    registerInstalled(records, sandbox, "com.b", "2");
    EXPECT_EQ(records.registerTool({"registerToolPort", "com.a", "2"}),
              std::unexpected(RecordsOutcome::portTaken));
    // The service's own port, reserved under a feature ID that sorts after com.a.
    records.reserveServicePort("60000");
    EXPECT_EQ(records.registerTool({"registerToolPort", "com.a", "60000"}),
              std::unexpected(RecordsOutcome::portTaken));
    // Neither refusal changed the list, and the reserved service port takes part in the check
    // without being listed.
    EXPECT_EQ(featureIDs(records), (std::vector<std::string>{"com.a=1", "com.b=2"}));
}

TEST(RegisteredToolTable, WriteFailureIsLoggedAtInfoAndMemoryKeepsTheChange) {
    SKIP_ON_WINDOWS("makes the write fail in a way that counts on POSIX modes");
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    // A folder in the file's place makes every write fail.
    std::filesystem::create_directories(sandbox.path("resources/registeredToolInfo.json/x"));
    // The helper asserts success, so a registration counts as done even though its file could not
    // be written.
    registerInstalled(records, sandbox, "com.a", "1");
    EXPECT_EQ(featureIDs(records), (std::vector<std::string>{"com.a=1"}));
    const std::string log = sandbox.log();
    EXPECT_NE(log.find("Failed to write to " + sandbox.path("resources/registeredToolInfo.json") +
                       " file for all registered tools' information."),
              std::string::npos);
    EXPECT_EQ(log.find(R"("level":"error")"), std::string::npos);
}

// The published encoding is what the file and the API's list carry, after every kind of change
// and after refused ones, and also when the file write failed (memory keeps the change).
TEST(RegisteredToolTable, PublishedEncodingFollowsEveryChangeOfTheList) {
    ToolRecordsSandbox sandbox;
    ToolRecords records;
    const std::string file = "resources/registeredToolInfo.json";
    // Compares the published text with a fresh encoding of the list, which exposes a change that
    // forgot to publish; the argument names the step that failed.
    const auto expectPublished = [&](const char* after) {
        EXPECT_EQ(*records.encodedRegistrations(), encodeRegisteredTools(records.registrations()))
            << after;
    };
    // Before anything is loaded or registered the published text is already a valid empty array.
    EXPECT_EQ(*records.encodedRegistrations(), "[]");
    const std::string stored =
        R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"1"}])";
    sandbox.write(file, stored);
    records.load();
    EXPECT_EQ(*records.encodedRegistrations(), stored);

    registerInstalled(records, sandbox, "com.b", "2");
    expectPublished("register");
    EXPECT_EQ(*records.encodedRegistrations(), sandbox.read(file));
    registerInstalled(records, sandbox, "com.a", "3");
    expectPublished("register again");
    sandbox.installTool("com.x", "1");
    // Port 2 belongs to com.b at this point, so the request fails and the published text must stay
    // as it was.
    EXPECT_EQ(records.registerTool({"registerToolPort", "com.x", "2"}),
              std::unexpected(RecordsOutcome::portTaken));
    expectPublished("refused register");
    EXPECT_TRUE(records.unregisterTool("com.b"));
    expectPublished("unregister");
    EXPECT_EQ(records.unregisterTool("com.b"), std::unexpected(RecordsOutcome::notRegistered));
    expectPublished("refused unregister");
    EXPECT_EQ(*records.encodedRegistrations(), sandbox.read(file));

    // The file has to go first, because a folder cannot be created along a path where a regular
    // file stands.
    std::filesystem::remove(sandbox.path(file));
    std::filesystem::create_directories(sandbox.path(file + "/x"));
    registerInstalled(records, sandbox, "com.c", "4");
    expectPublished("register with a failed write");
    EXPECT_NE(records.encodedRegistrations()->find("com.c"), std::string::npos);
}

}  // namespace
}  // namespace launcher
