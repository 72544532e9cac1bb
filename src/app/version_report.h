// The version report of "-v" / "-version".
#pragma once

namespace launcher {

// True when "-v" or "-version" is among the arguments after the program path (letter case
// ignored).
bool versionReportAsked();

// The version report, run by main on its own thread: when versionReportAsked(), prints the
// version line, shows the version toast and ends the process with status 0; a toast that cannot
// be shown is a fatal stop. Otherwise returns.
void showProductReleaseVersion();

}  // namespace launcher
