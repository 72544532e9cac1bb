// Linux stand-in for the desktop: every toast, question dialog and tray change becomes one
// compact JSON line of the desktop journal; dialog answers come from
// LAUNCHER_SERVICE_DIALOG_ANSWER; the tray menu click is SIGUSR1 and the end of the user's logon
// is SIGTERM, SIGINT or SIGHUP.
#include "platform/desktop.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "base/json.h"
#include "platform/user_env.h"

namespace launcher::platform {

namespace {

std::string journalPath() {
    if (auto path = getEnv("LAUNCHER_SERVICE_DESKTOP_LOG"); path && !path->empty()) {
        return *path;
    }
    std::string folder = getEnv("XDG_RUNTIME_DIR").value_or("");
    if (folder.empty()) {
        folder = "/tmp";
    }
    return folder + "/launcher-service-desktop-" + std::to_string(::getuid()) + ".jsonl";
}

// One line, written whole under the lock, the file opened in append mode for each line so that
// readers (and other processes) always see complete lines.
Status appendJournalLine(const json::Value& event) {
    static std::mutex journalMutex;
    const std::string line = json::compact(event) + "\n";
    const std::string path = journalPath();
    std::lock_guard lock(journalMutex);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return fail("open " + path + ": " + ::strerror(errno));
    }
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int writeError = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(line.size())) {
        return fail("write " + path + ": " +
                    (written < 0 ? std::string(::strerror(writeError)) : "short write"));
    }
    return {};
}

// The tray: its state (for the journal), the self-pipe that the signal handlers write to, and
// the single waiter of menu clicks.
struct Tray {
    std::mutex mutex;  // guards every member below except the pipe's file descriptors
    std::size_t iconSize = 0;
    std::string tooltip;
    std::vector<std::string> menu;
    bool clickWaiting = false;
    std::uint64_t clicks = 0;
    std::condition_variable clicked;
    bool running = false;
};

Tray& tray() {
    static Tray instance;
    return instance;
}

// Written only before the handlers are installed; read by the handlers and quitTray.
int wakeRead = -1;
volatile sig_atomic_t wakeWrite = -1;

constexpr char kWakeClick = 'c';
constexpr char kWakeLogonEnd = 'e';
constexpr char kWakeQuit = 'q';

void onSignal(int signal) {
    const int saved = errno;
    const char code = signal == SIGUSR1 ? kWakeClick : kWakeLogonEnd;
    if (wakeWrite >= 0) {
        (void)!::write(wakeWrite, &code, 1);
    }
    errno = saved;
}

void journalTrayState() {
    Tray& t = tray();
    json::Value event;
    {
        std::lock_guard lock(t.mutex);
        event["event"] = "tray";
        event["icon"] = t.iconSize;
        event["tooltip"] = t.tooltip;
        event["menu"] = t.menu;
    }
    (void)appendJournalLine(event);
}

}  // namespace

Status showToast(std::string_view appId, std::string_view title, std::string_view message,
                 std::span<const ToastAction> actions) {
    json::Value event;
    event["event"] = "toast";
    event["appId"] = appId;
    event["title"] = title;
    event["message"] = message;
    event["actions"] = json::Value::array();
    for (const auto& action : actions) {
        event["actions"].push_back(
            json::Value{{"label", action.label}, {"arguments", action.arguments}});
    }
    return appendJournalLine(event);
}

DialogAnswer askYesNo(std::string_view title, std::string_view text, bool defaultYes) {
    const std::string wanted = getEnv("LAUNCHER_SERVICE_DIALOG_ANSWER").value_or("");
    DialogAnswer answer = defaultYes ? DialogAnswer::Yes : DialogAnswer::No;
    if (wanted == "yes") {
        answer = DialogAnswer::Yes;
    } else if (wanted == "no") {
        answer = DialogAnswer::No;
    } else if (wanted == "unavailable") {
        answer = DialogAnswer::Unavailable;
    }
    json::Value event;
    event["event"] = "dialog";
    event["title"] = title;
    event["text"] = text;
    event["answer"] = answer == DialogAnswer::Yes  ? "yes"
                      : answer == DialogAnswer::No ? "no"
                                                   : "unavailable";
    // A dialog that cannot be recorded could not have been shown.
    if (!appendJournalLine(event)) {
        return DialogAnswer::Unavailable;
    }
    return answer;
}

void runTray(TrayCallbacks callbacks) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return;
    }
    wakeRead = fds[0];
    wakeWrite = fds[1];
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP}) {
        ::sigaction(signal, &action, nullptr);
    }
    {
        std::lock_guard lock(tray().mutex);
        tray().running = true;
    }
    if (callbacks.onReady) {
        std::thread(std::move(callbacks.onReady)).detach();
    }
    for (;;) {
        char code = 0;
        const ssize_t got = ::read(wakeRead, &code, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            break;
        }
        if (code == kWakeClick) {
            Tray& t = tray();
            std::lock_guard lock(t.mutex);
            // Only a waiting watcher receives a click; clicks while nobody waits are dropped.
            if (t.clickWaiting) {
                t.clickWaiting = false;
                ++t.clicks;
                t.clicked.notify_all();
            }
            continue;
        }
        // The end of the logon and a quit request both remove the icon and end the loop.
        if (callbacks.onExit) {
            callbacks.onExit();
        }
        break;
    }
    std::lock_guard lock(tray().mutex);
    tray().running = false;
}

void setTrayIcon(std::span<const std::byte> icoBytes) {
    {
        std::lock_guard lock(tray().mutex);
        tray().iconSize = icoBytes.size();
    }
    journalTrayState();
}

void setTrayTooltip(std::string_view tooltip) {
    {
        std::lock_guard lock(tray().mutex);
        tray().tooltip = tooltip;
    }
    journalTrayState();
}

void addTrayMenuEntry(std::string_view title, std::string_view /*tooltip*/) {
    {
        std::lock_guard lock(tray().mutex);
        tray().menu.emplace_back(title);
    }
    journalTrayState();
}

void waitForTrayMenuClick() {
    Tray& t = tray();
    std::unique_lock lock(t.mutex);
    const std::uint64_t seen = t.clicks;
    t.clickWaiting = true;
    t.clicked.wait(lock, [&] { return t.clicks != seen; });
}

// The journal's tray has nothing to take away when the process ends.
void removeTrayIconAtExit() {}

void quitTray() {
    {
        std::lock_guard lock(tray().mutex);
        if (!tray().running) {
            return;
        }
    }
    json::Value event;
    event["event"] = "tray-quit";
    (void)appendJournalLine(event);
    const int fd = wakeWrite;
    if (fd >= 0) {
        const char code = kWakeQuit;
        (void)!::write(fd, &code, 1);
    }
}

}  // namespace launcher::platform
