#include "platform/loopback_http.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "loopback_client.h"

namespace launcher {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Waits for a promise that the test or a handler on a server thread keeps. The limit is a bound
// against a hang, well beyond the clients' patience, not a measure: a request that never reaches
// its handler fails the test instead of holding it forever, and a handler still held when a test
// ends early lets go, so that the server's end can join its thread.
constexpr std::chrono::seconds kHoldLimit{60};

bool arrives(const std::shared_future<void>& event) {
    return event.wait_for(kHoldLimit) == std::future_status::ready;
}

// A real server on an ephemeral loopback port, run on its own thread for one test.
class RunningServer {
  public:
    RunningServer(http::ServerSettings settings, http::QuickHandler quick,
                  http::BlockingHandler blocking)
        : server_(std::move(settings), std::move(quick), std::move(blocking)) {
        EXPECT_TRUE(server_.listen());
        thread_ = std::thread([this] { EXPECT_TRUE(server_.run()); });
    }
    ~RunningServer() {
        server_.stop();
        thread_.join();
    }
    std::uint16_t port() const { return server_.boundPort(); }

  private:
    http::LoopbackServer server_;
    std::thread thread_;
};

using Client = testing::LoopbackClient;

http::QuickHandler quickFor(const std::string& quickPath) {
    return [quickPath](const http::Request& request) -> http::QuickAnswer {
        if (request.target == quickPath) {
            return http::makeResponse(request, 200, "quick");
        }
        return http::BlockingHandler{};
    };
}

http::BlockingHandler echoBody() {
    return [](http::Request& request) {
        return http::makeResponse(request, 200, "body:" + request.body);
    };
}

// What the quick handler found from a request's head goes with the request: the work it hands on
// answers that request on the worker, with its body, in place of the blocking handler.
TEST(LoopbackServer, TheWorkTheQuickHandlerHandsOnAnswersItsOwnRequest) {
    RunningServer server(
        {},
        [](const http::Request& head) -> http::QuickAnswer {
            if (head.target == "/blocking") {
                return http::BlockingHandler{};
            }
            return http::BlockingHandler([target = head.target](http::Request& request) {
                return http::makeResponse(request, 200, "work for " + target + ":" + request.body);
            });
        },
        echoBody());
    Client client(server.port());
    for (const auto& [target, body, expected] :
         {std::tuple{"/a", "abc", "work for /a:abc"}, std::tuple{"/blocking", "x", "body:x"},
          std::tuple{"/b", "de", "work for /b:de"}}) {
        client.send(std::string("POST ") + target + " HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                    std::to_string(std::string_view(body).size()) + "\r\n\r\n" + body);
        const std::string reply = client.receive();
        EXPECT_TRUE(reply.ends_with(std::string("\r\n\r\n") + expected)) << target << reply;
    }
}

TEST(LoopbackServer, IdleKeepAliveConnectionsDoNotKeepANewClientWaiting) {
    RunningServer server({}, quickFor("/q"), echoBody());
    std::vector<std::unique_ptr<Client>> idle;
    for (int i = 0; i < 256; ++i) {
        idle.push_back(std::make_unique<Client>(server.port()));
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
    std::shared_future<void> released = release.get_future().share();
    http::ServerSettings settings;
    settings.workerThreads = 2;
    RunningServer server(settings, quickFor("/q"), [released](http::Request& request) {
        if (request.target == "/wait") {
            arrives(released);
        }
        return http::makeResponse(request, 200, "done");
    });
    Client waiting(server.port());
    waiting.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    Client other(server.port());
    EXPECT_NE(other.get("/q").find("quick"), std::string::npos);
    EXPECT_NE(other.get("/work").find("done"), std::string::npos);
    release.set_value();
    EXPECT_NE(waiting.receive().find("done"), std::string::npos);
}

TEST(LoopbackServer, BodiesAreReadWholeWithOrWithoutAGoAhead) {
    http::ServerSettings settings;
    settings.bodyLimit = 1000;
    RunningServer server(settings, {}, echoBody());
    Client client(server.port());
    client.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_NE(client.receive().find("HTTP/1.1 100 Continue"), std::string::npos);
    client.send("hello");
    EXPECT_NE(client.receive().find("body:hello"), std::string::npos);
    // Chunked, then pipelined behind it on the same connection.
    client.send(
        "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
        "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nhi");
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

// The lines that frame a chunked body are held to the head's limit (8 KiB here): a chunk line or
// trailers beyond it are refused as they arrive, however much more of them would come, so that
// neither can take the server's memory; within it, both are read.
TEST(LoopbackServer, ChunkLinesAndTrailersBeyondTheHeadLimitAreRefused) {
    RunningServer server({}, {}, echoBody());
    const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    const std::size_t endless = 2 * 1024 * 1024;  // sent without a line end
    std::string trailers;
    for (int i = 0; i < 2000; ++i) {
        trailers += "X-T: v\r\n";
    }
    const struct {
        std::string name;
        std::string start;  // sent first
        char endlessByte;   // then this byte, `endless` times, unless 0
    } cases[] = {
        {"extension without end", "5;e=", 'a'},
        {"size without end", "1", '0'},
        {"trailer without end", "3\r\nabc\r\n0\r\nX-T: ", 't'},
        {"whole extension over the limit",
         "5;e=" + std::string(12 * 1024, 'e') + "\r\nhello\r\n0\r\n\r\n", 0},
        {"whole trailers over the limit", "3\r\nabc\r\n0\r\n" + trailers + "\r\n", 0},
    };
    constexpr std::size_t kPiece = 64 * 1024;
    for (const auto& c : cases) {
        Client client(server.port());
        client.send(head + c.start);
        if (c.endlessByte != 0) {
            // One piece is already far beyond the limit: the refusal comes without the rest.
            client.send(std::string(kPiece, c.endlessByte));
        }
        const std::string reply = client.receive();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 400")) << c.name << ": " << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << c.name;
        // What still comes is thrown away, not kept.
        for (std::size_t sent = kPiece; c.endlessByte != 0 && sent < endless; sent += kPiece) {
            if (!client.send(std::string(kPiece, c.endlessByte))) {
                break;
            }
        }
        EXPECT_TRUE(client.closedByServer()) << c.name;
    }
    Client within(server.port());
    within.send(head + "5;e=" + std::string(1000, 'e') +
                "\r\nhello\r\n0\r\nX-T: " + std::string(1000, 't') + "\r\n\r\n");
    EXPECT_NE(within.receive().find("body:hello"), std::string::npos);
}

// A body framed by a transfer coding other than chunked alone cannot be read: it is refused at
// its head, and none of its bytes is ever taken for the next request.
TEST(LoopbackServer, ATransferCodingOtherThanChunkedIsRefusedAndItsBodyNeverServed) {
    RunningServer server({}, quickFor("/q"), echoBody());
    const std::string smuggled = "GET /q HTTP/1.1\r\nHost: x\r\n\r\n";
    for (const std::string coding :
         {"xchunked", "chunked, identity", "gzip, chunked", "identity", "chunked;q=1"}) {
        Client client(server.port());
        client.send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: " + coding + "\r\n\r\n" +
                    smuggled);
        const std::string reply = client.receive();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 501")) << coding << ": " << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << coding;
        EXPECT_TRUE(client.closedByServer()) << coding;
        EXPECT_EQ(client.pending(), "") << coding;
    }
    // Named twice, the second time as chunked.
    Client twice(server.port());
    twice.send(
        "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: "
        "chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_TRUE(twice.receive().starts_with("HTTP/1.1 501"));
    // Chunked alone, in any letter case, is read.
    Client chunked(server.port());
    chunked.send(
        "POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
    EXPECT_NE(chunked.receive().find("body:abc"), std::string::npos);
}

// A quick handler that refuses one path with 403, from the headers alone.
http::QuickHandler refusing(const std::string& refusedPath) {
    return [refusedPath](const http::Request& request) -> http::QuickAnswer {
        if (request.target == refusedPath) {
            return http::makeResponse(request, 403, "refused");
        }
        return http::BlockingHandler{};
    };
}

TEST(LoopbackServer, ARefusalIsAnsweredFromTheHeadersWithoutReadingTheBody) {
    http::ServerSettings settings;
    settings.bodyLimit = 1000;
    RunningServer server(settings, refusing("/refused"), echoBody());
    const std::string head = "POST /refused HTTP/1.1\r\nHost: x\r\n";
    // None of these bodies is ever sent: the reply must come without it.
    for (const std::string& raw : {
             head + "Content-Length: 900\r\n\r\n",
             head + "Content-Length: 900\r\nExpect: 100-continue\r\n\r\n",
             head + "Transfer-Encoding: chunked\r\n\r\n",
             head + "Content-Length: 100000000\r\n\r\n",  // beyond the body limit, refused first
         }) {
        Client client(server.port());
        client.send(raw);
        const std::string reply = client.receive();
        EXPECT_TRUE(reply.starts_with("HTTP/1.1 403")) << raw << reply;
        EXPECT_NE(reply.find("Connection: close"), std::string::npos) << raw << reply;
        EXPECT_TRUE(client.closedByServer()) << raw;
    }
    // Without a body the connection goes on.
    Client client(server.port());
    client.send("GET /refused HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_TRUE(client.receive().starts_with("HTTP/1.1 403"));
    EXPECT_NE(client.get("/other").find("body:"), std::string::npos);
}

TEST(LoopbackServer, AClientSendingItsBodyAnywayStillGetsTheRefusal) {
    RunningServer server({}, refusing("/refused"), echoBody());
    const std::string body(8 * 1024 * 1024, 'a');
    Client client(server.port());
    // The body is left unread; closing at once would reset the connection under the client's
    // feet and take the reply with it.
    EXPECT_TRUE(client.send("POST /refused HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                            std::to_string(body.size()) + "\r\n\r\n" + body));
    EXPECT_TRUE(client.receive().starts_with("HTTP/1.1 403"));
    EXPECT_TRUE(client.closedByServer());
}

TEST(LoopbackServer, BodiesInFlightShareOneMemoryBudget) {
    http::ServerSettings settings;
    settings.bodyLimit = 5000;
    settings.bodyBudget = 1000;
    settings.bookedBodyLength = 500;
    settings.refusalReply = [](const http::Request& request, unsigned status) {
        return http::makeResponse(request, status, "busy");
    };
    RunningServer server(settings, {}, echoBody());
    const auto post = [](std::size_t length) {
        return "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: " + std::to_string(length) +
               "\r\n\r\n";
    };
    // The go-ahead comes once the first body's 600 of the 1000 are held, so the next request
    // certainly finds them taken.
    Client first(server.port());
    first.send(
        "POST /x HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 600\r\n\r\n");
    ASSERT_TRUE(first.receive().starts_with("HTTP/1.1 100"));
    first.send(std::string(100, 'a'));

    Client over(server.port());
    over.send(post(600));
    const std::string refused = over.receive();
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 503")) << refused;
    EXPECT_NE(refused.find("busy"), std::string::npos) << refused;
    EXPECT_TRUE(over.closedByServer());

    Client fits(server.port());
    fits.send(post(300) + std::string(300, 'b'));
    EXPECT_NE(fits.receive().find("body:bbb"), std::string::npos);

    // A chunked body counts as it grows.
    Client chunked(server.port());
    chunked.send("POST /x HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n");
    chunked.send("12C\r\n" + std::string(300, 'c') + "\r\n12C\r\n" + std::string(300, 'c') +
                 "\r\n");
    EXPECT_TRUE(chunked.receive().starts_with("HTTP/1.1 503"));

    first.send(std::string(500, 'a'));
    EXPECT_NE(first.receive().find("body:aaa"), std::string::npos);
    // Held memory is given back once a request is answered.
    Client again(server.port());
    again.send(post(900) + std::string(900, 'd'));
    EXPECT_NE(again.receive().find("body:ddd"), std::string::npos);
}

// A body no larger than the booked length holds only what has arrived: a client that announces
// one and sends it slowly keeps no room from the others.
TEST(LoopbackServer, ASlowSmallBodyHoldsOnlyWhatHasArrived) {
    http::ServerSettings settings;
    settings.bodyLimit = 5000;
    settings.bookedBodyLength = 500;
    settings.smallBodyBudget = 1000;
    RunningServer server(settings, {}, echoBody());
    std::vector<std::unique_ptr<Client>> slow;
    for (int i = 0; i < 3; ++i) {
        slow.push_back(std::make_unique<Client>(server.port()));
        slow.back()->send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 450\r\n\r\nab");
    }
    Client other(server.port());
    other.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 450\r\n\r\n" +
               std::string(450, 'e'));
    EXPECT_NE(other.receive().find("body:eee"), std::string::npos);
    slow[0]->send(std::string(448, 'f'));
    EXPECT_NE(slow[0]->receive().find("body:abfff"), std::string::npos);
}

// Small bodies count what has arrived against their budget; when it is full, the one that has
// moved least recently is closed to make room, instead of refusing the body that moves now.
TEST(LoopbackServer, AFullSmallBodyBudgetClosesTheBodyThatMovedLeastRecently) {
    http::ServerSettings settings;
    settings.bodyLimit = 5000;
    settings.bookedBodyLength = 500;
    settings.smallBodyBudget = 1000;
    RunningServer server(settings, quickFor("/q"), echoBody());
    const std::string head = "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 450\r\n\r\n";
    // 840 of the 1000 held; a round on another connection after each has its bytes read.
    Client oldest(server.port());
    oldest.send(head + std::string(420, 'o'));
    EXPECT_NE(Client(server.port()).get("/q").find("quick"), std::string::npos);
    Client recent(server.port());
    recent.send(head + std::string(420, 'r'));
    EXPECT_NE(Client(server.port()).get("/q").find("quick"), std::string::npos);

    Client newcomer(server.port());
    newcomer.send(head + std::string(450, 'n'));
    EXPECT_NE(newcomer.receive().find("body:nnn"), std::string::npos);
    EXPECT_TRUE(oldest.closedByServer());
    recent.send(std::string(30, 's'));
    EXPECT_NE(recent.receive().find("body:rrr"), std::string::npos);
}

// Small bodies have a budget of their own: a large upload that holds all of its budget, sent a
// byte at a time, keeps no small request waiting.
TEST(LoopbackServer, ALargeUploadKeepsNoRoomFromSmallBodies) {
    http::ServerSettings settings;
    settings.bodyLimit = 5000;
    settings.bodyBudget = 1000;
    settings.bookedBodyLength = 500;
    settings.smallBodyBudget = 500;
    RunningServer server(settings, {}, echoBody());
    Client hog(server.port());
    hog.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nh");
    Client small(server.port());
    small.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 300\r\n\r\n" +
               std::string(300, 's'));
    EXPECT_NE(small.receive().find("body:sss"), std::string::npos);
}

// A blocking handler that holds "/wait" until released, and says when it got there.
struct HeldHandler {
    std::promise<void> started;
    std::promise<void> release;

    http::BlockingHandler handler() {
        return [this, released = release.get_future().share()](http::Request& request) {
            if (request.target == "/wait") {
                started.set_value();
                arrives(released);
            }
            return http::makeResponse(request, 200, "done");
        };
    }
};

TEST(LoopbackServer, AtTheCapTheConnectionIdleLongestIsClosed) {
    HeldHandler held;
    const std::shared_future<void> started = held.started.get_future().share();
    http::ServerSettings settings;
    settings.maxConnections = 3;
    RunningServer server(settings, quickFor("/q"), held.handler());
    // The oldest connection is busy with a request; it is not idle, so it stays.
    Client busy(server.port());
    busy.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(arrives(started)) << "the request never reached its handler";
    // Idle since they were accepted, one after the other. (A connection idle since its last
    // reply counts from when the server finished writing it, which a client cannot see.)
    Client idleLongest(server.port());
    Client idleShorter(server.port());

    Client fresh(server.port());
    EXPECT_NE(fresh.get("/q").find("quick"), std::string::npos);
    EXPECT_TRUE(idleLongest.closedByServer());
    EXPECT_NE(idleShorter.get("/q").find("quick"), std::string::npos);

    held.release.set_value();
    EXPECT_NE(busy.receive().find("done"), std::string::npos);
}

TEST(LoopbackServer, WithNoIdleConnectionAtTheCapTheNewOneIsClosed) {
    HeldHandler held;
    const std::shared_future<void> started = held.started.get_future().share();
    http::ServerSettings settings;
    settings.maxConnections = 1;
    RunningServer server(settings, {}, held.handler());
    Client busy(server.port());
    busy.send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(arrives(started)) << "the request never reached its handler";
    Client probe(server.port());
    EXPECT_TRUE(probe.closedByServer());
    held.release.set_value();
    EXPECT_NE(busy.receive().find("done"), std::string::npos);
}

// Whatever an older connection waits for (the rest of its head, the rest of its body, or its
// client to read a reply larger than the socket holds), at the cap it goes before a newcomer:
// clients that hold their connections in the middle of a request must not have every new one
// closed in their place.
TEST(LoopbackServer, AtTheCapTheConnectionWithoutProgressLongestGoesWhateverItWaitsFor) {
    struct Case {
        const char* name;
        std::string raw;
    };
    const Case cases[] = {
        {"head", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Le"},
        {"body", "POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\nh"},
        {"unread reply", "GET /big HTTP/1.1\r\nHost: x\r\n\r\n"},
    };
    http::ServerSettings settings;
    settings.maxConnections = 1;
    RunningServer server(
        settings,
        [](const http::Request& request) -> http::QuickAnswer {
            if (request.target == "/big") {
                return http::makeResponse(request, 200, std::string(64 * 1024 * 1024, 'b'));
            }
            if (request.target == "/q") {
                return http::makeResponse(request, 200, "quick");
            }
            return http::BlockingHandler{};
        },
        echoBody());
    for (const Case& c : cases) {
        Client holder(server.port());
        ASSERT_TRUE(holder.send(c.raw)) << c.name;
        Client fresh(server.port());
        EXPECT_NE(fresh.get("/q").find("quick"), std::string::npos) << c.name;
        EXPECT_TRUE(holder.closedByServer()) << c.name;
    }
}

// A body that trickles in below the minimum rate is closed once its grace is over, long before
// the stall time-out; one that brings enough in every period is read to its end.
TEST(LoopbackServer, ABodyBelowTheMinimumRateIsClosed) {
    http::ServerSettings settings;
    settings.stallTimeout = std::chrono::seconds(60);
    settings.minBodyBytes = 100;
    settings.minBodyPeriod = std::chrono::seconds(1);
    settings.bodyGrace = std::chrono::seconds(1);
    RunningServer server(settings, {}, echoBody());

    Client trickler(server.port());
    trickler.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
    bool closed = false;
    for (int i = 0; i < 200 && !closed; ++i) {
        closed = !trickler.send("t") || trickler.closedByServer(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed) << "a body of a byte each 50 ms was still read after 10 s";

    Client steady(server.port());
    steady.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 1000\r\n\r\n");
    for (int i = 0; i < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(steady.send(std::string(100, 's')));
    }
    EXPECT_NE(steady.receive().find("body:sss"), std::string::npos);
}

TEST(LoopbackServer, ConnectionsOnWhichNothingMovesAreClosed) {
    http::ServerSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(500);
    settings.headerTimeout = std::chrono::milliseconds(500);
    settings.stallTimeout = std::chrono::milliseconds(500);
    RunningServer server(settings, quickFor("/q"), echoBody());

    Client silent(server.port());
    EXPECT_TRUE(silent.closedByServer());

    Client servedThenIdle(server.port());
    EXPECT_NE(servedThenIdle.get("/q").find("quick"), std::string::npos);
    EXPECT_TRUE(servedThenIdle.closedByServer());

    Client stalledBody(server.port());
    stalledBody.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nhello");
    EXPECT_TRUE(stalledBody.closedByServer());

    // Headers that keep trickling in still have to be complete in time.
    Client slowHeaders(server.port());
    bool closed = false;
    slowHeaders.send("GET /q HTTP/1.1\r\nHost: x\r\n");
    for (int i = 0; i < 400 && !closed; ++i) {
        closed = !slowHeaders.send("X: y\r\n") ||
                 slowHeaders.closedByServer(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(closed);
}

TEST(LoopbackServer, ABodyThatKeepsComingIsReadHoweverLongItTakes) {
    http::ServerSettings settings;
    settings.idleTimeout = std::chrono::milliseconds(500);
    settings.headerTimeout = std::chrono::milliseconds(500);
    settings.stallTimeout = std::chrono::seconds(3);
    RunningServer server(settings, {}, echoBody());
    Client client(server.port());
    client.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n");
    for (const char c : std::string("trickled")) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(client.send(std::string(1, c)));
    }
    EXPECT_NE(client.receive().find("body:trickled"), std::string::npos);
}

TEST(LoopbackServer, RepliesGoOutWithTheirHeadersInOrder) {
    // An HTTP/1.0 request gets an HTTP/1.0 reply; one whose headers name "Connection: close"
    // keeps it where it is and ends its connection; a refusal from the headers of a request
    // with a body closes the connection after its own headers.
    RunningServer server(
        {},
        [](const http::Request& request) -> http::QuickAnswer {
            if (request.target != "/refused") {
                return http::BlockingHandler{};
            }
            http::Response response = http::makeResponse(request, 403, "no", "text/plain");
            response.set("X-Extra", "1");
            return response;
        },
        [](http::Request& request) {
            if (request.target == "/empty") {
                return http::makeResponse(request, 428, {});
            }
            http::Response response = http::makeResponse(request, 404, "gone");
            if (request.target == "/close") {
                response.headers = {{"Connection", "close"}, {"Content-Type", "text/plain"}};
            }
            response.set("X-Seen", request.method + " " + request.target);
            return response;
        });
    const struct {
        std::string request;
        std::string reply;
        bool closes;
    } cases[] = {
        {"GET /a HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nX-Seen: GET /a\r\nContent-Length: 4\r\n\r\ngone", false},
        {"GET /a HTTP/1.0\r\n\r\n",
         "HTTP/1.0 404 Not Found\r\nX-Seen: GET /a\r\nContent-Length: 4\r\n\r\ngone", true},
        {"GET /empty HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 428 Precondition Required\r\nContent-Length: 0\r\n\r\n", false},
        {"GET /close HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Type: text/plain\r\n"
         "X-Seen: GET /close\r\nContent-Length: 4\r\n\r\ngone",
         true},
        {"PUT /refused HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n",
         "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Extra: 1\r\n"
         "Connection: close\r\nContent-Length: 2\r\n\r\nno",
         true},
    };
    for (const auto& c : cases) {
        Client client(server.port());
        client.send(c.request);
        EXPECT_EQ(client.receive(), c.reply) << c.request;
        if (c.closes) {
            EXPECT_TRUE(client.closedByServer()) << c.request;
        } else {
            EXPECT_NE(client.get("/a").find("gone"), std::string::npos) << c.request;
        }
    }
}

TEST(LoopbackServer, AReplyLargerThanTheSocketTakesAtOnceArrivesWholeAndInOrder) {
    // Far more than a loopback socket buffers: the reply goes out in several writes, each
    // going on in the body where the last one stopped.
    std::string large(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<char>('a' + (i * 7 + i / 4093) % 26);
    }
    RunningServer server({}, nullptr, [&large](http::Request& request) {
        http::Response response = http::makeResponse(request, 200, large);
        response.set("X-Long", std::string(300, 'h'));
        return response;
    });
    Client client(server.port());
    for (int round = 0; round < 2; ++round) {
        const std::string reply = client.get("/large");
        const std::string head = "HTTP/1.1 200 OK\r\nX-Long: " + std::string(300, 'h') +
                                 "\r\nContent-Length: " + std::to_string(large.size()) + "\r\n\r\n";
        ASSERT_EQ(reply.size(), head.size() + large.size());
        EXPECT_EQ(reply.substr(0, head.size()), head);
        EXPECT_TRUE(reply.compare(head.size(), std::string::npos, large) == 0);
    }
}

// A body of `size` bytes ('a' to 'z' over and over) that counts what has been read of it.
class CountingSource : public http::BodySource {
  public:
    CountingSource(std::uint64_t size, std::atomic<std::uint64_t>& read)
        : size_(size), read_(read) {}
    std::uint64_t size() const override { return size_; }
    Status readSome(std::string& out, std::size_t room) override {
        const auto part = static_cast<std::size_t>(std::min<std::uint64_t>(room, size_ - given_));
        for (std::size_t i = 0; i < part; ++i) {
            out += static_cast<char>('a' + (given_ + i) % 26);
        }
        given_ += part;
        read_ += part;
        return {};
    }

  private:
    std::uint64_t size_;
    std::uint64_t given_ = 0;
    std::atomic<std::uint64_t>& read_;
};

// A streamed body arrives whole and in order, with its length; and it is read only as its
// client takes it: one that reads nothing has little more than the socket holds read for it.
TEST(LoopbackServer, AStreamedBodyIsReadOnlyAsItsClientTakesIt) {
    constexpr std::uint64_t kSize = 32 * 1024 * 1024;
    std::atomic<std::uint64_t> readForIdle{0};
    std::atomic<std::uint64_t> readForReader{0};
    RunningServer server(
        {},
        [&](const http::Request& request) -> http::QuickAnswer {
            http::Response response = http::makeResponse(request, 200, {});
            response.source = std::make_shared<CountingSource>(
                kSize, request.target == "/idle" ? readForIdle : readForReader);
            return response;
        },
        echoBody());
    Client idle(server.port());
    ASSERT_TRUE(idle.send("GET /idle HTTP/1.1\r\nHost: x\r\n\r\n"));
    Client reader(server.port());
    const std::string reply = reader.get("/read");
    ASSERT_NE(reply.find("Content-Length: " + std::to_string(kSize) + "\r\n"), std::string::npos);
    const std::string body = reply.substr(reply.find("\r\n\r\n") + 4);
    ASSERT_EQ(body.size(), kSize);
    for (std::size_t i = 0; i < body.size(); i += 4093) {
        ASSERT_EQ(body[i], static_cast<char>('a' + i % 26)) << i;
    }
    EXPECT_LT(readForIdle.load(), 8u * 1024 * 1024) << "read although its client takes nothing";
}

// Replies held for clients that read nothing stay within one budget: beyond it, of the replies
// that stand still, the one holding most goes first, and only as many as bring the total within.
TEST(LoopbackServer, BeyondTheReplyBudgetTheStalledReplyHoldingMostIsClosed) {
    constexpr std::size_t kMiB = 1024 * 1024;
    http::ServerSettings settings;
    settings.replyBudget = 6 * kMiB;
    RunningServer server(settings, nullptr, [](http::Request& request) {
        const std::size_t size = request.target == "/large" ? 24 * kMiB : 4 * kMiB;
        return http::makeResponse(request, 200, std::string(size, 'r'));
    });
    const std::string head = " HTTP/1.1\r\nHost: x\r\n\r\n";
    Client small(server.port());
    ASSERT_TRUE(small.send("GET /small" + head));
    Client large(server.port());
    ASSERT_TRUE(large.send("GET /large" + head));
    // Neither client reads: both replies stand still, and the two together hold more than the
    // budget. The server looks at stalled replies about once a second.
    std::this_thread::sleep_for(std::chrono::seconds(4));
    EXPECT_TRUE(large.closedByServer());
    EXPECT_LT(large.pending().size(), 24 * kMiB) << "the reply holding most went out whole";
    const std::string whole = small.receive();
    EXPECT_EQ(whole.size() - whole.find("\r\n\r\n") - 4, 4 * kMiB);
}

TEST(LoopbackServer, AReplyCanStopTheServerOnceItHasGoneOut) {
    // As the sign-in callback does: its reply is sent whole, then the server stops.
    http::ServerSettings settings;
    settings.addresses = {"127.0.0.1", "::1"};  // ::1 skipped where the system has no IPv6
    http::LoopbackServer* serving = nullptr;
    std::atomic<int> sentCount = 0;
    http::LoopbackServer server(settings, {}, [&](http::Request& request) {
        http::Response response = http::makeResponse(request, 200, "bye");
        if (request.target == "/last") {
            response.afterSent = [&] {
                ++sentCount;
                serving->stop();
            };
        }
        return response;
    });
    serving = &server;
    ASSERT_TRUE(server.listen());
    std::thread thread([&] { EXPECT_TRUE(server.run()); });
    Client other(server.boundPort());
    EXPECT_NE(other.get("/other").find("bye"), std::string::npos);
    Client last(server.boundPort());
    EXPECT_NE(last.get("/last").find("bye"), std::string::npos);
    thread.join();  // run() has returned
    EXPECT_EQ(sentCount, 1);
}

TEST(LoopbackServer, AnAddressInUseFailsListenEvenAfterTheFirst) {
    net::io_context io;
    tcp::acceptor holder(io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0));
    const std::uint16_t held = holder.local_endpoint().port();
    // The first address is taken: listen fails and says where.
    http::ServerSettings first;
    first.port = held;
    http::LoopbackServer firstServer(first, {}, echoBody());
    const Status failed = firstServer.listen();
    ASSERT_FALSE(failed);
    EXPECT_TRUE(
        failed.error().text.starts_with("listen tcp 127.0.0.1:" + std::to_string(held) + ": "))
        << failed.error().text;
    // A later address that exists but is taken is no reason to skip it.
    http::ServerSettings later;
    later.addresses = {"127.0.0.2", "127.0.0.1"};
    later.port = held;
    http::LoopbackServer laterServer(later, {}, echoBody());
    EXPECT_FALSE(laterServer.listen());
}

}  // namespace
}  // namespace launcher
