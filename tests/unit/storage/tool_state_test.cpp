/*
 * Checks how the states saved by a tool are kept in its own state.json, and how the workspace
 * folder around that file is created, found and cleared. A save builds on what the file holds now,
 * adds one entry at the end and leaves an indented layout; reads return the whole history or only
 * its last entry. A map of written files travels through saves and current-state reads so that
 * known bytes need no new decoding, yet outside changes must still be noticed. Damaged files are
 * refused and kept, and names or links that could lead out of the workspace are not followed.
 */
#include "storage/tool_state.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/user_env.h"
#include "skip_on_windows.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

using testing::ToolRecordsSandbox;

// What the saves of this file wrote, as the tool records keep it for the service.
WrittenStateFiles writtenStateFiles;

// Saves made through this helper share one map across tests, so it may still remember com.a from a
// sandbox that is gone. They pass only if the file on disk counts for more than that memory.
Status saveState(const std::string& state, const std::string& timestamp, const std::string& payload,
                 const std::string& featureID) {
    return writeSaveCurrentStateToFile({state, timestamp, payload}, featureID, writtenStateFiles);
}

TEST(CanonicalRfc3339, AcceptsRfc3339AndNormalisesFractionAndZeroOffset) {
    struct Case {
        const char* text;
        const char* canonical;  // nullptr: not an RFC 3339 date-time
    };
    // Trailing zeros of the fraction go, so .500000 becomes .5 and .000 disappears with its dot.
    // More than nine digits are cut to nine, and +00:00 turns into Z while other offsets stay.
    // Refused are impossible dates, hour 24, a blank instead of T, a missing offset, a one-digit
    // offset hour and a dot without digits.
    const Case cases[] = {
        {"2024-02-29T23:59:59Z", "2024-02-29T23:59:59Z"},
        {"2024-05-01T10:00:00.123456789+02:00", "2024-05-01T10:00:00.123456789+02:00"},
        {"2024-05-01T10:00:00.500000-05:30", "2024-05-01T10:00:00.5-05:30"},
        {"2024-05-01T10:00:00.000Z", "2024-05-01T10:00:00Z"},
        {"2024-05-01T10:00:00.1234567891Z", "2024-05-01T10:00:00.123456789Z"},
        {"2024-05-01T10:00:00+00:00", "2024-05-01T10:00:00Z"},
        {"2023-02-29T10:00:00Z", nullptr},
        // Whole centuries are leap years only when divisible by 400.
        {"2000-02-29T10:00:00Z", "2000-02-29T10:00:00Z"},
        {"1900-02-29T10:00:00Z", nullptr},
        {"2100-02-29T10:00:00Z", nullptr},
        {"2024-05-01 10:00:00Z", nullptr},
        {"2024-05-01T10:00:00", nullptr},
        {"2024-05-01T24:00:00Z", nullptr},
        {"2024-05-01T10:00:00+2:00", nullptr},
        {"2024-05-01T10:00:00.Z", nullptr},
        {"yesterday", nullptr},
    };
    for (const Case& c : cases) {
        const auto result = canonicalRfc3339(c.text);
        if (c.canonical == nullptr) {
            EXPECT_FALSE(result) << c.text;
        } else {
            // This must be fatal, since the next line dereferences the result.
            ASSERT_TRUE(result) << c.text;
            EXPECT_EQ(*result, c.canonical);
        }
    }
}

TEST(ToolStateFile, FirstSaveCreatesFolderAndFileInTheIndentedLayout) {
    ToolRecordsSandbox sandbox;
    ASSERT_TRUE(saveState("running", "2024-05-01T10:00:00.5+02:00", "<a&b>", "com.a"));
    // The layout is fixed to the byte: one space of indent per level, "Timestamp" with a capital,
    // and no newline at the end. Appending to an existing file relies on this ending, so a change
    // of layout affects later saves too.
    EXPECT_EQ(sandbox.read("resources/ToolWorkspace/com.a/state.json"),
              "{\n"
              " \"featureID\": \"com.a\",\n"
              " \"history\": [\n"
              "  {\n"
              "   \"state\": \"running\",\n"
              "   \"Timestamp\": \"2024-05-01T10:00:00.5+02:00\",\n"
              "   \"payload\": \"\\u003ca\\u0026b\\u003e\"\n"
              "  }\n"
              " ]\n"
              "}");
}

