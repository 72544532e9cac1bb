// The service's own check of an installer before it starts one (verifyInstallerSignature, the
// check a download goes through), run on a file given on the command line:
//
//   verify_installer FILE
//
// Writes "accepted" and exits 0 when the check passes; writes the reason and exits 1 when not;
// 64 for a wrong command line.
#include <cstdio>

#include "platform/process.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: verify_installer FILE\n");
        return 64;
    }
    const auto verified = launcher::platform::verifyInstallerSignature(argv[1]);
    if (!verified) {
        std::printf("%s\n", verified.error().text.c_str());
        return 1;
    }
    std::printf("accepted\n");
    return 0;
}
