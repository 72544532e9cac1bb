#include "platform/loopback_http.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cerrno>
#include <chrono>
#include <limits>
#include <mutex>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "platform/listen_probe.h"

namespace launcher::http {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = net::ip::tcp;

std::size_t Request::count(std::string_view name) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        headers, [name](const Header& header) { return equalsIgnoreCase(header.name, name); }));
}

const std::string* Request::find(std::string_view name) const {
    const auto it = std::ranges::find_if(
        headers, [name](const Header& header) { return equalsIgnoreCase(header.name, name); });
    return it == headers.end() ? nullptr : &it->value;
}

void Response::set(std::string_view name, std::string value) {
    std::erase_if(headers,
                  [name](const Header& header) { return equalsIgnoreCase(header.name, name); });
    headers.push_back({std::string(name), std::move(value)});
}

Response makeResponse(const Request& request, unsigned status, std::string body,
                      std::string_view contentType) {
    Response response;
    response.status = status;
    response.version = request.version;
    if (!contentType.empty()) {
        response.set("Content-Type", std::string(contentType));
    }
    response.body = std::move(body);
    return response;
}

namespace {

using BeastRequest = bhttp::request<bhttp::string_body>;
using BeastResponse = bhttp::response<bhttp::string_body>;

// The request as handlers see it; the body is moved out of `message`.
Request plainRequest(BeastRequest& message) {
    Request request;
    request.method.assign(message.method_string().data(), message.method_string().size());
    request.target.assign(message.target().data(), message.target().size());
    request.version = message.version();
    for (const auto& field : message) {
        request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
    }
    request.body = std::move(message.body());
    request.keepAlive = message.keep_alive();
    return request;
}

// The reply as it goes out: headers in their order, then what closing the connection takes
// (unless the reply names it already), then the Content-Length that prepare_payload adds.
BeastResponse wireResponse(Response& response, bool keepAlive) {
    BeastResponse message{static_cast<bhttp::status>(response.status), response.version};
    for (const Header& header : response.headers) {
        message.insert(beast::string_view(header.name.data(), header.name.size()),
                       beast::string_view(header.value.data(), header.value.size()));
    }
    message.body() = std::move(response.body);
    if (!keepAlive && message.keep_alive()) {
        message.keep_alive(false);
    }
    message.prepare_payload();
    return message;
}

// The head of a reply as the HTTP library writes it: the status line, then each header as
// "Name: value" in order, then the empty line. Written by hand into one string, so that the head
// goes out as one piece beside the body, in one system call with two buffers.
void appendStatusLine(std::string& head, unsigned version, unsigned status) {
    const beast::string_view reason = bhttp::obsolete_reason(static_cast<bhttp::status>(status));
    head += "HTTP/";
    head += static_cast<char>('0' + version / 10);
    head += '.';
    head += static_cast<char>('0' + version % 10);
    head += ' ';
    head += std::to_string(status);
    head += ' ';
    head.append(reason.data(), reason.size());
    head += "\r\n";
}

void appendField(std::string& head, std::string_view name, std::string_view value) {
    head += name;
    head += ": ";
    head += value;
    head += "\r\n";
}

void appendWireHead(std::string& head, const BeastResponse& message) {
    appendStatusLine(head, message.version(), message.result_int());
    for (const auto& field : message) {
        appendField(head, std::string_view(field.name_string().data(), field.name_string().size()),
                    std::string_view(field.value().data(), field.value().size()));
    }
    head += "\r\n";
}

// Whether the library's message would add nothing to the reply but what appendPlainHead writes:
// the reply names neither its connection nor its body's length or coding, and its status is one
// that has a body.
bool isPlainReply(const Response& response) {
    if ((response.status >= 100 && response.status < 200) || response.status == 204 ||
        response.status == 304) {
        return false;
    }
    return std::ranges::none_of(response.headers, [](const Header& header) {
        return equalsIgnoreCase(header.name, "Connection") ||
               equalsIgnoreCase(header.name, "Content-Length") ||
               equalsIgnoreCase(header.name, "Transfer-Encoding");
    });
}

// The head of a plain reply, byte for byte what the library writes for it: an HTTP/1.1 reply that
// ends its connection says so, an HTTP/1.0 reply never keeps its connection, and the
// Content-Length comes last.
void appendPlainHead(std::string& head, const Response& response, bool keepsAlive,
                     std::uint64_t bodyLength) {
    appendStatusLine(head, response.version, response.status);
    for (const Header& header : response.headers) {
        appendField(head, header.name, header.value);
    }
    if (response.version >= 11 && !keepsAlive) {
        appendField(head, "Connection", "close");
    }
    appendField(head, "Content-Length", std::to_string(bodyLength));
    head += "\r\n";
}

using Clock = std::chrono::steady_clock;

// The time on the clock of the connections' time-outs.
Clock::rep clockNow() {
    return Clock::now().time_since_epoch().count();
}

class Session;

// What the connections of one server share.
struct Shared {
    Shared(ServerSettings s, QuickHandler q, BlockingHandler b)
        : settings(std::move(s)), quick(std::move(q)), blocking(std::move(b)) {}

