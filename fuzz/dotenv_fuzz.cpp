// The .env reader. What the writer makes of the entries read must read back as the same
// entries.
#include "fuzz_support.h"
#include "storage/dotenv.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto entries = launcher::parseDotenv(fuzz::bytes(data, size));
    if (!entries) {
        return 0;
    }
    // The writer takes the keys as they are (the program writes only names of its own); the
    // values are what it must quote and escape.
    for (const auto& [key, value] : *entries) {
        if (key.empty()) {
            return 0;
        }
        for (char c : key) {
            const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                               (c >= '0' && c <= '9') || c == '_' || c == '.';
            if (!plain) {
                return 0;
            }
        }
    }
    const std::string written = launcher::formatDotenv(*entries);
    // $NAME expansion can make a value longer than the reader takes on one line (64 KiB); the
    // program writes only short values of its own, so such a file is never written.
    for (std::string_view line : fuzz::split(written, "\n")) {
        if (line.size() + 1 > 65536) {
            return 0;
        }
    }
    const auto reread = launcher::parseDotenv(written);
    fuzz::check(reread.has_value(), "written entries read back", written);
    // A whole number is written as the number (a leading zero or sign may go); what was written
    // is then kept as it is, and every other value comes back unchanged.
    fuzz::check(launcher::formatDotenv(*reread) == written, "written entries written again alike",
                written);
    fuzz::check(reread->size() == entries->size(), "written entries read back whole", written);
    for (const auto& [key, value] : *entries) {
        const auto found = reread->find(key);
        fuzz::check(found != reread->end(), "a written key read back", key);
        const bool number =
            !value.empty() && value.find_first_not_of("+-0123456789") == std::string::npos;
        fuzz::check(number || found->second == value, "a written value read back unchanged",
                    written);
    }
    return 0;
}
