// The service port: choosing a free port of 60000-60099, the test listen and the "-port" report.
#pragma once

#include <string>
#include <string_view>

namespace launcher {

inline constexpr int kFirstServicePort = 60000;
inline constexpr int kServicePortEnd = 60100;  // not included

// The first port of the range on which a test listen succeeds, or -1. Blocking.
int findAvailablePort();

// True when a test listen on 127.0.0.1 at the port text (used unchanged) succeeds.
bool verifyPort(std::string_view port);

// True when "-port" was given (raw test, letter case ignored): the running-instance report
// below then answers true.
bool portReportAsked();

// The running-instance report: when "-port" was given (raw test, letter case ignored) prints the
// port text (or "-1") as a line, shows the running or not-running toast and answers true; a toast
// that cannot be shown is a fatal stop. Answers false when "-port" was not given.
bool showLauncherPortNumber(const std::string& port);

}  // namespace launcher
