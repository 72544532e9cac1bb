// The service port: choosing a free port of 60000-60099, the test listen and the "-port" report.
// Blocking (test listens, console output); main thread, at start-up.
#pragma once

#include <string>
#include <string_view>

#include "app/options.h"

namespace launcher {

inline constexpr int kFirstServicePort = 60000;
inline constexpr int kServicePortEnd = 60100;  // not included

// The first port of the range on which a test listen succeeds, or -1. Blocking.
int findAvailablePort();

// True when a test listen on 127.0.0.1 at the port text (used unchanged) succeeds.
bool verifyPort(std::string_view port);

// True when "-port" is among the arguments after the program path (letter case ignored): the
// process then gives the running-instance report below and ends.
bool portReportAsked(const Options& options);

// The running-instance report: prints the port text (or "-1") as a line and shows the running or
// not-running toast; a toast that cannot be shown is a fatal stop.
void showLauncherPortNumber(const std::string& port);

}  // namespace launcher
