// A test client of a loopback HTTP server: sends raw requests and reads replies, each read bound
// by a limit against a hang (not a measure).
#pragma once

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace launcher::testing {

class LoopbackClient {
  public:
    explicit LoopbackClient(std::uint16_t port) : socket_(io_) {
        socket_.connect(
            boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), port));
    }
    // False once the server has closed the connection.
    bool send(const std::string& raw) {
        boost::system::error_code ec;
        boost::asio::write(socket_, boost::asio::buffer(raw), ec);
        return !ec;
    }
    // Reads one reply's head, and its body when it has a Content-Length; what came so far when
    // the connection ends or nothing comes within the limit (a bound against a hang, not a
    // measure).
    std::string receive(std::chrono::milliseconds limit = kPatience) {
        std::size_t headEnd = std::string::npos;
        while ((headEnd = pending_.find("\r\n\r\n")) == std::string::npos) {
            if (readSome(limit) != Read::data) {
                return std::exchange(pending_, {});
            }
        }
        headEnd += 4;
        std::size_t length = 0;
        if (const auto at = pending_.find("Content-Length: "); at < headEnd) {
            length = std::stoul(pending_.substr(at + 16));
        }
        while (pending_.size() < headEnd + length) {
            if (readSome(limit) != Read::data) {
                return std::exchange(pending_, {});
            }
        }
        std::string reply = pending_.substr(0, headEnd + length);
        pending_.erase(0, headEnd + length);
        return reply;
    }
    std::string get(const std::string& path) {
        send("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        return receive();
    }
    // What has arrived and not been taken by receive().
    const std::string& pending() const { return pending_; }
    // Whether the server closes the connection within the limit (anything sent before is kept
    // for receive()).
    bool closedByServer(std::chrono::milliseconds limit = kPatience) {
        Read read = Read::data;
        while ((read = readSome(limit)) == Read::data) {
        }
        return read == Read::closed;
    }

  private:
    static constexpr std::chrono::milliseconds kPatience = std::chrono::seconds(20);
    enum class Read { data, closed, nothing };

    Read readSome(std::chrono::milliseconds limit) {
        std::array<char, 65536> chunk{};
        std::optional<boost::system::error_code> result;
        std::size_t got = 0;
        socket_.async_read_some(boost::asio::buffer(chunk),
                                [&](boost::system::error_code ec, std::size_t n) {
                                    result = ec;
                                    got = n;
                                });
        io_.restart();
        io_.run_for(limit);
        if (!result) {
            socket_.cancel();
            io_.restart();
            io_.run();
            pending_.append(chunk.data(), got);
            return got > 0 ? Read::data : Read::nothing;
        }
        pending_.append(chunk.data(), got);
        return *result ? Read::closed : Read::data;
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    std::string pending_;
};

}  // namespace launcher::testing
