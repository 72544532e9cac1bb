/*
 * Exercises the table of registered tools and the JSON file under resources that backs it. The
 * load tests write that file by hand, read it in and compare the list, the map of ports and the
 * log; the table tests register and unregister tools and then look at the file written. The table
 * is reached through free functions and not through the sandbox object, so each test creates its
 * sandbox first and counts on an empty table from there.
 */
#include "storage/tool_records.h"

#include <gtest/gtest.h>

#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// Flattens the table to "id=port" strings in table order, so that one comparison covers order,
// duplicates and ports together.
std::vector<std::string> featureIDs() {
    std::vector<std::string> ids;
    for (const auto& entry : registeredTools()) {
        ids.push_back(entry.RequestingToolFeatureID + "=" + entry.Port);
    }
    return ids;
}

TEST(RegisteredToolLoad, MissingFileLeavesTableEmptyAndLogsNothing) {
    ToolRecordsSandbox sandbox;
    readToolRegisteredInfoToJSON();
    EXPECT_TRUE(registeredTools().empty());
    EXPECT_EQ(sandbox.log(), "");
    // A missing file still ends the load: the finished flag reports that loading is over, not that
    // something was read.
    EXPECT_TRUE(registeredToolLoadFinished());
}

TEST(RegisteredToolLoad, DuplicatesStayListedAndTheMapHoldsTheLastPort) {
    ToolRecordsSandbox sandbox;
    // The second entry spells its keys in another letter case and carries an unknown key x; it
    // must load like the others.
    sandbox.write(
        "resources/registeredToolInfo.json",
        R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"1"},)"
        R"({"REQUEST":"registerToolPort","requestingtoolfeatureid":"com.b","port":"2","x":1},)"
        R"({"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"3"}])");
    readToolRegisteredInfoToJSON();
    EXPECT_EQ(featureIDs(), (std::vector<std::string>{"com.a=1", "com.b=2", "com.a=3"}));
    // The two views differ on a duplicate: the map was overwritten by the later entry and gives 3,
    // while the lookup finds the first one in the list and gives 1.
    EXPECT_EQ(registeredToolPorts().at("com.a"), "3");
    EXPECT_EQ(lookupToolPort("com.a"), "1");
    EXPECT_NE(sandbox.log().find(
                  "Updated all tools registered information in launcher-service successfully."),
              std::string::npos);

    // Registering removes both com.a entries, not just the first, and appends a single new one
    // behind com.b.
    registerToolPort("registerToolPort", "com.a", "9");
    EXPECT_EQ(featureIDs(), (std::vector<std::string>{"com.b=2", "com.a=9"}));
}

TEST(RegisteredToolLoad, UndecodableFilesLogAnErrorAndLeaveTheTableEmpty) {
    // Covers text that is no JSON, a wrong outer type, a number as port, an element that is no
    // object and an array cut short. A new sandbox for each text keeps one log from satisfying the
    // next check.
    for (const std::string content :
         {"not json", "{}", R"([{"port":80}])", "[1]", R"([{"request":"r"})"}) {
        ToolRecordsSandbox sandbox;
        sandbox.write("resources/registeredToolInfo.json", content);
        readToolRegisteredInfoToJSON();
        EXPECT_TRUE(registeredTools().empty()) << content;
        EXPECT_NE(sandbox.log().find(R"("level":"error")"), std::string::npos) << content;
        EXPECT_NE(sandbox.log().find("Error to get information of registered tools"),
                  std::string::npos)
            << content;
    }
}

TEST(RegisteredToolTable, RegisterRewritesTheFileCompactAndEscaped) {
    ToolRecordsSandbox sandbox;
    registerToolPort("registerToolPort", "com.a<&>", "0080");
    registerToolPort("registerToolPort", "com.b", "81");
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
    registerToolPort("registerToolPort", "com.a", "1");
    registerToolPort("registerToolPort", "com.b", "2");
    registerToolPort("registerToolPort", "com.a", "3");
    EXPECT_EQ(featureIDs(), (std::vector<std::string>{"com.b=2", "com.a=3"}));
    // The searched text includes the closing bracket, which proves that com.a is the last entry in
    // the file too, not only in memory.
    EXPECT_NE(sandbox.read("resources/registeredToolInfo.json").find(R"("com.a","port":"3"}])"),
              std::string::npos);
}

TEST(RegisteredToolTable, UnregisterRemovesOneEntryAndKeepsTheOrder) {
    ToolRecordsSandbox sandbox;
    for (const char* id : {"com.a", "com.b", "com.c"}) {
        registerToolPort("registerToolPort", id, "1");
    }
    EXPECT_TRUE(unregisterToolPort("com.b"));
    // The entry is already gone, so the second call has nothing to remove and reports false.
    EXPECT_FALSE(unregisterToolPort("com.b"));
    EXPECT_EQ(featureIDs(), (std::vector<std::string>{"com.a=1", "com.c=1"}));
    EXPECT_FALSE(registeredToolPorts().contains("com.b"));
    EXPECT_FALSE(isToolRegistered("com.b"));
    EXPECT_TRUE(isToolRegistered("com.c"));
    // IDs are compared with their letter case, unlike the keys of the file.
    EXPECT_FALSE(isToolRegistered("COM.C"));
    EXPECT_EQ(sandbox.read("resources/registeredToolInfo.json").find("com.b"), std::string::npos);
}

TEST(RegisteredToolTable, WriteFailureIsLoggedAtInfoAndMemoryKeepsTheChange) {
    ToolRecordsSandbox sandbox;
    // A folder in the file's place makes every write fail.
    std::filesystem::create_directories(sandbox.path("resources/registeredToolInfo.json/x"));
    registerToolPort("registerToolPort", "com.a", "1");
    EXPECT_EQ(featureIDs(), (std::vector<std::string>{"com.a=1"}));
    const std::string log = sandbox.log();
    EXPECT_NE(log.find("Failed to write to " + sandbox.path("resources/registeredToolInfo.json") +
                       " file for all registered tools' information."),
              std::string::npos);
    // The failed write must not appear at error level, since the registration itself has taken
    // effect in memory.
    EXPECT_EQ(log.find(R"("level":"error")"), std::string::npos);
}

}  // namespace
}  // namespace launcher
