// The desktop journal's lines, as both targets write them.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/desktop_journal.h"
#include "platform/files.h"
#include "platform/user_env.h"

namespace launcher::platform {
namespace {

namespace fs = std::filesystem;

// Compares the text that the journal's record functions append to a file with the JSON lines
// expected there. Each test gets its own folder with a random suffix, records into a path inside
// it and reads the file back as a whole. Records pile up in one file, so the expected text depends
// on the order of the calls. The dialog test steers its answers through an environment variable
// shared by the whole process, which is why the fixture saves it before each test and puts it back
// afterwards.
class DesktopJournal : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() /
                ("desktop-journal-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(root_);
        journal_ = (root_ / "desktop.jsonl").string();
        savedAnswer_ = getEnv("LAUNCHER_SERVICE_DIALOG_ANSWER").value_or("");
    }
    void TearDown() override {
        setEnv("LAUNCHER_SERVICE_DIALOG_ANSWER", savedAnswer_);
        fs::remove_all(root_);
    }
    // The fallback equals no expected journal, so an unreadable file shows up as a plain mismatch.
    std::string lines() const { return readWholeFile(journal_).value_or("<unreadable>"); }

    fs::path root_;
    std::string journal_;
    std::string savedAnswer_;
};

TEST_F(DesktopJournal, EachEventIsOneCompactLineAppended) {
    const std::vector<ToastAction> actions = {{"Download", "https://x.example/?a=1&b=2"},
                                              {"Not Now", ""}};
    ASSERT_TRUE(journal::recordToast(journal_, kApplicationId, "", "Tool <new>", actions));
    const std::vector<std::string> menu = {"Quit"};
    ASSERT_TRUE(journal::recordTray(journal_, 48211, "Launcher Service 2.0 ()", menu));
    ASSERT_TRUE(journal::recordTray(journal_, 0, "", {}));
    ASSERT_TRUE(journal::recordTrayQuit(journal_));
    EXPECT_EQ(
        lines(),
        "{\"event\":\"toast\",\"appId\":\"Veltrane.Gearloft.Launcher.Service\",\"title\":\"\","
        "\"message\":\"Tool \\u003cnew\\u003e\",\"actions\":[{\"label\":\"Download\","
        "\"arguments\":\"https://x.example/?a=1\\u0026b=2\"},{\"label\":\"Not Now\","
        "\"arguments\":\"\"}]}\n"
        "{\"event\":\"tray\",\"icon\":48211,\"tooltip\":\"Launcher Service 2.0 ()\","
        "\"menu\":[\"Quit\"]}\n"
        "{\"event\":\"tray\",\"icon\":0,\"tooltip\":\"\",\"menu\":[]}\n"
        "{\"event\":\"tray-quit\"}\n");
}

// The answer comes from the environment, else the default button; a dialog that cannot be
// written was never shown.
TEST_F(DesktopJournal, DialogAnswersAsTheEnvironmentSaysAndIsUnavailableWhenUnwritten) {
    struct Case {
        std::string wanted;
        bool defaultYes;
        DialogAnswer answer;
        std::string word;
    };
    // An unknown word such as "maybe" counts like an empty one, while a known word beats the
    // default button.
    const std::vector<Case> cases = {
        {"", true, DialogAnswer::Yes, "yes"},
        {"", false, DialogAnswer::No, "no"},
        {"maybe", true, DialogAnswer::Yes, "yes"},
        {"no", true, DialogAnswer::No, "no"},
        {"yes", false, DialogAnswer::Yes, "yes"},
        {"unavailable", true, DialogAnswer::Unavailable, "unavailable"},
    };
    std::string expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        setEnv("LAUNCHER_SERVICE_DIALOG_ANSWER", c.wanted);
        EXPECT_EQ(journal::recordDialog(journal_, "Title", "Text?", c.defaultYes), c.answer);
        // Even the "unavailable" answer leaves a line, so six cases give six lines in call order.
        expected += "{\"event\":\"dialog\",\"title\":\"Title\",\"text\":\"Text?\",\"answer\":\"" +
                    c.word + "\"}\n";
    }
    EXPECT_EQ(lines(), expected);

    setEnv("LAUNCHER_SERVICE_DIALOG_ANSWER", "yes");
    // The folder "missing" is never created, so the open fails; with "yes" both set and the
    // default, Unavailable can only come from that failure.
    const std::string missing = (root_ / "missing" / "desktop.jsonl").string();
    EXPECT_EQ(journal::recordDialog(missing, "Title", "Text?", true), DialogAnswer::Unavailable);
    const auto toast = journal::recordToast(missing, kApplicationId, "t", "m", {});
    ASSERT_FALSE(toast);
    // The rest of the text is the system's own reason, which differs between targets.
    EXPECT_TRUE(toast.error().text.starts_with("open " + missing + ": ")) << toast.error().text;
}

}  // namespace
}  // namespace launcher::platform
