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

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/desktop_journal.h"
#include "platform/user_env.h"

namespace launcher::platform {

namespace {

// The journal LAUNCHER_SERVICE_DESKTOP_LOG names, else one of this user's in the runtime folder.
std::string journalPath() {
    if (auto path = journal::configuredPath()) {
        return *path;
    }
    std::string folder = getEnv("XDG_RUNTIME_DIR").value_or("");
    if (folder.empty()) {
        folder = "/tmp";
    }
    return folder + "/launcher-service-desktop-" + std::to_string(::getuid()) + ".jsonl";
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
    std::size_t iconSize = 0;
    std::string tooltip;
    std::vector<std::string> menu;
    {
        std::lock_guard lock(t.mutex);
        iconSize = t.iconSize;
        tooltip = t.tooltip;
        menu = t.menu;
    }
    (void)journal::recordTray(journalPath(), iconSize, tooltip, menu);
}

}  // namespace

Status showToast(std::string_view appId, std::string_view title, std::string_view message,
                 std::span<const ToastAction> actions) {
    return journal::recordToast(journalPath(), appId, title, message, actions);
}

DialogAnswer askYesNo(std::string_view title, std::string_view text, bool defaultYes) {
    return journal::recordDialog(journalPath(), title, text, defaultYes);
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
    (void)journal::recordTrayQuit(journalPath());
    const int fd = wakeWrite;
    if (fd >= 0) {
        const char code = kWakeQuit;
        (void)!::write(fd, &code, 1);
    }
}

}  // namespace launcher::platform
