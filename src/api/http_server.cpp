/*
 * Serves HTTP over TCP with Boost.Asio and Beast. listen() must come before run(), because run()
 * starts one accept chain for each acceptor that listen() stored and then lends its own thread to
 * the io_context. Each accepted socket becomes a session on its own strand, which loops through
 * header, body, handler and write until an error or a reply without keep-alive ends it. Blocking
 * handlers run on a separate pool and post their response back to the strand, so the pool never
 * touches a socket. Sessions refer to the handlers stored in Impl, which must outlive them.
 */
#include "api/http_server.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/listen_probe.h"

namespace launcher::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

// Takes the HTTP version from the request, which also decides the default keep-alive of the reply.
// Content-Length is not set here; Session::write() adds it once the body is final.
Response makeResponse(const Request& request, unsigned status, std::string body,
                      std::string_view contentType) {
    Response response{static_cast<bhttp::status>(status), request.version()};
    if (!contentType.empty()) {
        response.set(bhttp::field::content_type,
                     beast::string_view(contentType.data(), contentType.size()));
    }
    response.body() = std::move(body);
    return response;
}

namespace {

struct Handlers {
    QuickHandler quick;
    BlockingHandler blocking;
    net::thread_pool* workers;
    std::size_t bodyLimit;
};

// One connection: read a request, answer it, read the next; one operation in flight at a time,
// so the session's members need no lock.
class Session : public std::enable_shared_from_this<Session> {
  public:
    Session(tcp::socket socket, const Handlers& handlers)
        : socket_(std::move(socket)), handlers_(handlers) {}

    void start() {
        beast::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        readHeader();
    }

  private:
    void readHeader() {
        // A Beast parser handles one message only, so each request gets a new one. buffer_ is kept
        // across requests because it may already hold the first bytes of the next.
        parser_.emplace();
        parser_->body_limit(handlers_.bodyLimit);
        bhttp::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (ec) {
            onReadError(ec);
            return;
        }
        // Clients that wait for a go-ahead before sending a large body get it at once.
        const auto expect = parser_->get()[bhttp::field::expect];
        // Version 11 means HTTP/1.1; a 1.0 client (version 10) does not know interim replies, so
        // its body is read straight away.
        if (beast::iequals(expect, "100-continue") && parser_->get().version() >= 11) {
            // async_write keeps only a reference to the message, so the completion handler shares
            // ownership of it until the write is done.
            auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(
                bhttp::status::continue_, parser_->get().version());
            bhttp::async_write(
                socket_, *interim,
                [self = shared_from_this(), interim](beast::error_code writeEc, std::size_t) {
                    if (writeEc) {
                        self->close();
                        return;
                    }
                    self->readBody();
                });
            return;
        }
        readBody();
    }

    void readBody() {
        bhttp::async_read(socket_, buffer_, *parser_,
                          [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              if (ec) {
                                  self->onReadError(ec);
                                  return;
                              }
                              self->dispatch();
                          });
    }

    void onReadError(beast::error_code ec) {
        // The size limit is tested first, since it belongs to the same error category as the
        // malformed-message errors below and would otherwise be answered 400. A client that closed
        // between requests or in the middle of one, and socket errors such as a reset, get no
        // reply. Example: header_limit gives 431, a bad request line gives 400.
        if (ec == bhttp::error::body_limit) {
            replyAndClose(413);
        } else if (ec.category() == beast::error_code(bhttp::error::end_of_stream).category() &&
                   ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
            replyAndClose(ec == bhttp::error::header_limit ? 431 : 400);
        } else {
            close();
        }
    }

    // Used when no complete request exists, so an empty HTTP/1.1 one stands in for it. The
    // connection has to end afterwards: the unread rest of the failed message would otherwise be
    // parsed as the next request.
    void replyAndClose(unsigned status) {
        Request bare;
        bare.version(11);
        Response response = makeResponse(bare, status, {});
        response.keep_alive(false);
        write(std::move(response));
    }