TEST(ToolStateFile, SavesAppendInOrderAndTheLastIsCurrent) {
    ToolRecordsSandbox sandbox;
    // The clock went back between the saves: order of saving decides, not the timestamps.
    ASSERT_TRUE(saveState("first", "2024-05-01T10:00:00Z", "1", "com.a"));
    // This timestamp is a month earlier than the first, so sorting or comparing by time would pick
    // the wrong current state.
    ASSERT_TRUE(saveState("second", "2024-04-01T10:00:00Z", "2", "com.a"));
    auto history = readToolAllStatesFromJSONFile("com.a");
    ASSERT_TRUE(history);
    ASSERT_EQ(history->size(), 2u);
    EXPECT_EQ((*history)[0].State, "first");
    auto current = getCurrentStateFromAllToolSavedStates(*history);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->State, "second");
    EXPECT_EQ(current->Timestamp, "2024-04-01T10:00:00Z");
}

TEST(ToolStateFile, ReadingMissingEmptyAndDamagedFiles) {
    ToolRecordsSandbox sandbox;
    // A missing file reads as an empty history, which is a success; the failure appears only when
    // a current state is asked of that history.
    auto missing = readToolAllStatesFromJSONFile("com.none");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing->empty());
    const auto none = getCurrentStateFromAllToolSavedStates(*missing);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text, "current tool state is not found");

    // A file of zero bytes is different from a missing one: reading it is an error, but a save
    // accepts it as a fresh start and leaves exactly one entry.
    sandbox.write("resources/ToolWorkspace/com.empty/state.json", "");
    const auto empty = readToolAllStatesFromJSONFile("com.empty");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().text, "tool state is empty");
    ASSERT_TRUE(saveState("s", "2024-05-01T10:00:00Z", "p", "com.empty"));
    EXPECT_EQ(readToolAllStatesFromJSONFile("com.empty")->size(), 1u);
}

TEST(ToolStateFile, UndecodableFileIsNeverOverwritten) {
    // The samples are a text cut off early, a timestamp that is no date, a number as state, an
    // object as history and an array at the top level. The middle ones are valid JSON, so a syntax
    // check alone would let them through.
    const std::string damaged[] = {
        "{\"featureID\":\"com.a\",\"history\":[",
        R"({"featureID":"com.a","history":[{"state":"s","Timestamp":"soon","payload":"p"}]})",
        R"({"featureID":"com.a","history":[{"state":1}]})",
        R"({"featureID":"com.a","history":{}})",
        "[]",
    };
    for (const std::string& content : damaged) {
        ToolRecordsSandbox sandbox;
        sandbox.write("resources/ToolWorkspace/com.a/state.json", content);
        // A refused save must leave the bytes alone, because writing a new history here would
        // destroy whatever could still be recovered from the old one.
        EXPECT_FALSE(saveState("s", "2024-05-01T10:00:00Z", "p", "com.a")) << content;
        EXPECT_EQ(sandbox.read("resources/ToolWorkspace/com.a/state.json"), content);
        EXPECT_FALSE(readToolAllStatesFromJSONFile("com.a")) << content;
    }
}

