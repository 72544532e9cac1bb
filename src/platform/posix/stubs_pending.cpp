// Placeholders until the Linux stand-ins land; each function fails or does nothing.
#include "platform/desktop.h"
#include "platform/process.h"
#include "platform/registry.h"

namespace launcher::platform {

Status showToast(std::string_view, std::string_view, std::string_view,
                 std::span<const ToastAction>) {
    return fail("desktop not available");
}
DialogAnswer askYesNo(std::string_view, std::string_view, bool) {
    return DialogAnswer::Unavailable;
}
void runTray(TrayCallbacks) {}
void setTrayIcon(std::span<const std::byte>) {}
void setTrayTooltip(std::string_view) {}
void addTrayMenuEntry(std::string_view, std::string_view) {}
void waitForTrayMenuClick() {}
void quitTray() {}

bool registryKeyExists(RegistryHive, std::string_view) {
    return false;
}
std::optional<std::string> readRegistryString(RegistryHive, std::string_view, std::string_view) {
    return std::nullopt;
}

Status startProgram(const std::string&, const std::vector<std::string>&) {
    return fail("not available");
}
Result<int> runProgramAndWait(const std::string&, const std::vector<std::string>&) {
    return fail("not available");
}
Status openWithUrlHandler(const std::string&) {
    return fail("not available");
}
Status setUserEnvironmentVariable(const std::string&, const std::string&) {
    return fail("not available");
}

}  // namespace launcher::platform
