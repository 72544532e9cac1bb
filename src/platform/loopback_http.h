// A small HTTP/1.1 server on loopback addresses, built on Boost.Beast. One I/O thread serves all
// sockets asynchronously from one event loop, so an idle keep-alive connection costs no thread
// and a request answered from memory is read, answered and written without leaving that thread;
// every accepted socket gets TCP_NODELAY. As soon as a request's headers are in, and before any
// of its body is read, it goes to the quick handler on the I/O thread, so a refusal never costs
// the memory of a body; when that hands the request on, the body is read and the work it handed
// on (or the blocking handler) runs on a worker thread, so a handler that waits for a lock or reads
// files never stops other connections from being read. The worker writes that reply itself, without
// waking the I/O thread for it. A reply goes out as its head and its body, two buffers in one
// system call.
//
// No client can take the server down: open connections are capped (at the cap the one that has
// made no progress for the longest is closed), a connection that stays idle, or whose headers
// take too long, or whose body moves too slowly, or on which nothing moves in the middle of a
// reply, is closed, and the bodies being read at one time are
// held within one memory budget. The lines that frame a chunked body are held to the head's size
// limit, and a body framed by any other transfer coding is refused, never read as the next
// request.
//
// The service's API and the sign-in callback both serve through it. Requests and replies are
// plain values here; the HTTP library stays inside loopback_http.cpp.
// run blocks until the server stops; a handler runs on the I/O thread (quick) or a worker.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace launcher::http {

struct Header {
    std::string name;
    std::string value;
};

struct Request {
    std::string method;           // as sent: "GET", "PUT"...
    std::string target;           // as sent: path and query
    unsigned version = 11;        // 10 for HTTP/1.0, 11 for HTTP/1.1
    std::vector<Header> headers;  // in the order received, repeated names kept
    std::string body;
    // Whether the client lets the connection carry another request (its version and Connection
    // header).
    bool keepAlive = true;

    // Headers by name, letter case ignored; find gives the first one's value, or nullptr.
    std::size_t count(std::string_view name) const;
    const std::string* find(std::string_view name) const;
};

// A reply body read piece by piece as the connection takes it (Response::source), instead of
// being held whole: a large reply, or one whose client reads slowly or not at all, holds one
// piece at a time. It is read on the thread that writes the reply; a read must not block long.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // The body's length, sent as its Content-Length; the source gives exactly that many bytes.
    virtual std::uint64_t size() const = 0;
    // Appends the next bytes, at most `room` of them, to `out`. An error, or no bytes before the
    // end, ends the connection: the reply's head has gone out and cannot be taken back.
    virtual Status readSome(std::string& out, std::size_t room) = 0;
};

struct Response {
    unsigned status = 200;
    unsigned version = 11;
    // In the order they are sent, before Content-Length (added by the server); a reply that
    // names "Connection: close" ends its connection.
    std::vector<Header> headers;
    std::string body;
    // When set, the body comes from here instead (the reply must name neither its connection
    // nor its length).
    std::shared_ptr<BodySource> source;
    // Runs on the I/O thread once the reply has been written, or its connection has ended first.
    std::function<void()> afterSent;

    // Replaces every header of the name (letter case ignored) with one at the end.
    void set(std::string_view name, std::string value);
};

// Gets the whole request and may take its body. Runs on a worker thread; may block.
using BlockingHandler = std::function<Response(Request&)>;
// What the quick handler makes of a request's head: its reply, or the work that answers it once
// its body has been read, which runs on a worker (empty work: the server's blocking handler). So
// what the quick handler found out about the request goes with it to the worker.
using QuickAnswer = std::variant<Response, BlockingHandler>;
// Gets the request with its headers only (the body is empty, not yet read). Runs on the I/O thread
// and must not block. A request answered here that announced a body is answered with
// "Connection: close", since its body is never read.
using QuickHandler = std::function<QuickAnswer(const Request&)>;
// The reply to a request the server refuses itself, from what it read of it: 400 (not HTTP, or a
// chunk line or trailers over the head's limit), 413 (body over the limit), 431 (head over the
// limit), 501 (a transfer coding other than chunked) or 503 (no room in the body budget).
using RefusalReply = std::function<Response(const Request&, unsigned status)>;