    ServerSettings settings;
    QuickHandler quick;
    BlockingHandler blocking;
    net::thread_pool* workers = nullptr;

    std::mutex mutex;  // guards sessions
    std::unordered_set<Session*> sessions;
    // Bytes of request bodies held by all connections together.
    std::atomic<std::size_t> bodyBytes{0};       // held by large and chunked bodies
    std::atomic<std::size_t> smallBodyBytes{0};  // held by the other bodies
    // Bytes of replies held until their clients take them.
    std::atomic<std::size_t> replyBytes{0};
};

// Closes the connections whose replies have not moved for a while, the one holding most first,
// until the replies held are within their budget again. Thread-safe.
void closeStalledReplies(Shared& shared);

// One connection: read a request, answer it, read the next; one operation in flight at a time,
// so the session's members need no lock. Its phase and the times kept beside it are atomic, so
// that the sweep and the acceptor may look at them and closeSoon be called from any thread.
class Session : public std::enable_shared_from_this<Session> {
  public:
    enum class Phase { waiting, header, body, handling, writing, draining, closed };

    Session(tcp::socket socket, Shared& shared) : socket_(std::move(socket)), shared_(shared) {}

    ~Session() {
        releaseBody();
        releaseReply();
        std::lock_guard lock(shared_.mutex);
        shared_.sessions.erase(this);
    }

    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void start() {
        beast::error_code ignored;
        socket_.set_option(tcp::no_delay(true), ignored);
        if (shared_.settings.sendBuffer > 0) {
            socket_.set_option(
                net::socket_base::send_buffer_size(static_cast<int>(std::min<std::size_t>(
                    shared_.settings.sendBuffer, std::numeric_limits<int>::max()))),
                ignored);
        }
        // A write never waits for room in the socket: the worker writes what the socket takes at
        // once and leaves the rest to the I/O thread.
        socket_.non_blocking(true, ignored);
        {
            std::lock_guard lock(shared_.mutex);
            shared_.sessions.insert(this);
        }
        waitForRequest();
    }

    // Closes the connection on the I/O thread. Thread-safe.
    void closeSoon() {
        phase_.store(Phase::closed);
        net::dispatch(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    Phase phase() const { return phase_.load(); }
    // When the current phase began.
    Clock::rep phaseStart() const { return phaseStart_.load(); }

    // Whether the connection has waited longer than its phase allows.
    bool overdue(Clock::rep now) {
        const auto passed = [now](const std::atomic<Clock::rep>& since) {
            return Clock::duration(now - since.load());
        };
        switch (phase_.load()) {
            case Phase::waiting:
                return passed(phaseStart_) >= shared_.settings.idleTimeout;
            case Phase::header:
                return passed(phaseStart_) >= shared_.settings.headerTimeout;
            case Phase::body:
                return passed(lastProgress_) >= shared_.settings.stallTimeout || tooSlow(now);
            case Phase::writing:
                return passed(lastProgress_) >= shared_.settings.stallTimeout;
            case Phase::draining:
                return passed(phaseStart_) >= std::min(shared_.settings.stallTimeout, kLinger);
            case Phase::handling:
            case Phase::closed:
                return false;
        }
        return false;
    }

    // Whether the body being read brought too little in the period that has just ended; each
    // period that brought enough starts the next. Runs on the I/O thread, which alone reads a
    // body, so the marks need no lock.
    bool tooSlow(Clock::rep now) {
        const Clock::duration period = shared_.settings.minBodyPeriod;
        if (Clock::duration(now - rateMark_) < period) {
            return false;
        }
        const std::uint64_t moved = bodyReceived_ - rateMarkBytes_;
        std::uint64_t needed = shared_.settings.minBodyBytes;
        if (bodyLength_) {
            needed = std::min(needed, *bodyLength_ - std::min(*bodyLength_, rateMarkBytes_));
        }
        if (moved < needed) {
            return true;
        }
        rateMark_ = now;
        rateMarkBytes_ = bodyReceived_;
        return false;
    }

    // Since when the connection has made no progress: the last bytes of a body or a reply that
    // moved, else the start of its phase (a head counts only once it is whole).
    Clock::rep lastProgress() const { return lastProgress_.load(); }
    // The bytes of the reply being written that the server still holds.
    std::size_t replyHeld() const { return replyHeld_.load(); }

  private:
    static constexpr std::size_t kReadSize = 16 * 1024;
    // The piece of a streamed reply body read at a time.
    static constexpr std::size_t kPieceSize = 64 * 1024;
    // How long what a client still sends after its last reply is read and thrown away.
    static constexpr std::chrono::milliseconds kLinger = std::chrono::seconds(5);

    void enter(Phase next) {
        // A close asked for from another thread stays in force.
        Phase current = phase_.load();
        while (current != Phase::closed && !phase_.compare_exchange_weak(current, next)) {
        }
        const Clock::rep now = clockNow();
        phaseStart_.store(now);
        lastProgress_.store(now);
    }

    void progressed() { lastProgress_.store(clockNow()); }

    bool closing() const { return phase_.load() == Phase::closed; }

    // Between requests: wait for the first byte of the next one. Its arrival starts the clock of
    // the header time-out.
    void waitForRequest() {
        enter(Phase::waiting);
        newParser();
        if (buffer_.size() > 0) {
            parseHeaderNow();
            return;
        }
        readFirstBytes();
    }

    void newParser() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(std::min<std::size_t>(
            shared_.settings.headLimit, std::numeric_limits<std::uint32_t>::max())));
        // The body limit is applied once the headers have been looked at, so that a request
        // refused by its headers is answered for that reason and not for its size.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser_->on_chunk_header(onChunkLine_);
    }

