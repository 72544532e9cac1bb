#include "api/server.h"

#include <algorithm>

#include "api/router.h"
#include "base/text.h"
#include "platform/loopback_http.h"
#include "platform/output.h"
#include "platform/process_limits.h"
#include "platform/user_env.h"
#include "storage/service_log.h"

namespace launcher {

namespace {

constexpr std::string_view kServiceStopped = "Launcher Service stopped";

// Open connections may take the descriptors the limit allows but a reserve: the service also
// opens files (logs, state files, the tool tables) and sockets of its own, and those must not
// fail because clients hold every descriptor.
std::size_t connectionCap(std::size_t descriptorLimit) {
    const std::size_t reserve = std::clamp<std::size_t>(descriptorLimit / 4, 32, 256);
    return descriptorLimit > 2 * reserve ? descriptorLimit - reserve : descriptorLimit / 2;
}

[[noreturn]] void stopService() {
    addLogInfo(kServiceStopped, kLogError);
    printErrorLine(kServiceStopped);
    endProcess(1);
}

}  // namespace

void launcherService(const std::string& port, ToolRecords& records) {
    records.reserveServicePort(port);
    const ApiPolicy policy{port, platform::getEnv("ORIGIN_ALLOWED").value_or("")};

    // An empty port text (a configuration file without a port) passed the test listen as a
    // port the system chooses, and means the same here: port 0.
    const auto portNumber = parsePortText(port);
    if (!portNumber) {
        stopService();
    }
    http::ServerSettings settings;
    settings.port = *portNumber;
    settings.maxConnections = connectionCap(platform::raiseOpenDescriptorLimit());
    settings.refusalReply = answerRefusal;
    // Two threads serve: the I/O thread, which reads, routes and writes and answers what is in
    // memory, and the worker, which runs the endpoints that take the records' lock or touch the
    // disk. One allocator pool each; more would only keep memory that no thread uses.
    platform::limitAllocatorPools(1 + settings.workerThreads);
    http::LoopbackServer server(
        settings,
        [&policy, &records](const http::Request& request) {
            return answerWithoutBlocking(request, policy, records);
        },
        // Every request the quick pass does not answer comes with the work that answers it.
        {});
    if (!server.listen()) {
        stopService();
    }
    // Connections wait in the listen queue until the stored registrations are loaded, so no
    // request sees (or overwrites) the table before that.
    records.waitForLoad();
    (void)server.run();
    stopService();
}

}  // namespace launcher