struct ServerSettings {
    std::vector<std::string> addresses = {"127.0.0.1"};  // numeric loopback addresses
    std::uint16_t port = 0;
    // The request line and headers together; a larger head is answered 431. Each chunk line of
    // a chunked body (its size and extensions) and its trailers are held to the same limit, and
    // answered 400 beyond it.
    std::size_t headLimit = 8 * 1024;
    std::size_t bodyLimit = 64 * 1024 * 1024;  // larger bodies are answered 413
    // The bodies of all requests being read or handled at one time are held within two budgets;
    // a request whose body would go beyond its budget is answered 503 and its connection closed.
    // A body announced larger than bookedBodyLength holds its whole length from its head on, so
    // that large uploads go one after the other instead of all failing halfway; so does a body
    // of unknown length as it grows. Smaller bodies, the API's own, share a budget of their own
    // and hold only what has arrived: a client that announces a body and sends it slowly, or a
    // large upload, keeps no room from them. When that budget is full, the small body that has
    // moved least recently is closed to make room, instead of refusing the one that moves now.
    std::size_t bodyBudget = 64 * 1024 * 1024;
    std::size_t bookedBodyLength = 1024 * 1024;
    std::size_t smallBodyBudget = 16 * 1024 * 1024;
    RefusalReply refusalReply;  // empty: the status with an empty body
    // Open connections. The next one accepted closes a connection done but for what its client
    // still sends, else the one that has made no progress for the longest, whatever it waits
    // for: a request, the rest of its headers, its body, or its client to read a reply. One
    // being handled is never closed for it, and a newcomer only when every other one is.
    std::size_t maxConnections = 512;
    // A connection that waits this long for the first byte of its next request is closed.
    std::chrono::milliseconds idleTimeout = std::chrono::seconds(120);
    // A request whose headers are not complete this long after its first byte is closed.
    std::chrono::milliseconds headerTimeout = std::chrono::seconds(10);
    // A body being read, or a reply being written, on which nothing moves this long is closed.
    std::chrono::milliseconds stallTimeout = std::chrono::seconds(60);
    // A body must keep moving: after the grace from the end of its head, a body that brought
    // fewer than `minBodyBytes` (or the rest of its announced length, if less) in any period of
    // `minBodyPeriod` is closed. Bytes that trickle in cannot hold a connection for long.
    std::size_t minBodyBytes = 1024;
    std::chrono::milliseconds minBodyPeriod = std::chrono::seconds(5);
    std::chrono::milliseconds bodyGrace = std::chrono::seconds(5);
    // Each connection's sending buffer in the system. A reply larger than that and what its
    // client's side takes waits in the server until the client reads it, and the connection's
    // next request is not read before its last reply has gone: a client that never reads its
    // replies has no further request answered. 0 leaves the system's own (growing) size.
    std::size_t sendBuffer = 64 * 1024;
    // The reply bytes held in the server for clients that do not read them, by all connections
    // together. Beyond it, the connections whose replies have not moved for a second are closed,
    // the one holding most first. A streamed reply holds one piece at a time.
    std::size_t replyBudget = 32 * 1024 * 1024;
    // Threads that run the blocking handler. One is enough when the handlers take one lock in
    // turn anyway; more would only add hand-offs and allocator pools.
    unsigned workerThreads = 1;
    // Addresses after the first that the system does not have (say ::1 without IPv6) are
    // skipped; any other failure to listen on one fails listen().
    bool laterAddressesOptional = true;
};

class LoopbackServer {
  public:
    LoopbackServer(ServerSettings settings, QuickHandler quick, BlockingHandler blocking);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Binds and listens on every address. Does not accept yet.
    Status listen();
    // The port bound on the first address (useful with port 0).
    std::uint16_t boundPort() const;
    // Accepts and serves until stop() is called (success) or accepting fails for good (the
    // error). The calling thread is the I/O thread. Blocking.
    Status run();
    // Ends run(); connections are dropped. Thread-safe, also from a handler or afterSent.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A plain reply with the status and body; Content-Type only when given.
Response makeResponse(const Request& request, unsigned status, std::string body,
                      std::string_view contentType = {});

}  // namespace launcher::http
