#include "platform/console.h"

namespace launcher::platform {

// A POSIX process inherits its standard streams; there is nothing to connect.
void beginStandardWrite() {}
void endStandardWrite() {}

void writeStandard(std::FILE* stream, std::string_view text) {
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

}  // namespace launcher::platform