    void readFirstBytes() {
        socket_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->buffer_.commit(n);
                                    if (ec || self->closing()) {
                                        self->close();
                                        return;
                                    }
                                    self->parseHeaderNow();
                                });
    }

    // A request's head is usually whole once its first bytes are in (or it waits in the buffer
    // behind the one before): parsed here at once, it spares a round through the event loop.
    // Otherwise the rest of it is read.
    void parseHeaderNow() {
        enter(Phase::header);
        beast::error_code ec;
        buffer_.consume(parser_->put(buffer_.data(), ec));
        if (ec == bhttp::error::need_more || (!ec && !parser_->is_header_done())) {
            readHeader();
            return;
        }
        onHeader(ec);
    }

    void readHeader() {
        enter(Phase::header);
        bhttp::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->onHeader(ec); });
    }

    void onHeader(beast::error_code ec) {
        if (closing()) {
            close();
            return;
        }
        if (ec) {
            onReadError(ec);
            return;
        }
        enter(Phase::handling);
        BeastRequest& head = parser_->get();
        // A body framed by a coding this server does not read has no end it could find: read
        // as no body, its bytes would be taken for the next request.
        if (!readableTransferCoding(head)) {
            refuse(plainRequest(head), 501);
            return;
        }
        const boost::optional<std::uint64_t> length = parser_->content_length();
        const bool announcesBody = parser_->chunked() || length.value_or(0) > 0;
        if (shared_.quick) {
            QuickAnswer answer = shared_.quick(plainRequest(head));
            if (Response* response = std::get_if<Response>(&answer)) {
                // The body, if any, is left unread, so the connection cannot carry another
                // request.
                write(std::move(*response), head.keep_alive() && !announcesBody);
                return;
            }
            work_ = std::get<BlockingHandler>(std::move(answer));
        }
        if (length && *length > shared_.settings.bodyLimit) {
            replyAndClose(413);
            return;
        }
        releaseBody();
        bodyLength_ = length ? std::optional<std::uint64_t>(*length) : std::nullopt;
        bodyReceived_ = 0;
        rateMarkBytes_ = 0;
        rateMark_ = clockNow() +
                    std::chrono::duration_cast<Clock::duration>(shared_.settings.bodyGrace).count();
        bookedBody_ = length && *length > shared_.settings.bookedBodyLength;
        smallBody_ = length && !bookedBody_;
        if (!holdBody(bookedBody_ ? static_cast<std::size_t>(*length) : 0)) {
            replyBusy();
            return;
        }
        parser_->body_limit(std::uint64_t{shared_.settings.bodyLimit});
        // Clients that wait for a go-ahead before sending a large body get it at once.
        if (beast::iequals(head[bhttp::field::expect], "100-continue") && head.version() >= 11) {
            auto interim = std::make_shared<bhttp::response<bhttp::empty_body>>(
                bhttp::status::continue_, head.version());
            enter(Phase::writing);
            bhttp::async_write(
                socket_, *interim,
                [self = shared_from_this(), interim](beast::error_code writeEc, std::size_t) {
                    if (writeEc || self->closing()) {
                        self->close();
                        return;
                    }
                    self->enter(Phase::body);
                    self->parseBody();
                });
            return;
        }
        enter(Phase::body);
        parseBody();
    }

    // Whether the request's body, if any, is framed as this server reads it: by its length, or
    // by no coding but chunked (named once, letter case ignored).
    static bool readableTransferCoding(const BeastRequest& head) {
        const std::size_t codings = head.count(bhttp::field::transfer_encoding);
        return codings == 0 ||
               (codings == 1 && beast::iequals(head[bhttp::field::transfer_encoding], "chunked"));
    }

    // Parses what of the body has arrived, then reads more, piece by piece: each piece counts as
    // progress and the body's memory is held against the budget as it grows. What the parser
    // leaves in the buffer is the start of a chunk line or of the trailers, still without its end;
    // a chunk line or the trailers beyond the head's limit are refused as they arrive, so that
    // neither can grow without bound.
    void parseBody() {
        // A chunk line is parsed with the line end of the chunk before it.
        const std::size_t lineLimit = shared_.settings.headLimit + 2;
        while (buffer_.size() > 0 && !parser_->is_done()) {
            sawChunkLine_ = false;
            beast::error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if ((sawChunkLine_ && used > lineLimit) ||
                (ec == bhttp::error::need_more && buffer_.size() > lineLimit)) {
                replyAndClose(400);
                return;
            }
            if (ec == bhttp::error::need_more || (!ec && used == 0)) {
                break;
            }
            if (ec) {
                onReadError(ec);
                return;
            }
        }
        if (!holdBody(heldForBody())) {
            replyBusy();
            return;
        }
        if (parser_->is_done()) {
            dispatch();
            return;
        }
        socket_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                                    self->buffer_.commit(n);
                                    // A read error, or the end of the stream, leaves the body
                                    // cut short: there is nothing to answer.
                                    if (ec || self->closing()) {
                                        self->close();
                                        return;
                                    }
                                    self->progressed();
                                    self->bodyReceived_ += n;
                                    self->parseBody();
                                });
    }

    void onReadError(beast::error_code ec) {
        if (ec == bhttp::error::body_limit) {
            replyAndClose(413);
        } else if (ec.category() == beast::error_code(bhttp::error::end_of_stream).category() &&
                   ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
            replyAndClose(ec == bhttp::error::header_limit ? 431 : 400);
        } else {
            close();
        }
    }

    void replyAndClose(unsigned status) {
        Request bare;
        bare.version = 11;
        refuse(bare, status);
    }

    void replyBusy() {
        BeastRequest& head = parser_->get();
        std::string().swap(head.body());
        releaseBody();
        refuse(plainRequest(head), 503);
    }

    void refuse(const Request& request, unsigned status) {
        if (shared_.settings.refusalReply) {
            write(shared_.settings.refusalReply(request, status), false);
        } else {
            write(makeResponse(request, status, {}), false);
        }
    }

    // What the body being read holds of the budget: a booked body its whole allocation, any
    // other the bytes that have arrived (its allocation may be reserved ahead, which costs no
    // memory until the bytes come; a body of unknown length grows as it arrives).
    std::size_t heldForBody() {
        const std::string& body = parser_->get().body();
        return smallBody_ ? body.size() : body.capacity();
    }

    // The budget this request's body counts against, and what all bodies hold of it.
    std::atomic<std::size_t>& bodyPool() {
        return smallBody_ ? shared_.smallBodyBytes : shared_.bodyBytes;
    }
    std::size_t bodyPoolBudget() const {
        return smallBody_ ? shared_.settings.smallBodyBudget : shared_.settings.bodyBudget;
    }

    // Counts `bytes` of body against its budget (only what goes beyond what this connection
    // already holds); false when the budget has no room for it. A small body that finds its
    // budget full takes the room of the small body that has moved least recently: otherwise a
    // few clients that send most of a body each and then hold still would have every other
    // request refused for as long as they hold (until the stall time-out).
    bool holdBody(std::size_t bytes) {
        while (!tryHoldBody(bytes)) {
            if (!smallBody_ || !closeStalestSmallBody()) {
                return false;
            }
        }
        return true;
    }

    bool tryHoldBody(std::size_t bytes) {
        if (bytes <= heldBody_) {
            return true;
        }
        const std::size_t more = bytes - heldBody_;
        const std::size_t budget = bodyPoolBudget();
        std::atomic<std::size_t>& pool = bodyPool();
        std::size_t total = pool.load();
        do {
            if (more > budget || total > budget - more) {
                return false;
            }
        } while (!pool.compare_exchange_weak(total, total + more));
        heldBody_ = bytes;
        return true;
    }

    void releaseBody() {
        bodyPool().fetch_sub(heldBody_);
        heldBody_ = 0;
    }

    // Closes the other small body being read that has moved least recently, and gives back its
    // room and its memory at once; false when there is none. Runs on the I/O thread, which alone
    // touches a connection whose body is being read.
    bool closeStalestSmallBody() {
        std::shared_ptr<Session> stalest;
        {
            std::lock_guard lock(shared_.mutex);
            Session* found = nullptr;
            for (Session* session : shared_.sessions) {
                if (session == this || session->phase() != Phase::body || !session->smallBody_ ||
                    session->heldBody_ == 0) {
                    continue;
                }
                if (found == nullptr ||
                    session->lastProgress_.load() < found->lastProgress_.load()) {
                    found = session;
                }
            }
            // Null while its destructor waits for the lock: it gives its room back anyway, but
            // not in time for this body.
            if (found != nullptr) {
                stalest = found->weak_from_this().lock();
            }
        }
        if (!stalest) {
            return false;
        }
        // Its read, still pending, fills only the buffer: the parser and the body can go now.
        stalest->releaseBody();
        stalest->parser_.reset();
        stalest->close();
        return true;
    }

    void dispatch() {
        enter(Phase::handling);
        BeastRequest message = parser_->release();
        request_ = plainRequest(message);
        net::post(*shared_.workers, [self = shared_from_this()] {
            const BlockingHandler work = std::exchange(self->work_, nullptr);
            Response response =
                work ? work(self->request_) : self->shared_.blocking(self->request_);
            // The body is done with: its room goes to other requests before this reply is sent.
            std::string().swap(self->request_.body);
            self->releaseBody();
            self->replyFromWorker(std::move(response));
        });
    }

    // Runs on the worker, which has the connection to itself until it hands it back: the I/O
    // thread touches no connection that is being handled or written, and the hand-over (a post,
    // or a read started here whose completion the I/O thread runs) orders what follows. The
    // worker writes the reply at once, so that the client does not wait for the I/O thread to
    // wake up. When the reply went out whole and the connection simply waits for its next
    // request, the worker also starts that wait: the socket's own readiness brings the request
    // to the I/O thread, which is not woken for the reply at all. Anything else (the rest of a
    // large reply, afterSent, the end of the connection, a request already waiting in the
    // buffer) is left to the I/O thread.
    //
    // Until it hands the connection back it stays "handling", which neither the cap nor a
    // time-out closes from the I/O thread.
    void replyFromWorker(Response response) {
        if (!prepareReply(std::move(response), request_.keepAlive, Phase::handling)) {
            net::post(socket_.get_executor(), [self = shared_from_this()] {
                self->close();
                self->sent();
            });
            return;
        }
        beast::error_code ec;
        const std::size_t written = socket_.write_some(replyBuffers(), ec);
        if (ec == net::error::would_block) {
            ec = {};
        }
        if (!ec && written == replyLength() && sourceLeft_ == 0 && !afterSent_ &&
            replyKeepsAlive_ && buffer_.size() == 0) {
            progressed();
            finishReply();
            newParser();
            // Still handling while the read is started; then waiting, unless the read has
            // completed already or a close came first.
            readFirstBytes();
            Phase handling = Phase::handling;
            if (phase_.compare_exchange_strong(handling, Phase::waiting)) {
                const Clock::rep now = clockNow();
                phaseStart_.store(now);
                lastProgress_.store(now);
            }
            return;
        }
        net::post(socket_.get_executor(), [self = shared_from_this(), ec, written] {
            self->enter(Phase::writing);
            self->onWrote(ec, written);
        });
    }

    // Writes the reply piece by piece, each piece counting as progress.
    void write(Response response, bool keepAlive) {
        if (!prepareReply(std::move(response), keepAlive, Phase::writing)) {
            close();
            sent();
            return;
        }
        writeSome();
    }

    // Makes the reply ready to go out, in the phase given; false when the connection is closing.
    bool prepareReply(Response response, bool keepAlive, Phase writingPhase) {
        afterSent_ = std::move(response.afterSent);
        if (closing()) {
            return false;
        }
        enter(writingPhase);
        // The head's string keeps its room from one reply to the next.
        replyHead_.clear();
        replyWritten_ = 0;
        if (response.source) {
            // A streamed body goes beside a plain head (its reply names neither its connection
            // nor its length).
            replyKeepsAlive_ = keepAlive && response.version >= 11;
            source_ = std::move(response.source);
            sourceLeft_ = source_->size();
            appendPlainHead(replyHead_, response, replyKeepsAlive_, sourceLeft_);
            if (!nextPiece()) {
                return false;
            }
        } else if (isPlainReply(response)) {
            replyKeepsAlive_ = keepAlive && response.version >= 11;
            appendPlainHead(replyHead_, response, replyKeepsAlive_, response.body.size());
            replyBody_ = std::move(response.body);
        } else {
            BeastResponse message = wireResponse(response, keepAlive);
            replyKeepsAlive_ = message.keep_alive();
            appendWireHead(replyHead_, message);
            replyBody_ = std::move(message.body());
        }
        holdReply();
        return true;
    }

    // Reads the next piece of a streamed body in place of the one that has gone out; false when
    // the source fails or ends early.
    bool nextPiece() {
        replyBody_.clear();
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(kPieceSize, sourceLeft_));
        while (replyBody_.size() < wanted) {
            const std::size_t before = replyBody_.size();
            if (!source_->readSome(replyBody_, wanted - before) || replyBody_.size() == before) {
                return false;
            }
        }
        replyBody_.resize(wanted);
        sourceLeft_ -= wanted;
        holdReply();
        return true;
    }

    // Counts what of the reply the server holds now against the replies' budget.
    void holdReply() {
        const std::size_t now = replyHead_.size() + replyBody_.size();
        const std::size_t before = replyHeld_.exchange(now);
        if (now >= before) {
            shared_.replyBytes.fetch_add(now - before);
        } else {
            shared_.replyBytes.fetch_sub(before - now);
        }
    }

    void releaseReply() { shared_.replyBytes.fetch_sub(replyHeld_.exchange(0)); }

    std::size_t replyLength() const { return replyHead_.size() + replyBody_.size(); }

    // What of the reply has not gone out yet.
    std::array<net::const_buffer, 2> replyBuffers() const {
        const std::size_t headDone = std::min(replyWritten_, replyHead_.size());
        const std::size_t bodyDone = replyWritten_ - headDone;
        return {net::const_buffer(replyHead_.data() + headDone, replyHead_.size() - headDone),
                net::const_buffer(replyBody_.data() + bodyDone, replyBody_.size() - bodyDone)};
    }

    void writeSome() {
        if (shared_.replyBytes.load() > shared_.settings.replyBudget) {
            closeStalledReplies(shared_);
        }
        socket_.async_write_some(
            replyBuffers(), [self = shared_from_this()](beast::error_code ec, std::size_t written) {
                self->onWrote(ec, written);
            });
    }

    void onWrote(beast::error_code ec, std::size_t written) {
        if (ec || closing()) {
            close();
            sent();
            return;
        }
        progressed();
        replyWritten_ += written;
        if (replyWritten_ < replyLength()) {
            writeSome();
            return;
        }
        if (sourceLeft_ > 0) {
            // The piece has gone: the next one takes its place.
            replyHead_.clear();
            replyWritten_ = 0;
            if (!nextPiece()) {
                close();
                sent();
                return;
            }
            writeSome();
            return;
        }
        sent();
        onWritten();
    }

    void sent() {
        if (afterSent_) {
            std::exchange(afterSent_, nullptr)();
        }
    }

    // Lets go of the request and the reply that has gone out.
    void finishReply() {
        replyHead_.clear();
        std::string().swap(replyBody_);
        source_.reset();
        sourceLeft_ = 0;
        releaseReply();
        request_ = {};
        work_ = nullptr;
        releaseBody();
    }

    void onWritten() {
        const bool keepAlive = replyKeepsAlive_;
        finishReply();
        if (!keepAlive) {
            linger();
            return;
        }
        waitForRequest();
    }

    // Ends the connection after its last reply. A body left unread may still be on its way;
    // closing the socket over it would reset the connection and could take the reply with it
    // before the client has read it. So the sending side is closed first, and what still comes
    // is read and thrown away until the client closes too (or for a few seconds at most).
    void linger() {
        enter(Phase::draining);
        parser_.reset();
        buffer_.consume(buffer_.size());
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        drain();
    }

    void drain() {
        socket_.async_read_some(buffer_.prepare(kReadSize),
                                [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                    if (ec || self->closing()) {
                                        self->close();
                                        return;
                                    }
                                    self->drain();
                                });
    }

    // Ends the connection: the client hears that nothing more comes, and the operation still
    // pending on the socket, if any, is cancelled. The socket itself is closed by the destructor,
    // which runs once no operation holds the session: a send still under way when its handle is
    // closed could otherwise find the handle given to the next connection (Wine looks a socket up
    // by its handle when it resumes a send) and write the rest of this reply to that client.
    void close() {
        phase_.store(Phase::closed);
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        socket_.cancel(ignored);
    }

    tcp::socket socket_;
    Shared& shared_;
    beast::flat_buffer buffer_;
    std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
    Request request_;
    // What the quick handler left for the worker to answer request_ with, if anything.
    BlockingHandler work_;
    // The reply being written: its head and body, and how much of the two has gone out.
    std::string replyHead_;
    std::string replyBody_;
    std::size_t replyWritten_ = 0;
    // A streamed body, and what of it is still to be read; the piece read last is replyBody_.
    std::shared_ptr<BodySource> source_;
    std::uint64_t sourceLeft_ = 0;
    std::atomic<std::size_t> replyHeld_{0};
    bool replyKeepsAlive_ = true;
    std::function<void()> afterSent_;
    // Set by the parser for each chunk line it parses (the last one with the trailers).
    bool sawChunkLine_ = false;
    std::function<void(std::uint64_t, beast::string_view, beast::error_code&)> onChunkLine_ =
        [this](std::uint64_t, beast::string_view, beast::error_code&) { sawChunkLine_ = true; };
    std::size_t heldBody_ = 0;
    // The body's announced length, the bytes read since its head, and the mark its rate is
    // measured from (the end of the grace, then the end of each period that brought enough).
    std::optional<std::uint64_t> bodyLength_;
    std::uint64_t bodyReceived_ = 0;
    Clock::rep rateMark_ = 0;
    std::uint64_t rateMarkBytes_ = 0;
    bool bookedBody_ = false;  // the body held its announced length from its head on
    bool smallBody_ = false;   // the body's known length is within the booked length
    std::atomic<Phase> phase_{Phase::waiting};
    std::atomic<Clock::rep> phaseStart_{clockNow()};
    std::atomic<Clock::rep> lastProgress_{phaseStart_.load()};
};

