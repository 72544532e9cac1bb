// The version report of "-v" / "-version".
// Blocking (output, a toast); run once by main.
#pragma once

#include "app/options.h"

namespace launcher {

// True when "-v" or "-version" is among the arguments after the program path (letter case
// ignored).
bool versionReportAsked(const Options& options);

// The version report, run by main on its own thread: prints the version line and shows the
// version toast; a toast that cannot be shown is a fatal stop. The caller then ends the process.
void showProductReleaseVersion();

}  // namespace launcher