    void dispatch() {
        // The request moves into the session because the handlers take it by reference, and the
        // blocking one reads it after this function has returned. No new read starts before the
        // reply is written, so it stays unchanged meanwhile.
        request_ = parser_->release();
        if (handlers_.quick) {
            if (std::optional<Response> response = handlers_.quick(request_)) {
                write(std::move(*response));
                return;
            }
        }
        net::post(*handlers_.workers, [self = shared_from_this()] {
            Response response = self->handlers_.blocking(self->request_);
            // The socket's executor is the session's strand. Going back through it keeps the
            // write, and the members it changes, off the worker thread.
            net::post(self->socket_.get_executor(),
                      [self, response = std::move(response)]() mutable {
                          self->write(std::move(response));
                      });
        });
    }

    void write(Response response) {
        // Keep-alive is only ever switched off here, so a handler that asked to close, or
        // replyAndClose(), is not overruled.
        if (!request_.keep_alive()) {
            response.keep_alive(false);
        }
        // Sets the length headers from the body, so it has to follow the last change to it.
        response.prepare_payload();
        // The message must stay at a fixed place until the asynchronous write completes; the
        // member holds it until then.
        response_ = std::make_shared<Response>(std::move(response));
        bhttp::async_write(socket_, *response_,
                           [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               // Read before the reset below destroys the response. Clearing both
                               // messages also means that an idle connection does not hold on to
                               // their bodies.
                               const bool keepAlive = self->response_->keep_alive();
                               self->response_.reset();
                               self->request_ = {};
                               if (ec || !keepAlive) {
                                   self->close();
                                   return;
                               }
                               self->readHeader();
                           });
    }

    void close() {
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.close(ignored);
    }

    tcp::socket socket_;
    const Handlers& handlers_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;
    std::shared_ptr<Response> response_;
};

// Accept failures that pass (out of descriptors or memory, an aborted handshake): wait a
// little and accept again instead of giving up serving.
bool isPassingAcceptError(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory || ec == net::error::connection_aborted ||
           ec == net::error::connection_reset || ec == net::error::interrupted ||
           ec == net::error::try_again || ec.value() == ENFILE;
}

}  // namespace

// Members are initialised in the order of declaration, and that order matters: io and workers read
// settings, and handlers stores the address of workers. Destruction runs in reverse, so the
// acceptors go before io, which they use.
struct LoopbackServer::Impl {
    ServerSettings settings;
    net::io_context io{static_cast<int>(settings.ioThreads)};
    net::thread_pool workers{settings.workerThreads};
    Handlers handlers;
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    std::uint16_t port = 0;

    std::mutex mutex;  // guards failure and stopped
    std::optional<Error> failure;
    bool stopped = false;

    Impl(ServerSettings s, QuickHandler quick, BlockingHandler blocking)
        : settings(std::move(s)),
          handlers{std::move(quick), std::move(blocking), &workers, settings.bodyLimit} {}

    // Keeps one accept pending per acceptor by calling itself from the completion handler. The
    // backoff starts at 5 ms and doubles with each passing failure in a row: 5, 10, 20 and so on
    // to 640, then 1000, where it stays. A successful accept sets it back to 5.
    void accept(tcp::acceptor& acceptor, std::chrono::milliseconds backoff) {
        acceptor.async_accept(net::make_strand(io), [this, &acceptor, backoff](beast::error_code ec,
                                                                               tcp::socket socket) {
            // A cancelled accept ends the chain without counting as a failure.
            if (ec == net::error::operation_aborted) {
                return;
            }
            if (!ec) {
                std::make_shared<Session>(std::move(socket), handlers)->start();
                accept(acceptor, std::chrono::milliseconds(5));
                return;
            }
            if (isPassingAcceptError(ec)) {
                // The timer's own handler captures it, since destroying the timer would cancel the
                // wait.
                auto timer = std::make_shared<net::steady_timer>(io, backoff);
                timer->async_wait([this, &acceptor, backoff, timer](beast::error_code) {
                    accept(acceptor, std::min(backoff * 2, std::chrono::milliseconds(1000)));
                });
                return;
            }
            {
                // Several I/O threads may get here, hence the lock. The failure is stored before
                // io stops, so that run() finds it once its threads have finished.
                std::lock_guard lock(mutex);
                failure = Error{"accept tcp: " + ec.message()};
            }
            io.stop();
        });
    }
};