TEST(ToolStateFile, ChangesMadeByOthersBetweenSavesAreStillDecoded) {
    ToolRecordsSandbox sandbox;
    const std::string file = "resources/ToolWorkspace/com.a/state.json";
    ASSERT_TRUE(saveState("one", "2024-05-01T10:00:00Z", "1", "com.a"));
    ASSERT_TRUE(saveState("two", "2024-05-01T10:00:01Z", "2", "com.a"));
    const std::string afterTwo = sandbox.read(file);

    // Damaged behind the service's back: the next save must notice and leave it alone.
    const std::string damaged = afterTwo.substr(0, afterTwo.size() - 1);
    // Only the final closing brace is missing, so the file is nearly identical to what the last
    // save wrote.
    sandbox.write(file, damaged);
    EXPECT_FALSE(saveState("three", "2024-05-01T10:00:02Z", "3", "com.a"));
    EXPECT_EQ(sandbox.read(file), damaged);

    // Rewritten by someone else in another layout: the save builds on what is there now.
    sandbox.write(
        file,
        R"({"featureID":"x","history":[{"state":"other","Timestamp":"2024-05-01T09:00:00Z","payload":"o"}]})");
    // This save has to decode the foreign one-line layout and write it anew in the indented form;
    // the one after it continues from that result.
    ASSERT_TRUE(saveState("four", "2024-05-01T10:00:03Z", "4", "com.a"));
    ASSERT_TRUE(saveState("five", "2024-05-01T10:00:04Z", "5", "com.a"));
    // The foreign entry is kept as the first one, but the foreign feature ID "x" gives way to the
    // ID the save was made for.
    SaveAllStatesToFileStruct expected{"com.a",
                                       {{"other", "2024-05-01T09:00:00Z", "o"},
                                        {"four", "2024-05-01T10:00:03Z", "4"},
                                        {"five", "2024-05-01T10:00:04Z", "5"}}};
    EXPECT_EQ(sandbox.read(file), encodeStateFile(expected));
}

// The current state is the last entry of what the file holds now, read with the same rules and
// failures as the whole history, whether this process wrote the file last or someone else did.
TEST(ToolStateFile, CurrentStateIsTheLastEntryOfWhatTheFileHoldsNow) {
    ToolRecordsSandbox sandbox;
    const std::string file = "resources/ToolWorkspace/com.a/state.json";
    ASSERT_TRUE(saveState("s1", "2024-05-01T10:00:00Z", "p", "com.a"));
    ASSERT_TRUE(saveState("s2", "2024-05-01T10:00:01Z", "p", "com.a"));
    auto current = readToolCurrentState("com.a", writtenStateFiles);
    // The result has two levels: the outer one is empty on failure, the inner one when the file is
    // fine but its history has no entries.
    ASSERT_TRUE(current && *current);
    EXPECT_EQ((*current)->State, "s2");

    struct Case {
        std::string content;
        const char* state;  // nullptr: an empty history
        bool fails;
    };
    std::string sameSize = sandbox.read(file);
    // Swapping two characters for two others keeps the file size, so a check by size alone would
    // still answer "s2". Searching from the end hits the last entry.
    sameSize.replace(sameSize.rfind("s2"), 2, "S8");
    // When the history member is repeated, in whatever case, the last one counts, so the second
    // sample gives "c" and an empty list at the end gives no state. An earlier faulty history or
    // entry still fails the whole read, as do a numeric feature ID and text after the closing
    // brace.
    const Case cases[] = {
        {sameSize, "S8", false},
        {R"({"history":[{"state":"a"}],"history":[{"state":"b"},{"state":"c"}]})", "c", false},
        {R"({"History":[{"state":"z"}],"history":[{"state":"a"}]})", "a", false},
        {R"({"HISTORY":[{"state":1}],"History":[{"state":"b"}]})", nullptr, true},
        {R"({"history":[{"state":"a"}],"history":[]})", nullptr, false},
        {R"({"featureID":"com.a"})", nullptr, false},
        {R"({"history":[{"state":1},{"state":"b"}]})", nullptr, true},
        {R"({"featureID":2,"history":[{"state":1}]})", nullptr, true},
        {R"({"history":[{"state":"a"}]} x)", nullptr, true},
    };
    for (const Case& c : cases) {
        sandbox.write(file, c.content);
        current = readToolCurrentState("com.a", writtenStateFiles);
        const auto all = readToolAllStatesFromJSONFile("com.a");
        ASSERT_EQ(current.has_value(), !c.fails) << c.content;
        ASSERT_EQ(all.has_value(), !c.fails) << c.content;
        if (c.fails) {
            // Both readers must fail with the same text, so a shortcut to the last entry cannot
            // report a damaged file differently from a full read.
            EXPECT_EQ(current.error().text, all.error().text) << c.content;
        } else if (c.state == nullptr) {
            EXPECT_FALSE(*current) << c.content;
            EXPECT_TRUE(all->empty()) << c.content;
        } else {
            ASSERT_TRUE(*current) << c.content;
            EXPECT_EQ((*current)->State, c.state) << c.content;
            EXPECT_EQ(all->back().State, c.state) << c.content;
        }
    }
}

