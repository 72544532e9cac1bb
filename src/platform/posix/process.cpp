// Linux stand-ins for starting programs: the file itself is executed directly (it needs its
// execute bit); the system URL handler is LAUNCHER_SERVICE_URL_HANDLER, else xdg-open; setx
// writes the per-user systemd environment (environment.d).
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <limits>

#include <thread>

#include "platform/file_ops.h"
#include "platform/user_env.h"

extern char** environ;

namespace launcher::platform {

namespace {

// Starts the program with its standard streams on the null device and the default signal
// dispositions (the tray changes some of them in this process).
Result<pid_t> spawn(const std::string& path, const std::vector<std::string>& arguments,
                    bool searchPath) {
    std::vector<std::string> argvStore;
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& argument : argvStore) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY,
                                         0);
    }
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGPIPE}) {
        sigaddset(&defaults, signal);
    }
    sigset_t noMask;
    sigemptyset(&noMask);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setsigmask(&attributes, &noMask);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = 0;
    const int error =
        searchPath ? ::posix_spawnp(&pid, path.c_str(), &actions, &attributes, argv.data(), environ)
                   : ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        return fail("exec: " + path + ": " + ::strerror(error));
    }
    return pid;
}

Result<int> waitForExit(pid_t pid, const std::string& path) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return fail("wait: " + path + ": " + ::strerror(errno));
        }
    }
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return fail(path + ": terminated by signal " + std::to_string(WTERMSIG(status)));
}

// A program started without waiting is still reaped, so that no finished child lingers.
Status startDetached(const std::string& path, const std::vector<std::string>& arguments,
                     bool searchPath) {
    auto pid = spawn(path, arguments, searchPath);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    std::thread([pid = *pid, path] { (void)waitForExit(pid, path); }).detach();
    return {};
}

}  // namespace

void restrictLibrarySearch() {}

std::vector<std::string> programArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

Status startProgram(const std::string& path, const std::vector<std::string>& arguments) {
    return startDetached(path, arguments, false);
}

// Files carry no signature here: every installer passes, and nothing needs holding.
Result<VerifiedInstaller> verifyInstallerSignature(const std::string& path) {
    VerifiedInstaller installer;
    installer.path = path;
    return installer;
}

// No administrator rights to ask for: the file is started directly.
Result<int> runInstaller(const VerifiedInstaller& installer,
                         const std::vector<std::string>& arguments,
                         const std::function<void()>& /*onStartThroughShell*/) {
    auto pid = spawn(installer.path, arguments, false);
    if (!pid) {
        return std::unexpected(pid.error());
    }
    return waitForExit(*pid, installer.path);
}

Status openWithUrlHandler(const std::string& target) {
    std::string handler = getEnv("LAUNCHER_SERVICE_URL_HANDLER").value_or("");
    if (handler.empty()) {
        handler = "xdg-open";
    }
    return startDetached(handler, {target}, true);
}

Status setUserEnvironmentVariable(const std::string& name, const std::string& value) {
    std::string configHome = getEnv("XDG_CONFIG_HOME").value_or("");
    if (configHome.empty()) {
        configHome = getEnv("HOME").value_or("") + "/.config";
    }
    const std::string folder = configHome + "/environment.d";
    if (Status made = makeFolders(folder, 0755); !made) {
        return made;
    }
    return replaceFileAtomically(folder + "/60-vtn-gearloft.conf", name + "=" + value + "\n", 0644);
}

unsigned long currentProcessId() {
    return static_cast<unsigned long>(::getpid());
}

bool isProcessRunning(unsigned long id) {
    if (id == 0 || id > static_cast<unsigned long>(std::numeric_limits<pid_t>::max())) {
        return false;
    }
    return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}

void endThisProcess(int status) {
    std::_Exit(status);
}

}  // namespace launcher::platform
