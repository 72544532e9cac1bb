// The program's file MD5 (the checksum side of a download's reuse check) on one file.
// Usage: md5_bench FILE — prints the digest and the seconds it took.
#include <chrono>
#include <cstdio>

#include "platform/crypto.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: md5_bench FILE\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    const auto digest = launcher::platform::md5File(argv[1]);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (!digest) {
        std::fprintf(stderr, "%s\n", digest.error().text.c_str());
        return 1;
    }
    for (const auto byte : *digest) {
        std::printf("%02x", byte);
    }
    std::printf(" %.3f\n", took.count());
    return 0;
}