TEST(ToolStateFile, StoredTimestampsAreReadInTheirCanonicalForm) {
    ToolRecordsSandbox sandbox;
    // Member names are accepted in other cases, the unknown "extra" is ignored, and the second
    // entry has no timestamp at all.
    sandbox.write(
        "resources/ToolWorkspace/com.a/state.json",
        R"({"FEATUREID":"old","History":[{"STATE":"s","timestamp":"2024-05-01T10:00:00.10+00:00","payload":"p","extra":1},)"
        R"({"state":"t","payload":"q"}]})");
    ASSERT_TRUE(saveState("u", "2024-05-02T10:00:00Z", "r", "com.a"));
    const auto decoded = decodeStateFile(sandbox.read("resources/ToolWorkspace/com.a/state.json"));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->FeatureID, "com.a");
    ASSERT_EQ(decoded->History.size(), 3u);
    // The stored fraction .10 with offset +00:00 comes out as .1Z, and the absent timestamp
    // becomes the first second of year 1.
    EXPECT_EQ(decoded->History[0].Timestamp, "2024-05-01T10:00:00.1Z");
    EXPECT_EQ(decoded->History[1].Timestamp, "0001-01-01T00:00:00Z");
}

TEST(ToolWorkspaceFolder, FeatureIDsThatAreNotPlainNamesTouchNothing) {
    using namespace std::string_literals;
    // The s suffix keeps embedded zero bytes: ".."s followed by a zero byte is three bytes long,
    // where a plain literal would end after the dots and look like another case. The list file's
    // name is refused in other letter cases as well.
    for (const std::string& id :
         {""s, "."s, ".."s, "a/b"s, "a\\b"s, "../escape"s, "..\\escape"s, "\0"s, "..\0"s, ".\0"s,
          "com.a\0/../.."s, "a\nb"s, "installed_tool_lists.json"s, "Installed_Tool_Lists.JSON"s}) {
        ToolRecordsSandbox sandbox;
        // These two files sit in the workspace folder and in its parent, the places that "." and
        // ".." would lead to if they were resolved and cleared.
        sandbox.write("resources/ToolWorkspace/keep.txt", "k");
        sandbox.write("resources/keep.txt", "k");
        EXPECT_FALSE(isPlainFolderName(id)) << id;
        EXPECT_FALSE(createToolFolder(id)) << id;
        EXPECT_FALSE(isToolFolderExist(id)) << id;
        EXPECT_FALSE(saveState("s", "2024-05-01T10:00:00Z", "p", id)) << id;
        // Reading and clearing treat such an ID as having nothing stored and succeed, whereas
        // creating, looking up and saving report an error.
        auto history = readToolAllStatesFromJSONFile(id);
        EXPECT_TRUE(history && history->empty()) << id;
        EXPECT_TRUE(removeToolStateFolder(id)) << id;
        EXPECT_TRUE(sandbox.exists("resources/ToolWorkspace/keep.txt")) << id;
        EXPECT_TRUE(sandbox.exists("resources/keep.txt")) << id;
        EXPECT_FALSE(sandbox.exists("resources/escape")) << id;
        EXPECT_FALSE(sandbox.exists("resources/ToolWorkspace/a")) << id;
    }
    EXPECT_TRUE(isPlainFolderName("com.vtn.a+b"));
    // Windows drops trailing dots from a name, so there "..." would name the folder itself.
    EXPECT_EQ(isPlainFolderName("..."), platform::pathSeparator() == '/');
    // Only the exact name of the list file is refused; a longer name that begins with it is
    // allowed.
    EXPECT_TRUE(isPlainFolderName("installed_tool_lists.json.tool"));
}

