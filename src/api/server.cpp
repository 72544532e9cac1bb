#include "api/server.h"

#include <charconv>
#include <mutex>

#include "api/http_server.h"
#include "api/router.h"
#include "core/log_info.h"
#include "core/output.h"
#include "platform/user_env.h"
#include "storage/registered_tools.h"

namespace launcher {

namespace {

constexpr std::string_view kServiceStopped = "Launcher Service stopped";

[[noreturn]] void stopService() {
    addLogInfo(kServiceStopped, kLogError);
    printErrorLine(kServiceStopped);
    endProcess(1);
}

}  // namespace

void launcherService(const std::string& port) {
    {
        std::lock_guard lock(toolRecordsLock());
        registeredToolPorts()[std::string(kServiceFeatureID)] = port;
    }
    const ApiPolicy policy{port, platform::getEnv("ORIGIN_ALLOWED").value_or("")};

    std::uint16_t portNumber = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), portNumber);
    if (error != std::errc() || end != port.data() + port.size()) {
        stopService();
    }
    http::ServerSettings settings;
    settings.port = portNumber;
    http::LoopbackServer server(
        settings,
        [&policy](const http::Request& request) { return answerWithoutBlocking(request, policy); },
        [&policy](const http::Request& request) { return answerRequest(request, policy); });
    if (!server.listen()) {
        stopService();
    }
    // Connections wait in the listen queue until the stored registrations are loaded, so no
    // request sees (or overwrites) the table before that.
    waitForRegisteredToolLoad();
    (void)server.run();
    stopService();
}

}  // namespace launcher
