/*
 * Turns desktop events into JSON objects and appends each as one line to the journal whose path
 * the caller passes. The record functions share one pattern: they build an object whose "event"
 * member names its kind, then hand it to append, which serializes the writes within the process.
 * recordDialog also chooses the answer, before writing, because the answer is part of the line.
 */
#include "platform/desktop_journal.h"

#include <nlohmann/json.hpp>

#include <mutex>

#include "base/json.h"
#include "platform/file_ops.h"
#include "platform/user_env.h"

namespace launcher::platform::journal {

namespace {

// A journal line is for the readers of the moment, not for surviving a crash of the system:
// it is appended without being flushed to disk.
Status append(const std::string& path, const json::Value& event) {
    // One mutex serves every path, since it is static to the function. The line is built before
    // locking, so the lock covers only the write.
    static std::mutex mutex;
    // JSON escapes line breaks inside strings, so a message of several lines still takes one
    // journal line.
    const std::string line = json::compact(event) + "\n";
    std::lock_guard lock(mutex);
    return appendToFile(path, line, 0644, nullptr, FileFlush::none);
}

DialogAnswer wantedAnswer(bool defaultYes) {
    const std::string word = getEnv("LAUNCHER_SERVICE_DIALOG_ANSWER").value_or("");
    // The words must match exactly: "YES" is not recognized and, with defaultYes false, gives No.
    if (word == "yes") {
        return DialogAnswer::Yes;
    }
    if (word == "no") {
        return DialogAnswer::No;
    }
    if (word == "unavailable") {
        return DialogAnswer::Unavailable;
    }
    return defaultYes ? DialogAnswer::Yes : DialogAnswer::No;
}

constexpr const char* answerWord(DialogAnswer answer) {
    switch (answer) {
        case DialogAnswer::Yes:
            return "yes";
        case DialogAnswer::No:
            return "no";
        case DialogAnswer::Unavailable:
            // Leaves the switch for the shared return below, which also covers a value outside the
            // enumerators.
            break;
    }
    return "unavailable";
}

}  // namespace

std::optional<std::string> configuredPath() {
    auto path = getEnv("LAUNCHER_SERVICE_DESKTOP_LOG");
    // An empty variable counts as unset, so callers never receive an empty path.
    if (!path || path->empty()) {
        return std::nullopt;
    }
    return path;
}

Status recordToast(const std::string& path, std::string_view appId, std::string_view title,
                   std::string_view message, std::span<const ToastAction> actions) {
    json::Value event = json::Value::object();
    event["event"] = "toast";
    event["appId"] = appId;
    event["title"] = title;
    event["message"] = message;
    // Starting from an explicit array makes a toast without actions record an empty list instead
    // of null.
    json::Value list = json::Value::array();
    for (const auto& action : actions) {
        list.push_back(json::Value{{"label", action.label}, {"arguments", action.arguments}});
    }
    event["actions"] = std::move(list);
    return append(path, event);
}

DialogAnswer recordDialog(const std::string& path, std::string_view title, std::string_view text,
                          bool defaultYes) {
    const DialogAnswer answer = wantedAnswer(defaultYes);
    json::Value event = json::Value::object();
    event["event"] = "dialog";
    event["title"] = title;
    event["text"] = text;
    event["answer"] = answerWord(answer);
    // The chosen answer is dropped when the write fails, so a "yes" is never returned without its
    // journal line.
    if (!append(path, event)) {
        return DialogAnswer::Unavailable;
    }
    return answer;
}

Status recordTray(const std::string& path, std::size_t iconBytes, std::string_view tooltip,
                  std::span<const std::string> menu) {
    json::Value event = json::Value::object();
    event["event"] = "tray";
    event["icon"] = iconBytes;
    event["tooltip"] = tooltip;
    // As with the toast's actions, an empty menu is recorded as an empty list.
    json::Value entries = json::Value::array();
    for (const auto& entry : menu) {
        entries.push_back(entry);
    }
    event["menu"] = std::move(entries);
    return append(path, event);
}

Status recordTrayQuit(const std::string& path) {
    json::Value event = json::Value::object();
    event["event"] = "tray-quit";
    return append(path, event);
}

}  // namespace launcher::platform::journal