TEST(ToolWorkspaceFolder, AFolderThatIsALinkIsNoWorkspace) {
    SKIP_ON_WINDOWS(testing::kDirectoryLinks);
    ToolRecordsSandbox sandbox;
    // The link target has its own state.json, so a save or read that followed the link would find
    // a file to work on and be caught by the checks below.
    sandbox.write("outside/state.json", "{}");
    sandbox.write("outside/precious.txt", "x");
    sandbox.write("outside/sub/deep.txt", "x");
    std::filesystem::create_directory_symlink(sandbox.path("outside"),
                                              sandbox.path("resources/ToolWorkspace/com.a"));

    EXPECT_FALSE(createToolFolder("com.a"));
    EXPECT_FALSE(saveState("s", "2024-05-01T10:00:00Z", "p", "com.a"));
    EXPECT_EQ(sandbox.read("outside/state.json"), "{}");
    const auto exists = isToolFolderExist("com.a");
    ASSERT_TRUE(exists);
    // A link is reported like a plain file of that name: the lookup itself succeeds and answers
    // that there is no folder.
    EXPECT_FALSE(exists->exists);
    const auto history = readToolAllStatesFromJSONFile("com.a");
    EXPECT_TRUE(history && history->empty());

    // Clearing takes the link away and leaves everything behind it.
    ASSERT_TRUE(removeToolStateFolder("com.a"));
    EXPECT_FALSE(sandbox.exists("resources/ToolWorkspace/com.a"));
    EXPECT_EQ(sandbox.read("outside/precious.txt"), "x");
    EXPECT_EQ(sandbox.read("outside/sub/deep.txt"), "x");

    // A file of the tool's name is left alone.
    sandbox.write("resources/ToolWorkspace/com.b", "file");
    EXPECT_TRUE(removeToolStateFolder("com.b"));
    EXPECT_EQ(sandbox.read("resources/ToolWorkspace/com.b"), "file");
}

TEST(ToolStateFile, ASaveKeepsNoCopyOfTheFileButStillNoticesOutsideChanges) {
    ToolRecordsSandbox sandbox;
    const std::string file = "resources/ToolWorkspace/com.a/state.json";
    ASSERT_TRUE(saveState("s1", "2024-05-01T10:00:00Z", "p", "com.a"));
    // Same size, other bytes: the fingerprint differs, so the file is decoded again.
    std::string changed = sandbox.read(file);
    changed.replace(changed.find("s1"), 2, "S9");
    sandbox.write(file, changed);
    ASSERT_TRUE(saveState("s2", "2024-05-01T10:00:01Z", "p", "com.a"));
    const auto decoded = decodeStateFile(sandbox.read(file));
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->History.size(), 2u);
    // Finding "S9" here shows that the second save built on the altered file and not on its memory
    // of the first.
    EXPECT_EQ(decoded->History[0].State, "S9");
    EXPECT_EQ(decoded->History[1].State, "s2");
}