void closeStalledReplies(Shared& shared) {
    // A reply that moves is being read: only one that has stood still this long is given up.
    constexpr std::chrono::seconds kStalled{1};
    std::vector<std::shared_ptr<Session>> victims;  // released after the lock, as in closeOverCap
    std::lock_guard lock(shared.mutex);
    std::size_t held = shared.replyBytes.load();
    if (held <= shared.settings.replyBudget) {
        return;
    }
    const Clock::rep stalledSince =
        clockNow() - std::chrono::duration_cast<Clock::duration>(kStalled).count();
    std::vector<Session*> stalled;
    for (Session* session : shared.sessions) {
        if (session->phase() == Session::Phase::writing && session->replyHeld() > 0 &&
            session->lastProgress() <= stalledSince) {
            stalled.push_back(session);
        }
    }
    std::ranges::sort(stalled, std::ranges::greater{}, &Session::replyHeld);
    for (Session* session : stalled) {
        if (held <= shared.settings.replyBudget) {
            break;
        }
        if (auto victim = session->weak_from_this().lock()) {
            held -= std::min(held, session->replyHeld());
            victim->closeSoon();
            victims.push_back(std::move(victim));
        }
    }
}

// Accept failures that pass (out of descriptors or memory, an aborted handshake): wait a
// little and accept again instead of giving up serving.
bool isPassingAcceptError(const beast::error_code& ec) {
    return ec == net::error::no_descriptors || ec == net::error::no_buffer_space ||
           ec == net::error::no_memory || ec == net::error::connection_aborted ||
           ec == net::error::connection_reset || ec == net::error::interrupted ||
           ec == net::error::try_again || ec.value() == ENFILE;
}

}  // namespace

