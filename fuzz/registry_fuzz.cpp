// The .reg export that stands in for the registry on Linux: the file named by
// LAUNCHER_SERVICE_REGISTRY, read anew on every look-up.
#include "fuzz_support.h"
#include "platform/registry.h"
#include "platform/user_env.h"

namespace {

const std::filesystem::path& registryFile() {
    static const std::filesystem::path path = [] {
        std::filesystem::path file = fuzz::scratchFolder() / "registry.reg";
        launcher::platform::setEnv("LAUNCHER_SERVICE_REGISTRY", file.string());
        return file;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using launcher::platform::RegistryHive;
    fuzz::writeFile(registryFile(), fuzz::bytes(data, size));
    // The keys and values the program looks up, in both hives and written as it writes them.
    constexpr std::string_view key =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
        "{5A1C0E92-7B3D-4F68-A2C4-19E7D3B8F06A}_is1";
    for (RegistryHive hive : {RegistryHive::CurrentUser, RegistryHive::LocalMachine}) {
        const bool exists = launcher::platform::registryKeyExists(hive, key);
        for (std::string_view value : {"InstallLocation", "DisplayVersion"}) {
            const auto text = launcher::platform::readRegistryString(hive, key, value);
            fuzz::check(!text || exists, "a value of a key that is not there");
        }
    }
    return 0;
}