// A save appends to the bytes it read only when they are the bytes it wrote last. Files that
// still end like a history but were changed by someone else must be decoded, and refused and
// kept as they are when they no longer decode, whatever their size.
TEST(ToolStateFile, OutsideChangesThatStillEndLikeAHistoryAreDecodedNotAppendedTo) {
    const std::string file = "resources/ToolWorkspace/com.a/state.json";
    // The changes make the opening brace a bracket, set month 13, turn "one" with its quotes into
    // the five digits 12345, put an x in front, or remove the name of the first member. All of
    // them leave the end of the file untouched.
    const struct {
        const char* what;
        std::string (*change)(std::string);
    } cases[] = {
        {"first byte, same size", [](std::string text) { return text.replace(0, 1, "["); }},
        {"date, same size",
         [](std::string text) { return text.replace(text.find("2024-05-01"), 10, "2024-13-01"); }},
        {"value type, same size",
         [](std::string text) { return text.replace(text.find("\"one\""), 5, "12345"); }},
        {"text before it, larger", [](std::string text) { return "x" + text; }},
        {"member dropped, smaller",
         [](std::string text) {
             return text.erase(text.find("\"featureID\""), std::string("\"featureID\"").size());
         }},
    };
    for (const auto& c : cases) {
        ToolRecordsSandbox sandbox;
        // Each case has its own map, so what it remembers comes only from the two saves below.
        WrittenStateFiles written;
        ASSERT_TRUE(
            writeSaveCurrentStateToFile({"one", "2024-05-01T10:00:00Z", "1"}, "com.a", written));
        ASSERT_TRUE(
            writeSaveCurrentStateToFile({"two", "2024-05-01T10:00:01Z", "2"}, "com.a", written));
        const std::string changed = c.change(sandbox.read(file));
        // These two checks guard the sample itself: it must still end like a history and must
        // truly not decode, otherwise the refusal below would prove nothing.
        ASSERT_TRUE(changed.ends_with("\n ]\n}")) << c.what;
        ASSERT_FALSE(decodeStateFile(changed)) << c.what;
        sandbox.write(file, changed);

        EXPECT_FALSE(
            writeSaveCurrentStateToFile({"three", "2024-05-01T10:00:02Z", "3"}, "com.a", written))
            << c.what;
        EXPECT_EQ(sandbox.read(file), changed) << c.what;
    }
}

// A save writes the entry's layout straight into the file and a reply: byte for byte what the
// encoders of a whole record or entry give, whatever the texts hold.
TEST(ToolStateFile, EntriesWrittenStraightMatchTheEncodedLayout) {
    // The texts cover HTML characters, quotes, backslashes, control characters, the line separator
    // U+2028, bytes that are not valid UTF-8 and two-byte letters. The 3000 ampersands grow to
    // 18000 characters when each becomes a six-character escape, which tests output much longer
    // than its input.
    const SentStateStruct entries[] = {
        {"plain", "2024-05-01T10:00:00Z", "p"},
        {"<a&b>\n\t\"q\"\\", "2024-05-01T10:00:00.5+02:00", "\x01\x1f \xe2\x80\xa8 \xff\xfe end"},
        {"\xce\xb1\xce\xb2", "2024-05-01T10:00:01Z", std::string(3000, '&')},
    };
    for (const SentStateStruct& first : entries) {
        // Pairing each entry with each, itself included, runs every text through both ways of
        // writing: as the first entry of a new file and as one added to an existing file.
        for (const SentStateStruct& second : entries) {
            ToolRecordsSandbox sandbox;
            WrittenStateFiles written;
            ASSERT_TRUE(writeSaveCurrentStateToFile(first, "com.a", written));
            EXPECT_EQ(sandbox.read("resources/ToolWorkspace/com.a/state.json"),
                      encodeStateFile({"com.a", {first}}));
            ASSERT_TRUE(writeSaveCurrentStateToFile(second, "com.a", written));
            EXPECT_EQ(sandbox.read("resources/ToolWorkspace/com.a/state.json"),
                      encodeStateFile({"com.a", {first, second}}));
        }
        std::string reply;
        appendCompactSentState(reply, first);
        EXPECT_EQ(reply, json::compact(encodeSentState(first)));
    }
}

