// Temporary files that an ended process left behind: a replacement written beside its file
// ("<name>.tmp-<process>-<number>") or an unfinished download ("." + name + ".part-<process>").
// They hold near-full copies of histories and settings, and tools see them in their exchange
// folders, so the service removes them when it starts.
// Blocking (lists and removes files); run once at start-up.
#pragma once

#include <chrono>
#include <string_view>

namespace launcher {

// Removes, from every folder the program writes, the files that carry its temporary-file name
// pattern for a file it writes there, that were last changed before `started`, and whose process
// no longer runs. Nothing else is touched; failures are skipped.
void removeLeftoverTemporaryFiles(std::chrono::system_clock::time_point started);

// The process identifier in a temporary name of `target` ("state.json.tmp-12-345" for
// "state.json"), or 0 when the name has another form.
unsigned long temporaryFileProcess(std::string_view name, std::string_view target);
// The same for an unfinished download (".setup.exe.part-12"): any target name.
unsigned long partialDownloadProcess(std::string_view name);

}  // namespace launcher
