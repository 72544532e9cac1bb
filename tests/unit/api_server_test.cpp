/*
 * Runs a real HTTP server in the test process and talks to it over loopback sockets, judging the
 * replies as raw text. A test builds a RunningServer from settings and two handlers, then connects
 * one or more Clients to its port. A request goes first to the quick handler, and one it declines
 * with an empty optional reaches the blocking handler. The last test starts no such server: it
 * lets launcherService fail in a child process and then looks for the logged error.
 */
#include "api/http_server.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <future>
#include <thread>

#include "api/server.h"
#include "tool_records_sandbox.h"

namespace launcher {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A real server on an ephemeral loopback port, run on its own thread for one test.
class RunningServer {
  public:
    RunningServer(http::ServerSettings settings, http::QuickHandler quick,
                  http::BlockingHandler blocking)
        : server_(std::move(settings), std::move(quick), std::move(blocking)) {
        // Listening comes before the thread starts, so port() already has a bound port when the
        // constructor returns and a Client can connect at once.
        EXPECT_TRUE(server_.listen());
        thread_ = std::thread([this] { EXPECT_TRUE(server_.run()); });
    }
    ~RunningServer() {
        // The join waits for run() to return, so stop() has to come first. Without the join,
        // destroying the still joinable std::thread would terminate the process.
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.boundPort(); }

  private:
    http::LoopbackServer server_;
    std::thread thread_;
};

// A blocking client that holds one connection for its whole life. Bytes received beyond the
// current reply stay in buffer_ for the next receive(), so replies to pipelined requests are not
// lost.
class Client {
  public:
    explicit Client(std::uint16_t port) : socket_(io_) {
        socket_.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    }
    void send(const std::string& raw) { net::write(socket_, net::buffer(raw)); }
    // Reads one reply's head, and its body when it has a Content-Length.
    std::string receive() {
        // read_until may pull in more than the head, such as part of the body or a following
        // reply. That is why the end of the head is searched for again and only that much is
        // consumed.
        net::read_until(socket_, buffer_, "\r\n\r\n");
        std::string all(net::buffers_begin(buffer_.data()), net::buffers_end(buffer_.data()));
        const std::size_t headEnd = all.find("\r\n\r\n") + 4;
        std::string head = all.substr(0, headEnd);
        buffer_.consume(headEnd);
        std::size_t length = 0;
        // The 16 is the length of the searched text, so stoul starts at the digits. A reply
        // without the header, such as 100 Continue, keeps length 0 and comes back as its head
        // alone.
        if (const auto at = head.find("Content-Length: "); at != std::string::npos) {
            length = std::stoul(head.substr(at + 16));
        }
        // Reads just the missing part: with a length of 10 and 4 bytes already buffered, 6 more
        // are read. Asking for all 10 would wait for bytes that may not come.
        if (buffer_.size() < length) {
            net::read(socket_, buffer_, net::transfer_exactly(length - buffer_.size()));
        }
        std::string body(net::buffers_begin(buffer_.data()),
                         net::buffers_begin(buffer_.data()) + static_cast<long>(length));
        buffer_.consume(length);
        return head + body;
    }
    std::string get(const std::string& path) {
        send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return receive();
    }

  private:
    net::io_context io_;
    tcp::socket socket_;
    net::streambuf buffer_;
};

http::QuickHandler quickFor(const std::string& quickPath) {
    // The path is captured by value because the handler outlives this call.
    return [quickPath](const http::Request& request) -> std::optional<http::Response> {
        if (request.target() == quickPath) {
            return http::makeResponse(request, 200, "quick");
        }
        return std::nullopt;
    };
}

http::BlockingHandler echoBody() {
    return [](const http::Request& request) {
        return http::makeResponse(request, 200, "body:" + request.body());
    };
}

TEST(LoopbackServer, IdleKeepAliveConnectionsDoNotKeepANewClientWaiting) {
    RunningServer server({}, quickFor("/q"), echoBody());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 256; ++i) {
        idle.push_back(std::make_unique<Client>(server.port()));
        // Connections 0, 64, 128 and 192 are served once. The first of them is used again at the
        // end to show that a kept-open connection still works.
        if (i % 64 == 0) {
            // Some of them served once and left open.
            EXPECT_NE(idle.back()->get("/q").find("quick"), std::string::npos);
        }
    }
    Client fresh(server.port());
    EXPECT_NE(fresh.get("/slow").find("body:"), std::string::npos);
    EXPECT_NE(idle.front()->get("/again").find("body:"), std::string::npos);
}