struct LoopbackServer::Impl {
    // Declared before the I/O context: sessions still held by its handlers unregister from it
    // when the context goes.
    Shared shared;
    const ServerSettings& settings = shared.settings;
    // One thread runs the loop: the hint spares the context the locking and wake-ups that
    // several threads sharing it would need.
    net::io_context io{1};
    net::thread_pool workers{settings.workerThreads};
    std::vector<std::unique_ptr<tcp::acceptor>> acceptors;
    net::steady_timer sweepTimer{io};
    std::uint16_t port = 0;

    std::mutex mutex;  // guards failure and stopped
    std::optional<Error> failure;
    bool stopped = false;

    Impl(ServerSettings s, QuickHandler quick, BlockingHandler blocking)
        : shared(std::move(s), std::move(quick), std::move(blocking)) {
        shared.workers = &workers;
    }

    // Closes connections beyond the cap: those done but for reading what their client still
    // sends first, then the one that has made no progress for the longest, whatever it waits
    // for. A connection being handled is left alone, and one just accepted has made its progress
    // now, so it goes only when nothing else can. Ranking by progress rather than by phase keeps
    // clients that hold their connections in the middle of a head or a body from having every
    // newcomer closed in their place. `atLeastOne` closes one even below the cap (the system
    // refused a new descriptor).
    void closeOverCap(bool atLeastOne) {
        // Released after the lock, as in closeOverdue.
        std::vector<std::shared_ptr<Session>> victims;
        {
            std::lock_guard lock(shared.mutex);
            if (!atLeastOne && shared.sessions.size() <= settings.maxConnections) {
                return;
            }
            std::size_t open = 0;
            for (Session* session : shared.sessions) {
                open += session->phase() != Session::Phase::closed ? 1 : 0;
            }
            std::size_t excess = open > settings.maxConnections
                                     ? open - settings.maxConnections
                                     : (atLeastOne ? std::size_t{1} : std::size_t{0});
            while (excess-- > 0) {
                Session* oldest = nullptr;
                for (Session* session : shared.sessions) {
                    const auto rank = [](Session* s) {
                        switch (s->phase()) {
                            case Session::Phase::draining:
                                return std::pair(0, s->phaseStart());
                            case Session::Phase::waiting:
                            case Session::Phase::header:
                            case Session::Phase::body:
                            case Session::Phase::writing:
                                return std::pair(1, s->lastProgress());
                            case Session::Phase::handling:
                            case Session::Phase::closed:
                                break;
                        }
                        return std::pair(2, Clock::rep{0});
                    };
                    if (rank(session).first == 2) {
                        continue;
                    }
                    if (oldest == nullptr || rank(session) < rank(oldest)) {
                        oldest = session;
                    }
                }
                if (oldest == nullptr) {
                    break;
                }
                // Null while its destructor waits for the lock: it is going anyway.
                if (auto victim = oldest->weak_from_this().lock()) {
                    victim->closeSoon();
                    victims.push_back(std::move(victim));
                }
            }
        }
    }

