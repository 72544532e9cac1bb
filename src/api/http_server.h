// A small HTTP/1.1 server on loopback addresses, built on Boost.Beast. Sockets are served
// asynchronously by a few I/O threads, so an idle keep-alive connection costs no thread; every
// accepted socket gets TCP_NODELAY. Each request first goes to the quick handler on the I/O
// thread; when that declines, the blocking handler runs on a worker thread, so a handler that
// waits for a lock or reads files never stops other connections from being read.
#pragma once

#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"

namespace launcher::http {

using Request = boost::beast::http::request<boost::beast::http::string_body>;
using Response = boost::beast::http::response<boost::beast::http::string_body>;

// Runs on an I/O thread and must not block; std::nullopt hands the request to the blocking
// handler.
using QuickHandler = std::function<std::optional<Response>(const Request&)>;
// Runs on a worker thread; may block.
using BlockingHandler = std::function<Response(const Request&)>;

struct ServerSettings {
    std::vector<std::string> addresses = {"127.0.0.1"};  // numeric loopback addresses
    std::uint16_t port = 0;
    std::size_t bodyLimit = 64 * 1024 * 1024;  // larger bodies are answered 413
    unsigned ioThreads = 2;
    unsigned workerThreads = 8;
    // Addresses after the first that cannot be bound (say ::1 without IPv6) are skipped.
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
    // error). Blocking.
    Status run();
    // Ends run(); connections are dropped. Thread-safe.
    void stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A plain reply with the status and body; Content-Type only when given.
Response makeResponse(const Request& request, unsigned status, std::string body,
                      std::string_view contentType = {});

}  // namespace launcher::http
