// The C interface between the program and launcher-service-net.so, the shared module that holds
// libcurl and OpenSSL. The program loads the module with dlopen() on the first HTTP request,
// SHA-256 or random bytes (MD5 is computed in the program itself), so that starts which need
// none of these (-port, -version, the service itself, a first start that makes the installation
// identifier) do not pay for loading and relocating those libraries. Only C types cross this line,
// since the program and the module each carry their own copy of the C++ runtime.
// Blocking (request); every function is thread-safe.
#pragma once

#include <stddef.h>
#include <stdint.h>

extern "C" {

inline constexpr unsigned kNetModuleApiVersion = 3;
inline constexpr const char* kNetModuleFileName = "launcher-service-net.so";
inline constexpr const char* kNetModuleEntryName = "launcher_service_net_api";

struct LsnHeader {
    const char* name;
    const char* value;
};

struct LsnRequest {
    const char* method;
    const char* url;
    const LsnHeader* headers;
    size_t headerCount;
    const char* body;
    size_t bodyLength;
};

// Callbacks of one request; each runs on the requesting thread. `header` receives every header
// line of every reply (redirects included) and may be null. `body` returns false to abort the
// transfer. `progress` receives the expected size of the body (0 when unknown) and the bytes
// received so far; it may be null.
struct LsnCallbacks {
    void* context;
    void (*header)(void* context, const char* line, size_t size);
    bool (*body)(void* context, const char* data, size_t size);
    void (*progress)(void* context, int64_t total, int64_t now);
};

struct LsnOutcome {
    // Status of the last reply; 0 when there was none (transport failure).
    long status;
    // Set when the transfer failed: no reply, or the reply was cut off or aborted.
    bool failed;
    char error[512];
};

struct LsnApi {
    unsigned version;
    // Blocking. Fills `outcome` in every case.
    void (*request)(const LsnRequest* request, const LsnCallbacks* callbacks, LsnOutcome* outcome);
    bool (*sha256)(const void* data, size_t size, unsigned char* digest);
    bool (*randomBytes)(unsigned char* out, size_t size);
};

// The one symbol the module exports.
const LsnApi* launcher_service_net_api();
}