    void closeOverdue() {
        // Released after the lock: the last reference may be one of these, and a session's
        // destructor takes the lock.
        std::vector<std::shared_ptr<Session>> overdue;
        const Clock::rep now = clockNow();
        std::lock_guard lock(shared.mutex);
        for (Session* session : shared.sessions) {
            if (session->overdue(now)) {
                if (auto held = session->weak_from_this().lock()) {
                    held->closeSoon();
                    overdue.push_back(std::move(held));
                }
            }
        }
    }

    // Looks for overdue connections several times per shortest time-out, at most each second.
    void sweep() {
        const auto shortest =
            std::min({settings.idleTimeout, settings.headerTimeout, settings.stallTimeout});
        const auto period =
            std::clamp(shortest / 8, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
        sweepTimer.expires_after(period);
        sweepTimer.async_wait([this](beast::error_code ec) {
            if (ec == net::error::operation_aborted) {
                return;
            }
            closeOverdue();
            closeStalledReplies(shared);
            sweep();
        });
    }

    void accept(tcp::acceptor& acceptor, std::chrono::milliseconds backoff) {
        acceptor.async_accept([this, &acceptor, backoff](beast::error_code ec, tcp::socket socket) {
            if (ec == net::error::operation_aborted) {
                return;
            }
            if (!ec) {
                std::make_shared<Session>(std::move(socket), shared)->start();
                closeOverCap(false);
                accept(acceptor, std::chrono::milliseconds(5));
                return;
            }
            if (isPassingAcceptError(ec)) {
                if (ec == net::error::no_descriptors || ec.value() == ENFILE) {
                    closeOverCap(true);
                }
                auto timer = std::make_shared<net::steady_timer>(io, backoff);
                timer->async_wait([this, &acceptor, backoff, timer](beast::error_code) {
                    accept(acceptor, std::min(backoff * 2, std::chrono::milliseconds(1000)));
                });
                return;
            }
            {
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

LoopbackServer::~LoopbackServer() {
    stop();
    impl_->io.stop();
    impl_->workers.join();
}

Status LoopbackServer::listen() {
    std::uint16_t port = impl_->settings.port;
    for (std::size_t i = 0; i < impl_->settings.addresses.size(); ++i) {
        const std::string& text = impl_->settings.addresses[i];
        beast::error_code ec;
        const auto address = net::ip::make_address(text, ec);
        auto acceptor = std::make_unique<tcp::acceptor>(impl_->io);
        const tcp::endpoint endpoint(address, port);
        const auto step = [&](auto&& action) {
            if (!ec) {
                action();
            }
        };
        step([&] { acceptor->open(endpoint.protocol(), ec); });
        step([&] {
            if (const int error = platform::prepareListenerSocket(acceptor->native_handle())) {
                ec.assign(error, net::error::get_system_category());
            }
        });
        if (!ec && address.is_v6()) {
            acceptor->set_option(net::ip::v6_only(true), ec);
        }
        step([&] { acceptor->bind(endpoint, ec); });
        step([&] { acceptor->listen(net::socket_base::max_listen_connections, ec); });
        if (ec) {
            if (i > 0 && impl_->settings.laterAddressesOptional &&
                (ec == net::error::address_family_not_supported ||
                 ec == boost::system::errc::address_not_available)) {
                continue;
            }
            const std::string shown = address.is_v6() ? "[" + text + "]" : text;
            return fail("listen tcp " + shown + ":" + std::to_string(port) + ": " + ec.message());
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
        std::lock_guard lock(impl_->mutex);
        if (impl_->stopped) {
            return {};
        }
    }
    for (auto& acceptor : impl_->acceptors) {
        impl_->accept(*acceptor, std::chrono::milliseconds(5));
    }
    impl_->sweep();
    impl_->io.run();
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