LoopbackServer::LoopbackServer(ServerSettings settings, QuickHandler quick,
                               BlockingHandler blocking)
    : impl_(std::make_unique<Impl>(std::move(settings), std::move(quick), std::move(blocking))) {}

// Joining the pool waits for blocking handlers still at work, which use the members of Impl and
// post to io. stop() does not wait for run(), so run() must have returned before the server is
// destroyed.
LoopbackServer::~LoopbackServer() {
    stop();
    impl_->io.stop();
    impl_->workers.join();
}

// The later addresses take the port of the first. With port 0, if the system gives the first
// address 50000, the second is bound to 50000 too.
Status LoopbackServer::listen() {
    std::uint16_t port = impl_->settings.port;
    for (std::size_t i = 0; i < impl_->settings.addresses.size(); ++i) {
        const std::string& text = impl_->settings.addresses[i];
        beast::error_code ec;
        const auto address = net::ip::make_address(text, ec);
        auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
        const tcp::endpoint endpoint(address, port);
        // Runs an action only while no error has occurred, so ec keeps the first failure,
        // including one from parsing the address.
        const auto step = [&](auto&& action) {
            if (!ec) {
                action();
            }
        };
        step([&] { acceptor->open(endpoint.protocol(), ec); });
        // Needs the native handle, so it comes after open(), and it runs before the socket is
        // bound. A non-zero result is a system error code.
        step([&] {
            if (const int error = platform::prepareListenerSocket(acceptor->native_handle())) {
                ec.assign(error, net::error::get_system_category());
            }
        });
        // Keeps the IPv6 socket from claiming IPv4 as well, so both kinds can listen on the same
        // port. The option must be set before bind().
        if (!ec && address.is_v6()) {
            acceptor->set_option(net::ip::v6_only(true), ec);
        }
        step([&] { acceptor->bind(endpoint, ec); });
        step([&] { acceptor->listen(net::socket_base::max_listen_connections, ec); });
        if (ec) {
            if (i > 0 && impl_->settings.laterAddressesOptional) {
                continue;
            }
            return fail("listen tcp " + text + ":" + std::to_string(port) + ": " + ec.message());
        }
        if (i == 0) {
            port = acceptor->local_endpoint().port();
            impl_->port = port;
        }
        impl_->acceptors.push_back(std::move(acceptor));
    }
    return {};
}

std::uint16_t LoopbackServer::boundPort() const {
    return impl_->port;
}

Status LoopbackServer::run() {
    {
        // A stop() that came before run() is honoured here. One that comes just after this check
        // works too, because a stopped io_context returns from run() at once until it is
        // restarted.
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) {
            return {};
        }
    }
    // The accepts are started before any thread runs io, since io_context::run() returns when it
    // has no work.
    for (auto& acceptor : impl_->acceptors) {
        impl_->accept(*acceptor, std::chrono::milliseconds(5));
    }
    std::vector<std::thread> threads;
    // Counts from 1 because the calling thread is the first I/O thread: with ioThreads 2, one more
    // is started.
    for (unsigned i = 1; i < impl_->settings.ioThreads; ++i) {
        threads.emplace_back([this] { impl_->io.run(); });
    }
    impl_->io.run();
    for (auto& thread : threads) {
        thread.join();
    }
    std::lock_guard lock(impl_->mutex);
    if (impl_->failure) {
        return std::unexpected(*impl_->failure);
    }
    return {};
}

void LoopbackServer::stop() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopped = true;
    }
    impl_->io.stop();
}

}  // namespace launcher::http
