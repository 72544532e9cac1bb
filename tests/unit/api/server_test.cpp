#include "api/server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "loopback_client.h"
#include "skip_on_windows.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using Client = testing::LoopbackClient;

TEST(LauncherServiceDeathTest, PortThatCannotBeServedEndsTheProcessWithStatus1) {
    SKIP_ON_WINDOWS(testing::kDeathTestElsewhere);
    testing::ToolRecordsSandbox sandbox;
    ToolRecords records;
    net::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const std::string held = std::to_string(holder.local_endpoint().port());
    for (const std::string& port : {held, std::string("port")}) {
        EXPECT_EXIT(launcherService(port, records), ::testing::ExitedWithCode(1),
                    "Launcher Service stopped")
            << port;
    }
    EXPECT_NE(sandbox.log().find(R"("level":"error","msg":"Launcher Service stopped")"),
              std::string::npos)
        << sandbox.log();
}

// A loopback port that was free a moment ago.
std::string freeLoopbackPort() {
    net::io_context io;
    tcp::acceptor probe(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    return std::to_string(probe.local_endpoint().port());
}

// A client of the port once something listens there (the service starts on another thread).
std::unique_ptr<Client> connectWhenListening(const std::string& port) {
    for (int attempt = 0;; ++attempt) {
        try {
            return std::make_unique<Client>(static_cast<std::uint16_t>(std::stoi(port)));
        } catch (const boost::system::system_error&) {
            if (attempt == 500) {
                throw;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

// A request that comes while the stored registrations are still to be loaded waits for the
// load and is answered from the loaded table: answered any earlier, it would see an empty one.
TEST(LauncherServiceDeathTest, NoRequestIsAnsweredBeforeTheRegistrationsAreLoaded) {
    testing::ToolRecordsSandbox sandbox;
    sandbox.write(
        "resources/registeredToolInfo.json",
        R"([{"request":"registerToolPort","requestingToolFeatureID":"com.a","port":"7"}])");
    const auto serveBeforeTheLoad = [] {
        ToolRecords records;
        const std::string port = freeLoopbackPort();
        std::thread([&records, port] { launcherService(port, records); }).detach();
        const std::unique_ptr<Client> client = connectWhenListening(port);
        client->send("GET /gearloft-service/register/allTools HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        // Nothing may come while the load has not even started (a bound for the wrong answer
        // to show, not a measure).
        const std::string early = client->receive(std::chrono::seconds(1));
        records.load();
        const std::string reply = client->receive();
        const bool loadedFirst =
            early.empty() &&
            reply.find(R"("requestingToolFeatureID":"com.a","port":"7")") != std::string::npos;
        // The service thread still runs: end at once, without destructors under it.
        std::_Exit(loadedFirst ? 0 : 1);
    };
    EXPECT_EXIT(serveBeforeTheLoad(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace launcher
