#include "platform/console.h"

namespace launcher::platform {

// A POSIX process inherits its standard streams; there is nothing to connect.
void beginStandardWrite() {}
void endStandardWrite() {}

}  // namespace launcher::platform
