/*
 * Locates the running program's folder, opens the network module there and hands out its function
 * table if the version matches. The static in netModule() makes simultaneous first callers wait
 * for a single load(), whose failure is kept as well.
 */
#include "platform/posix/net_module_loader.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <mutex>
#include <string>

namespace launcher::platform {

namespace {

std::string executableFolder() {
    char path[PATH_MAX];
    // readlink() adds no closing zero, so the string is built from the returned length.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0) {
        return ".";
    }
    std::string text(path, static_cast<std::size_t>(length));
    const auto slash = text.rfind('/');
    return slash == std::string::npos ? std::string(".") : text.substr(0, slash);
}

Result<const LsnApi*> load() {
    const std::string path = executableFolder() + "/" + kNetModuleFileName;
    // RTLD_NOW makes an unresolved function fail here, not in the middle of a request.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        return fail("network module not available: " + std::string(reason ? reason : path));
    }
    using Entry = const LsnApi* (*)();
    auto entry = reinterpret_cast<Entry>(::dlsym(handle, kNetModuleEntryName));
    const LsnApi* api = entry != nullptr ? entry() : nullptr;
    if (api == nullptr || api->version != kNetModuleApiVersion) {
        return fail("network module not available: " + path + " does not match this program");
    }
    // The module stays loaded for the life of the process.
    return api;
}

}  // namespace

Result<const LsnApi*> netModule() {
    static const Result<const LsnApi*> module = load();
    return module;
}

}  // namespace launcher::platform