TEST(LoopbackServer, ABlockedHandlerDoesNotStopOtherConnections) {
    std::promise<void> release;
    // A shared future can be copied along with the lambda that captures it, and more than one call
    // may wait on it.
    std::shared_future<void> released = release.get_future().share();
    http::ServerSettings settings;
    // One worker is held by /wait, which leaves the second for /work. With a single worker, /work
    // could not finish before the release.
    settings.workerThreads = 2;
    RunningServer server(settings, quickFor("/q"), [released](const http::Request& request) {
        if (request.target() == "/wait") {
            released.wait();
        }
        return http::makeResponse(request, 200, "done");
    });
    Client waiting(server.port());
    waiting.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    Client other(server.port());
    EXPECT_NE(other.get("/q").find("quick"), std::string::npos);
    EXPECT_NE(other.get("/work").find("done"), std::string::npos);
    // The checks above are EXPECTs, so even when one fails the test gets here and frees the
    // blocked handler before the server is torn down.
    release.set_value();
    EXPECT_NE(waiting.receive().find("done"), std::string::npos);
}

TEST(LoopbackServer, BodiesAreReadWholeWithOrWithoutAGoAhead) {
    http::ServerSettings settings;
    settings.bodyLimit = 1000;
    RunningServer server(settings, {}, echoBody());
    Client client(server.port());
    // Only the head is sent at first. The five body bytes follow once the interim reply has been
    // received.
    client.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_NE(client.receive().find("HTTP/1.1 100 Continue"), std::string::npos);
    client.send("hello");
    EXPECT_NE(client.receive().find("body:hello"), std::string::npos);
    // Chunked, then pipelined behind it on the same connection.
    client.send(
        "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
        "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
    // The replies must arrive in request order. This call may already buffer the second one, which
    // the next call then takes from there.
    EXPECT_NE(client.receive().find("body:abc"), std::string::npos);
    EXPECT_NE(client.receive().find("body:hi"), std::string::npos);

    Client large(server.port());
    large.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5000\r\n\r\n" +
               std::string(5000, 'a'));
    EXPECT_NE(large.receive().find("HTTP/1.1 413"), std::string::npos);
}

TEST(LoopbackServer, MalformedRequestsAreAnswered400AndTheServerGoesOn) {
    RunningServer server({}, quickFor("/q"), echoBody());
    for (const char* raw : {"GARBAGE\r\n\r\n", "GET /q HTTP/1.1\r\nBad Header\r\n\r\n",
                            "POST /x HTTP/1.1\r\nContent-Length: zz\r\n\r\n"}) {
        Client client(server.port());
        client.send(raw);
        EXPECT_NE(client.receive().find("HTTP/1.1 400"), std::string::npos) << raw;
    }
    Client fine(server.port());
    EXPECT_NE(fine.get("/q").find("quick"), std::string::npos);
}

TEST(LauncherServiceDeathTest, PortThatCannotBeServedEndsTheProcessWithStatus1) {
    testing::ToolRecordsSandbox sandbox;
    net::io_context io;
    // Port 0 lets the system pick a free port. The acceptor stays open through the loop, so that
    // port is taken when launcherService tries it; the other value is not a number at all.
    tcp::acceptor holder(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const std::string held = std::to_string(holder.local_endpoint().port());
    for (const std::string& port : {held, std::string("port")}) {
        // The statement runs in a child process, which must exit with status 1 and print the text
        // on stderr. The parent carries on to the next port.
        EXPECT_EXIT(launcherService(port), ::testing::ExitedWithCode(1), "Launcher Service stopped")
            << port;
    }
    EXPECT_NE(sandbox.log().find(R"("level":"error","msg":"Launcher Service stopped")"),
              std::string::npos)
        << sandbox.log();
}

}  // namespace
}  // namespace launcher