// Only a small last entry is kept in memory once a save is done; a large one is read back from
// the file, and the current state is the same either way.
TEST(ToolStateFile, OnlyASmallLastEntryStaysInMemory) {
    // The payloads are 100 and 204800 bytes, so the limit for keeping an entry lies somewhere
    // between them and its exact value is left open here.
    const struct {
        std::size_t payloadSize;
        bool remembered;
    } cases[] = {{100, true}, {200 * 1024, false}};
    for (const auto& c : cases) {
        ToolRecordsSandbox sandbox;
        WrittenStateFiles written;
        const SentStateStruct entry{"s", "2024-05-01T10:00:00Z", std::string(c.payloadSize, 'p')};
        ASSERT_TRUE(writeSaveCurrentStateToFile(entry, "com.a", written));
        // at() throws if the save left no record for com.a, so even a large entry must leave a
        // record behind, just without the entry itself.
        EXPECT_EQ(written.at("com.a").last.has_value(), c.remembered) << c.payloadSize;
        const auto current = readToolCurrentState("com.a", written);
        ASSERT_TRUE(current && *current) << c.payloadSize;
        EXPECT_EQ((*current)->Payload, entry.Payload);
    }
}

TEST(ToolWorkspaceFolder, ExistenceTest) {
    SKIP_ON_WINDOWS("expects paths written with '/', the Linux separator");
    ToolRecordsSandbox sandbox;
    // With nothing of that name on disk the lookup is an error, while a plain file of that name
    // gives a success that says no folder exists.
    EXPECT_FALSE(isToolFolderExist("com.a"));
    sandbox.write("resources/ToolWorkspace/com.file", "x");
    auto file = isToolFolderExist("com.file");
    ASSERT_TRUE(file);
    EXPECT_FALSE(file->exists);
    auto created = createToolFolder("com.a");
    ASSERT_TRUE(created);
    EXPECT_EQ(*created, sandbox.path("resources/ToolWorkspace/com.a"));
    auto folder = isToolFolderExist("com.a");
    ASSERT_TRUE(folder);
    EXPECT_TRUE(folder->exists);
    EXPECT_EQ(folder->path, *created);
}

TEST(ToolWorkspaceFolder, ClearingKeepsOnlyStateJsonAndNeverFollowsLinks) {
    SKIP_ON_WINDOWS(testing::kDirectoryLinks);
    ToolRecordsSandbox sandbox;
    EXPECT_TRUE(removeToolStateFolder("com.a"));  // no folder yet
    const std::string folder = "resources/ToolWorkspace/com.a/";
    sandbox.write(folder + "state.json", "{}");
    // This name differs from state.json only by its capital, and it must be removed because the
    // kept name is matched exactly.
    sandbox.write(folder + "State.json", "x");
    sandbox.write(folder + "notes.txt", "x");
    sandbox.write(folder + "sub/deep/file.txt", "x");
    sandbox.write("outside/precious.txt", "x");
    std::filesystem::create_directory_symlink(sandbox.path("outside"),
                                              sandbox.path(folder + "link-to-folder"));
    // A link deeper down checks that removing the subfolder deletes the link and not its target.
    std::filesystem::create_symlink(sandbox.path("outside/precious.txt"),
                                    sandbox.path(folder + "sub/link-to-file"));

    ASSERT_TRUE(removeToolStateFolder("com.a"));
    std::vector<std::string> left;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path(folder))) {
        left.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, but a comparison with a single expected name needs
    // no sorting.
    EXPECT_EQ(left, std::vector<std::string>{"state.json"});
    EXPECT_EQ(sandbox.read("outside/precious.txt"), "x");
}

}  // namespace
}  // namespace launcher
