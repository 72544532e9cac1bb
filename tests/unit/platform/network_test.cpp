// The HTTP client, the download manager and the hashes, against a loopback server.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#include "platform/crypto.h"
#include "platform/http_client.h"
#include "skip_on_windows.h"

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using launcher::platform::httpRequest;
using launcher::platform::HttpRequest;

// A folder of this process's own, so that test processes running side by side never meet.
std::filesystem::path scratchFolder() {
    // The lambda initialises a local static, so the path is built and its directory created once,
    // on the first call; later calls return the same path. Tests therefore share this root and
    // each works in a subfolder of its own.
    static const std::filesystem::path folder = [] {
        auto path = std::filesystem::path(testing::TempDir()) /
                    ("updates-platform-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
        return path;
    }();
    return folder;
}

// Each byte becomes two lowercase digits, so 0x0a gives "0a" and not "a". The third char of the
// buffer holds the terminating null that snprintf writes.
std::string hex(std::span<const std::uint8_t> bytes) {
    std::string out;
    char two[3];
    for (auto b : bytes) {
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

// A canned reply; `cutAfter` closes the connection after that many body bytes while the
// header still announces the whole body.
struct Canned {
    std::string statusLine = "200 OK";
    std::string body;
    std::vector<std::string> headers;
    // The default npos means no cut, because substr(0, npos) yields the whole body.
    std::size_t cutAfter = std::string::npos;
};

Canned canned(std::string statusLine, std::string body, std::vector<std::string> headers = {},
              std::size_t cutAfter = std::string::npos) {
    return {std::move(statusLine), std::move(body), std::move(headers), cutAfter};
}

// HTTP/1.1 on 127.0.0.1, one thread per connection, one request per connection.
class LoopbackServer {
  public:
    // Port 0 lets the system pick a free port, which url() reads back. The acceptor already
    // listens when the constructor returns, so a client may connect before the accept thread has
    // run.
    LoopbackServer() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
        // The thread starts in the constructor body, not in the initialiser list, because it uses
        // members declared after thread_, such as connections_, which must exist first.
        thread_ = std::thread([this] { acceptLoop(); });
    }
    // The order matters: the flag is set before the waking connection, so the loop sees it and
    // returns. Joining the accept thread first means connections_ can no longer grow while it is
    // walked. The acceptor closes last, since its endpoint is needed for the waker.
    ~LoopbackServer() {
        // A blocking accept is not woken by close(); a last connection wakes it.
        stopping_ = true;
        boost::system::error_code ignored;
        tcp::socket waker(io_);
        waker.connect(acceptor_.local_endpoint(), ignored);
        thread_.join();
        // Connection threads use the io_context's socket service until their socket is gone.
        for (auto& served : connections_) {
            served.join();
        }
        acceptor_.close(ignored);
    }
    // The path is appended as it stands, so an empty path gives a URL that ends in the port
    // number.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + path;
    }
    // Routing a path again replaces its earlier reply. The lock is needed because connection
    // threads may be looking up routes at the same time.
    void route(const std::string& path, Canned reply) {
        std::lock_guard lock(mutex_);
        routes_[path] = std::move(reply);
    }
    // Returns a copy made under the lock. serve() stores the request before it writes the reply,
    // so a client that has its reply will find its own request here, unless a later one has
    // replaced it.
    std::string lastRequest() {
        std::lock_guard lock(mutex_);
        return lastRequest_;
    }

  private:
    void acceptLoop() {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket(io_);
            acceptor_.accept(socket, error);
            // The destructor's waking connection ends up here: it is accepted, then dropped
            // without being served.
            if (error || stopping_) {
                return;
            }
            // The socket is moved into the closure and on into serve(), so the connection thread
            // owns it and closes it on return. The lambda is mutable because moving from a
            // captured value changes it.
            connections_.emplace_back(
                [this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }
    void serve(tcp::socket socket) {
        boost::system::error_code error;
        asio::streambuf buffer;
        // read_until may take in bytes beyond the blank line, so the buffer can already hold part
        // of the body. For that reason everything in it is copied to head, and the end of the
        // header is searched for separately.
        asio::read_until(socket, buffer, "\r\n\r\n", error);
        if (error) {
            return;
        }
        std::string head(asio::buffers_begin(buffer.data()), asio::buffers_end(buffer.data()));
        const auto headEnd = head.find("\r\n\r\n") + 4;
        std::size_t length = 0;
        // The position check ignores a match inside body bytes that arrived early. The 16 skips
        // "Content-Length: " and stoul stops at the carriage return. Without the header, length
        // stays 0 and no body is awaited.
        if (const auto at = head.find("Content-Length: ");
            at != std::string::npos && at < headEnd) {
            length = std::stoul(head.substr(at + 16));
        }
        // Reads only what is still lacking. For the body "&a=1&b=2" the loop runs until head holds
        // headEnd + 8 bytes.
        while (head.size() < headEnd + length) {
            char chunk[4096];
            const auto got = socket.read_some(asio::buffer(chunk), error);
            if (error) {
                return;
            }
            head.append(chunk, got);
        }
        // The target is the text between the first two spaces. In "GET /a1 HTTP/1.1" they stand at
        // 3 and 7, so substr(4, 3) gives "/a1". A query string stays part of it, and so part of
        // the route key.
        const std::string target = head.substr(
            head.find(' ') + 1, head.find(' ', head.find(' ') + 1) - head.find(' ') - 1);
        Canned reply = canned("404 Not Found", "missing");
        {
            // The reply is copied out so that the lock is not held during the network write. A
            // target without a route keeps the 404 set above.
            std::lock_guard lock(mutex_);
            lastRequest_ = head;
            if (const auto it = routes_.find(target); it != routes_.end()) {
                reply = it->second;
            }
        }
        std::string out = "HTTP/1.1 " + reply.statusLine +
                          "\r\nContent-Length: " + std::to_string(reply.body.size()) +
                          "\r\nConnection: close\r\n";
        for (const auto& h : reply.headers) {
            out += h + "\r\n";
        }
        out += "\r\n";
        // With a 10000-byte body and cutAfter 100, the header announces 10000 but only 100 bytes
        // follow before the connection ends.
        out += reply.body.substr(0, reply.cutAfter);
        // Errors go into the variable instead of being thrown: a client that hangs up early would
        // otherwise raise an exception that escapes this thread and ends the process.
        asio::write(socket, asio::buffer(out), error);
        socket.shutdown(tcp::socket::shutdown_both, error);
    }

    // Declared before acceptor_, which is built on it and must be destroyed before it.
    asio::io_context io_;
    tcp::acceptor acceptor_;
    // Atomic because the destructor writes it while the accept thread reads it, without the mutex.
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::vector<std::thread> connections_;  // touched by the accept thread, then the destructor
    std::mutex mutex_;                      // guards routes_ and lastRequest_
    std::map<std::string, Canned> routes_;
    std::string lastRequest_;
};

TEST(UpdatesCrypto, DigestsMatchKnownValues) {
    struct Case {
        std::string input;
        std::string md5;
    };
    const Case cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    };
    for (const auto& c : cases) {
        const auto digest = launcher::platform::md5(c.input);
        ASSERT_TRUE(digest) << digest.error().text;
        EXPECT_EQ(hex(*digest), c.md5) << c.input;
    }
    const auto sha = launcher::platform::sha256("abc");
    ASSERT_TRUE(sha);
    EXPECT_EQ(hex(*sha), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(UpdatesCrypto, FileDigestStreamsWholeContentAndFailsOnFolders) {
    const auto folder = scratchFolder() / "md5file";
    std::filesystem::create_directories(folder);
    // Larger than one read chunk, not a multiple of it.
    std::string content(3 * (1 << 20) + 12345, '\0');
    for (std::size_t i = 0; i < content.size(); ++i) {
        // The product alone would repeat every 256 bytes; the XOR with i >> 9 shifts the pattern
        // at each 512-byte step, so neighbouring blocks differ.
        content[i] = static_cast<char>((i * 131) ^ (i >> 9));
    }
    const auto file = folder / "data.bin";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before md5File reads it.
    std::ofstream(file, std::ios::binary) << content;
    const auto fromFile = launcher::platform::md5File(file.string());
    const auto fromMemory = launcher::platform::md5(content);
    ASSERT_TRUE(fromFile && fromMemory);
    EXPECT_EQ(hex(*fromFile), hex(*fromMemory));
    EXPECT_FALSE(launcher::platform::md5File(folder.string()));
    EXPECT_FALSE(launcher::platform::md5File((folder / "absent").string()));
}

TEST(UpdatesCrypto, RandomBytesDiffer) {
    const auto a = launcher::platform::randomBytes(32);
    const auto b = launcher::platform::randomBytes(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two equal runs of 32 random bytes are too unlikely to make this check flaky.
    EXPECT_NE(*a, *b);
}

TEST(UpdatesHttpClient, RepliesRedirectsAndFailures) {
    LoopbackServer server;
    server.route("/moved", canned("302 Found", "", {"Location: /target"}));
    server.route("/target", canned("200 OK", "landed", {"X-Answer: 42"}));
    server.route("/broken", canned("500 Internal Server Error", "oops"));
    server.route("/cut", canned("200 OK", std::string(10000, 'x'), {}, 100));

    const auto redirected = httpRequest({"GET", server.url("/moved"), {}, ""});
    ASSERT_TRUE(redirected) << redirected.error().text;
    EXPECT_EQ(redirected->status, 200);
    EXPECT_EQ(redirected->body, "landed");
    EXPECT_FALSE(redirected->bodyError);
    EXPECT_NE(std::find(redirected->headers.begin(), redirected->headers.end(),
                        std::pair<std::string, std::string>{"X-Answer", "42"}),
              redirected->headers.end());

    const auto broken = httpRequest({"GET", server.url("/broken"), {}, ""});
    ASSERT_TRUE(broken);
    // An error status still counts as a reply: the result holds a value and the caller has to look
    // at status.
    EXPECT_EQ(broken->status, 500);

    // The header arrived whole, so there is a reply; the short body shows up only in bodyError.
    const auto cut = httpRequest({"GET", server.url("/cut"), {}, ""});
    ASSERT_TRUE(cut);
    EXPECT_TRUE(cut->bodyError);

    // Nothing listens on the port of a closed acceptor.
    std::string deadUrl;
    {
        // The inner scope destroys the server, while deadUrl keeps the port it had.
        LoopbackServer gone;
        deadUrl = gone.url("/x");
    }
    EXPECT_FALSE(httpRequest({"GET", deadUrl, {}, ""}));
    // The .invalid top-level domain is reserved and never resolves, so this fails at name lookup.
    EXPECT_FALSE(httpRequest({"GET", "https://no-such-host.invalid/", {}, ""}));
}

// Where a redirect leads, and whether the Authorization header goes along: only while scheme,
// host and port stay those of the URL that answered.
TEST(UpdatesHttpClient, RedirectTargetsAndAuthorization) {
    LoopbackServer first;
    LoopbackServer other;
    const std::string firstPort = first.url("").substr(first.url("").rfind(':') + 1);
    struct Case {
        std::string from;      // path on `first`
        std::string location;  // its Location
        LoopbackServer* landsOn;
        std::string landing;  // request target the landing server sees
        bool keepsAuthorization;
    };
    const Case cases[] = {
        // A path whose query holds a URL is still a path.
        {"/a1", "/login?next=https://elsewhere.example/x", &first,
         "/login?next=https://elsewhere.example/x", true},
        {"/dir/sub/a2", "../b/./c?x=1", &first, "/dir/b/c?x=1", true},
        {"/a3", "?page=2", &first, "/a3?page=2", true},
        {"/a4", other.url("/landing"), &other, "/landing", false},
        {"/a5", "http://localhost:" + firstPort + "/landing", &first, "/landing", false},
    };
    for (const auto& c : cases) {
        first.route(c.from, canned("302 Found", "", {"Location: " + c.location}));
        c.landsOn->route(c.landing, canned("200 OK", "landed"));
        const auto reply =
            httpRequest({"GET", first.url(c.from), {{"Authorization", "Bearer t"}}, ""});
        ASSERT_TRUE(reply) << c.location << ": " << reply.error().text;
        EXPECT_EQ(reply->body, "landed") << c.location;
        // When both requests go to `first`, the landing request has overwritten the redirected one
        // by now, so this is the second of the two.
        const std::string seen = c.landsOn->lastRequest();
        EXPECT_TRUE(seen.starts_with("GET " + c.landing + " HTTP/1.1\r\n")) << seen;
        // Comparing two booleans checks both directions: the header must be there when it is kept
        // and absent when it is not.
        EXPECT_EQ(seen.find("\r\nAuthorization: Bearer t\r\n") != std::string::npos,
                  c.keepsAuthorization)
            << c.location;
    }
}

TEST(UpdatesHttpClient, PostSendsBodyAndHeaders) {
    LoopbackServer server;
    server.route("/token", canned("200 OK", "{}"));
    const auto reply = httpRequest({"POST",
                                    server.url("/token"),
                                    {{"Content-Type", "application/x-www-form-urlencoded"}},
                                    "&a=1&b=2"});
    ASSERT_TRUE(reply);
    const std::string seen = server.lastRequest();
    EXPECT_TRUE(seen.starts_with("POST /token HTTP/1.1\r\n")) << seen;
    EXPECT_NE(seen.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"),
              std::string::npos);
    // The body must follow the blank line directly and unaltered, leading ampersand included.
    EXPECT_TRUE(seen.ends_with("\r\n\r\n&a=1&b=2")) << seen;
}

// A file that can't be opened reads as an empty string, which differs from the contents the
// callers expect.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(UpdatesDownload, OnlyACompleteSuccessfulBodyReplacesTheDestination) {
    SKIP_ON_WINDOWS(launcher::testing::kPosixModes);
    LoopbackServer server;
    const std::string payload(300000, 'p');
    server.route("/good", canned("200 OK", payload));
    server.route("/missing", canned("404 Not Found", "no such file"));
    server.route("/cut", canned("200 OK", payload, {}, 1000));
    struct Case {
        std::string path;
        bool finished;
    };
    const Case cases[] = {{"/good", true}, {"/missing", false}, {"/cut", false}};
    for (const auto& c : cases) {
        // c.path brings its own slash, so "/good" gives the folder dl/good and each case has a
        // separate one.
        const auto folder = scratchFolder() / ("dl" + c.path);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const auto destination = folder / "setup.exe";
        // The old content lets the failing cases show that the destination was left untouched.
        std::ofstream(destination) << "old";
        auto request =
            launcher::platform::newDownloadRequest(destination.string(), server.url(c.path));
        ASSERT_TRUE(request);
        request->setHeader("Authorization", "Bearer t");
        const auto transfer = launcher::platform::startDownload(*request);
        // waitDone returns false while the transfer is still running after 50 ms, so the loop ends
        // only once it is done and its results can be checked.
        while (!transfer->waitDone(std::chrono::milliseconds(50))) {
        }
        EXPECT_NE(server.lastRequest().find("\r\nAuthorization: Bearer t\r\n"), std::string::npos);
        if (c.finished) {
            EXPECT_EQ(transfer->localFileName(), destination.string());
            EXPECT_FALSE(transfer->failure());
            EXPECT_EQ(readFile(destination), payload);
            EXPECT_EQ(transfer->bytesCompleted(), static_cast<std::int64_t>(payload.size()));
            EXPECT_EQ(transfer->totalSize(), static_cast<std::int64_t>(payload.size()));
            struct stat info {};
            ASSERT_EQ(::stat(destination.c_str(), &info), 0);
            // The mask strips the file type bits from st_mode and leaves the permissions, which
            // must include execute.
            EXPECT_EQ(info.st_mode & 0777, 0755u);
        } else {
            EXPECT_EQ(transfer->localFileName(), "") << c.path;
            EXPECT_TRUE(transfer->failure()) << c.path;
            EXPECT_EQ(readFile(destination), "old") << c.path;
        }
        // No temporary file is left behind.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder),
                                std::filesystem::directory_iterator()),
                  1)
            << c.path;
    }
}

TEST(UpdatesDownload, FolderDestinationTakesTheNameFromTheUrl) {
    LoopbackServer server;
    server.route("/files/tool.msi", canned("200 OK", "msi"));
    const auto folder = scratchFolder() / "dlfolder";
    std::filesystem::remove_all(folder);
    // The folder exists before the request is made, so the destination names a real directory and
    // the file name has to come from the last part of the URL path.
    std::filesystem::create_directories(folder);
    auto request =
        launcher::platform::newDownloadRequest(folder.string(), server.url("/files/tool.msi"));
    ASSERT_TRUE(request);
    const auto transfer = launcher::platform::startDownload(*request);
    while (!transfer->waitDone(std::chrono::milliseconds(50))) {
    }
    EXPECT_EQ(transfer->localFileName(), (folder / "tool.msi").string());
    EXPECT_EQ(readFile(folder / "tool.msi"), "msi");
}

TEST(UpdatesDownload, UnusableUrlsAreRefused) {
    // In order: an empty string, a scheme other than HTTP, a missing host, no scheme at all, and
    // an unescaped space in the path.
    for (const std::string url :
         {"", "ftp://host/file", "https:///file", "no url at all", "https://host/a file"}) {
        EXPECT_FALSE(launcher::platform::newDownloadRequest("/tmp/x", url)) << url;
    }
    // An uppercase scheme, an explicit port and a query are all accepted. Only the request is
    // built here; no download starts.
    EXPECT_TRUE(launcher::platform::newDownloadRequest("/tmp/x", "HTTPS://host:8443/f?q=1"));
}

}  // namespace
