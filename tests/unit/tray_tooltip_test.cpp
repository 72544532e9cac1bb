/*
 * Checks the tray tooltip text: a location of up to 25 bytes appears whole, and a longer one is
 * abbreviated.
 */
#include <gtest/gtest.h>

#include "core/add_service_on_system_tray.h"

namespace launcher {
namespace {

TEST(TrayTooltip, WholeUpTo25BytesAbbreviatedAfter) {
    // The short form is the first three bytes, "..." and the last path component, with trailing
    // separators dropped and both slash kinds recognised. Without a separator the whole text
    // follows, so 26 letters grow to 32 bytes.
    const struct {
        std::string location, tooltip;
    } cases[] = {
        {"", "Launcher Service 2.0 ()"},
        // 25 bytes: whole; 26 bytes: abbreviated.
        {"C:\\Veltrane\\Launcher12345", "Launcher Service 2.0 (C:\\Veltrane\\Launcher12345)"},
        {"C:\\Veltrane\\Launcher123456", "Launcher Service 2.0 (C:\\...Launcher123456)"},
        {"C:\\Program Files\\Veltrane\\LauncherService\\",
         "Launcher Service 2.0 (C:\\...LauncherService)"},
        {"/opt/veltrane/launcher-service//", "Launcher Service 2.0 (/op...launcher-service)"},
        {"C:\\Program Files/Veltrane/Service", "Launcher Service 2.0 (C:\\...Service)"},
        {"abcdefghijklmnopqrstuvwxyz", "Launcher Service 2.0 (abc...abcdefghijklmnopqrstuvwxyz)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(trayTooltip(c.location), c.tooltip) << c.location;
    }
}

}  // namespace
}  // namespace launcher
