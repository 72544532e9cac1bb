// The version report of "-v" / "-version".
#pragma once

namespace launcher {

// Start-up task (main starts it counted in serviceWaitGroup): when "-v" or "-version" is among
// the arguments (letter case ignored), prints the version line, shows the version toast and ends
// the process with status 0; a toast that cannot be shown is a fatal stop. Otherwise returns.
void showProductReleaseVersion();

}  // namespace launcher
