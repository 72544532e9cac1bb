// One saved state of a tool, what this process last wrote into each state file, and a history
// passed on as it was written: what the tool records hold and hand the API.
// Plain types, but for WrittenHistory: blocking, not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "base/error.h"
#include "base/json.h"
#include "platform/file_ops.h"

namespace launcher {

// One saved state.
struct SentStateStruct {
    std::string State;      // "state"
    std::string Timestamp;  // "Timestamp", RFC 3339 local time with fraction
    std::string Payload;    // "payload"
};

// What a process last wrote into each state file, by feature ID: its size and a hash of its
// bytes. A save that finds a file of that size and hash appends its entry to the bytes it read
// without decoding the whole history again (the cost of a save would otherwise grow with every
// entry); any other content, such as a file changed or damaged by someone else, is decoded in
// full as always. Only the fingerprint and the appended entry are kept, so a save holds one copy
// of the file at most, and a current-state query on those bytes needs no decoding.
struct WrittenFingerprint {
    std::size_t size = 0;
    std::uint64_t hash = 0;
    std::uint64_t compactSize = 0;        // of the same value in the compact layout
    std::optional<SentStateStruct> last;  // the entry appended by that write, unless large
};
using WrittenStateFiles = std::map<std::string, WrittenFingerprint>;

// The layout of one entry. appendCompactSentState writes json::compact(encodeSentState(entry))
// without building the value.
json::Value encodeSentState(const SentStateStruct& entry);
void appendCompactSentState(std::string& out, const SentStateStruct& entry);

// The history of a state file whose bytes are the ones this process wrote last, passed on
// without decoding: the file's "history" array in the compact layout (json::compact of the
// entries' encodeSentState), read piece by piece from the open file. Only the file opened is
// read, whatever replaces it meanwhile. Not thread-safe; blocking.
class WrittenHistory {
  public:
    // The array's length in the compact layout, "[" to "]".
    std::uint64_t size() const { return arrayLength_; }
    bool empty() const { return arrayLength_ <= 2; }
    // Appends up to `room` of the array's next bytes to `out`.
    Status readSome(std::string& out, std::size_t room);

  private:
    friend std::optional<WrittenHistory> openWrittenHistory(const std::string&,
                                                            const WrittenStateFiles&);
    explicit WrittenHistory(platform::ReadingFile file) : file_(std::move(file)) {}

    platform::ReadingFile file_;
    std::uint64_t arrayStart_ = 0;   // compact bytes before the array
    std::uint64_t arrayLength_ = 0;  // compact bytes of the array
    std::uint64_t compacted_ = 0;    // compact bytes passed so far
    bool inText_ = false;
    bool escaped_ = false;
    std::string buffer_;
    std::size_t used_ = 0;  // of buffer_
};

}  // namespace launcher
