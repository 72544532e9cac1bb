// addLogInfo lines per second beside a plain loop that opens, appends, writes, syncs and closes
// the same line, in the same run and the same folder.
//
// Usage: log_bench FOLDER [LINES]
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "storage/locations.h"
#include "storage/service_log.h"

namespace {

using Clock = std::chrono::steady_clock;

// A duration in double counts seconds with their fraction, so 2000 lines in 0.5 s give 4000.
double linesPerSecond(int lines, Clock::duration elapsed) {
    return lines / std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FOLDER [LINES]\n", argv[0]);
        return 2;
    }
    const std::filesystem::path folder = argv[1];
    const int lines = argc > 2 ? std::stoi(argv[2]) : 2000;
    // Everything in FOLDER is deleted here and again at the end of a full run, so it must name a
    // folder whose content can be lost. Both loops thus start with no file of an earlier run.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder / "logs");
    // The locations must be set before the first addLogInfo call, so that both loops write under
    // the same folder.
    auto& where = launcher::locations();
    where.serviceLogFolder = (folder / "logs").string();
    where.serviceLogFile = (folder / "logs" / "launcher-service.log").string();
    const std::string message = "Tool com.vtn.alpha registered port 60123";

    // The line is made once, outside the timed parts: the plain loop pays for its system calls and
    // for no formatting, and all its lines carry the same time stamp.
    const std::string line =
        launcher::formatLogLine("info", message, std::chrono::system_clock::now()) + "\n";
    const std::string plainFile = (folder / "plain.log").string();
    // The two loops take turns in rounds, so that a change of load on the machine meets both.
    constexpr int kRounds = 10;
    Clock::duration logElapsed{};
    Clock::duration plainElapsed{};
    for (int round = 0; round < kRounds; ++round) {
        const auto logStart = Clock::now();
        for (int i = 0; i < lines / kRounds; ++i) {
            launcher::addLogInfo(message, launcher::kLogInfo);
        }
        logElapsed += Clock::now() - logStart;

        const auto plainStart = Clock::now();
        for (int i = 0; i < lines / kRounds; ++i) {
            const int fd =
                ::open(plainFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            // A short write ends the run like an error does, as the rate counts only lines written
            // whole and synced.
            if (fd < 0 ||
                ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()) ||
                ::fsync(fd) != 0) {
                std::perror("plain loop");
                return 1;
            }
            ::close(fd);
        }
        plainElapsed += Clock::now() - plainStart;
    }

    // The integer division drops a remainder, so this counts the lines really written: 2005 asked
    // for are 200 a round and 2000 in all.
    const double logRate = linesPerSecond(lines / kRounds * kRounds, logElapsed);
    const double plainRate = linesPerSecond(lines / kRounds * kRounds, plainElapsed);
    std::printf("addLogInfo:                  %10.0f lines/s\n", logRate);
    std::printf("open/append/write/fsync/close: %8.0f lines/s\n", plainRate);
    // A ratio above 1 means that addLogInfo was the faster one.
    std::printf("addLogInfo / plain loop:     %10.2f\n", logRate / plainRate);
    std::filesystem::remove_all(folder);
    return 0;
}
