// launcher-service-net.so: HTTP on libcurl, hashes and random bytes on OpenSSL, behind the C
// interface of net_module_api.h.
#include <curl/curl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/posix/net/net_module_api.h"

namespace {

// Dead-peer limits: a connection that cannot be made in 30 s, or a transfer that receives
// nothing for 60 s, fails. There is no limit on the whole transfer.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferSize = 512 * 1024;

// Cuts the text to fit and ends it with a zero: a 512-byte target gets at most 511 bytes of text.
// The room must be at least 1, as room - 1 would wrap around at 0.
void copyText(char* target, std::size_t room, const std::string& text) {
    const std::size_t n = text.size() < room - 1 ? text.size() : room - 1;
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Handed to libcurl as user data. The aborted flag lets request() tell a refusal by the receiver
// from other write errors.
struct Transfer {
    const LsnCallbacks* callbacks;
    bool aborted = false;
};

size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
    auto* transfer = static_cast<Transfer*>(userdata);
    if (transfer->callbacks->header != nullptr) {
        transfer->callbacks->header(transfer->callbacks->context, data, size * count);
    }
    // libcurl fails the transfer on any other count, so the full size is returned even without a
    // header callback.
    return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
    auto* transfer = static_cast<Transfer*>(userdata);
    if (transfer->callbacks->body != nullptr &&
        !transfer->callbacks->body(transfer->callbacks->context, data, size * count)) {
        transfer->aborted = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return size * count;
}

int onProgress(void* userdata, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(userdata);
    if (transfer->callbacks->progress != nullptr) {
        transfer->callbacks->progress(transfer->callbacks->context, total, now);
    }
    // Zero lets the transfer go on; another value could abort it.
    return 0;
}

// Requests may start on several threads, and the global set-up must be finished before the first
// handle is made.
std::once_flag curlInitOnce;

// Certificates are checked against the system's roots, or against SSL_CERT_FILE / SSL_CERT_DIR
// when set, as every OpenSSL program does; libcurl itself reads neither variable.
void setTrustStore(CURL* curl) {
    if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') {
        curl_easy_setopt(curl, CURLOPT_CAINFO, file);
    }
    if (const char* dir = std::getenv("SSL_CERT_DIR"); dir != nullptr && *dir != '\0') {
        curl_easy_setopt(curl, CURLOPT_CAPATH, dir);
    }
}

// Each call uses its own handle, so concurrent requests share only the one-time set-up. The
// outcome is reset first, which makes every return path leave it filled.
void request(const LsnRequest* request, const LsnCallbacks* callbacks, LsnOutcome* outcome) {
    std::call_once(curlInitOnce, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    outcome->status = 0;
    outcome->failed = false;
    outcome->error[0] = '\0';

    const std::string method = request->method != nullptr ? request->method : "GET";
    const std::string url = request->url != nullptr ? request->url : "";
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        outcome->failed = true;
        copyText(outcome->error, sizeof outcome->error, method + " \"" + url + "\": out of memory");
        return;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    Transfer transfer{callbacks};
    curl_slist* headers = nullptr;
    for (std::size_t i = 0; i < request->headerCount; ++i) {
        std::string line = std::string(request->headers[i].name) + ":";
        if (*request->headers[i].value != '\0') {
            line += " ";
            line += request->headers[i].value;
        } else {
            // "Name;" is curl's way to send a header with an empty value.
            line.back() = ';';
        }
        headers = curl_slist_append(headers, line.c_str());
    }

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    // Keeps libcurl from using signals for its timeouts, which would not work with requests on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect cannot lead to another scheme, such as file.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    // Together with the next option: less than 1 byte per second over 60 seconds ends the
    // transfer.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, callbacks->progress != nullptr ? 0L : 1L);
    setTrustStore(curl);
    if (headers != nullptr) {
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    if (method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        // The explicit size lets the body contain zero bytes. libcurl does not copy the body, so
        // it must stay valid until the transfer ends. A null body becomes "", because with a null
        // pointer curl would ask a read callback for the data.
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request->bodyLength));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request->body != nullptr ? request->body : "");
    } else if (method == "HEAD") {
        // With only the method name changed, curl would wait for a body that a HEAD reply never
        // carries.
        curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else if (method != "GET") {
        // This changes only the method name. A PUT with a body also needs the POST fields to send
        // it; a DELETE without one goes out in the form of a GET.
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
        if (request->bodyLength > 0) {
            curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                             static_cast<curl_off_t>(request->bodyLength));
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request->body);
        }
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    // Read after a failure too: a reply cut off after its "200 OK" gives status 200 with failed
    // set, while no reply at all leaves 0.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    outcome->status = status;
    if (code != CURLE_OK) {
        outcome->failed = true;
        // The buffer holds the more detailed text, but curl may leave it empty; then the general
        // text for the code is used.
        std::string reason = errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code);
        if (transfer.aborted) {
            reason = "transfer aborted by the receiver";
        }
        copyText(outcome->error, sizeof outcome->error, method + " \"" + url + "\": " + reason);
    }
    // curl does not copy the list, so it can be freed only after the transfer.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // Free OpenSSL's state for this thread now. A download thread is detached and may still be
    // ending when the process exits; OpenSSL's own clean-up at exit then no longer frees it.
    OPENSSL_thread_stop();
}

// The digest needs room for 32 bytes.
bool sha256(const void* data, size_t size, unsigned char* digest) {
    unsigned int length = 0;
    return EVP_Digest(data, size, digest, &length, EVP_sha256(), nullptr) == 1 && length == 32;
}

bool randomBytes(unsigned char* out, size_t size) {
    return size == 0 || RAND_bytes(out, static_cast<int>(size)) == 1;
}

// The version is compiled in from the shared header, which lets the loader notice a module built
// for another interface.
constexpr LsnApi kApi{kNetModuleApiVersion, request, sha256, randomBytes};

}  // namespace

extern "C" __attribute__((visibility("default"))) const LsnApi* launcher_service_net_api() {
    return &kApi;
}
