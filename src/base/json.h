// JSON in the exact layouts the service writes, and the reading rules it applies.
//
// Writing: values are built as ordered_json (members keep their insertion order) and encoded by
// our own encoder: <, > and & as \u003c \u003e \u0026, U+2028/U+2029 escaped, invalid UTF-8 as
// U+FFFD, other control characters as \u00XX, \n \r \t short forms.
//
// Reading: member names match exactly first, then ignoring letter case; unknown members are
// ignored; a missing or null member leaves the field as it was; a wrong JSON type fails the read.
// Bytes that are not valid UTF-8 inside a text are read as U+FFFD.
// Pure functions: never block; thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace launcher::json {

using Value = nlohmann::ordered_json;
using Parsed = nlohmann::json;

// Compact: no blanks between tokens, no line end.
std::string compact(const Value& value);
// One blank per nesting level, "key": value, no final line end.
std::string indented(const Value& value);
// The quoted, escaped form of one text, as a new text or at the end of `out`.
std::string quote(std::string_view text);
void appendQuoted(std::string& out, std::string_view text);

// Decodes the whole text as one JSON value.
Result<Parsed> parse(std::string_view text);
// Decodes only the first JSON value of the text; anything after it is ignored. An empty text
// fails.
Result<Parsed> parseFirstValue(std::string_view text);

// Reads an object's array member element by element while parseOutline walks the text.
class ArrayMemberReader {
  public:
    virtual ~ArrayMemberReader() = default;
    // An array member of this exact name starts; a later member of the same name replaces an
    // earlier one, as it does in a parsed object.
    virtual void begin(std::string_view name) = 0;
    // One element of that member, decoded on its own.
    virtual void element(std::string_view name, const Parsed& value) = 0;
};

// Decodes the whole text as one JSON value, as parse() does (same syntax errors), without ever
// holding the whole value as one tree. Returns its outline: for an object, only the members whose
// names match one of `kept` ignoring letter case, each as parsed except that an array or object
// is left empty; for any other value, the value with an array or object left empty. The elements
// of every array member whose name matches `streamed` ignoring letter case go to `reader` as they
// are read (findMember on the outline tells which of them a parsed object would show).
Result<Parsed> parseOutline(std::string_view text, std::initializer_list<std::string_view> kept,
                            std::string_view streamed, ArrayMemberReader& reader);

// The member of an object by name: exact match first, then ignoring ASCII letter case.
// Null when absent or when the value is not an object.
const Parsed* findMember(const Parsed& object, std::string_view name);
Parsed* findMember(Parsed& object, std::string_view name);

// Field readers: missing or null leaves `out` unchanged; a value of another JSON type fails.
Status readString(const Parsed& object, std::string_view name, std::string& out);
// As readString, but moves the text out of the object (which keeps an empty text there).
Status takeString(Parsed& object, std::string_view name, std::string& out);
Status readInt(const Parsed& object, std::string_view name, std::int64_t& out);
Status readBool(const Parsed& object, std::string_view name, bool& out);
// Fails unless the value is an object (or null, which reads as empty).
Status expectObject(const Parsed& value, std::string_view what);

// The first failure among reads that all ran (a record with a failed field is dropped whole).
Status firstFailure(std::initializer_list<Status> results);

// Decodes the whole text as an array and calls `each` on every element that is an object (or
// null); the first failure, of the array, an element or `each`, ends the walk. Null reads as an
// empty array.
Status forEachRecord(std::string_view text, std::string_view what,
                     const std::function<Status(const Parsed&)>& each);

// Decodes the whole text as an array of records named `what`; null reads as an empty list.
// readElement(element, record) fills one record and returns its status.
template <class T, class ReadElement>
Result<std::vector<T>> decodeArray(std::string_view text, std::string_view what,
                                   ReadElement readElement) {
    std::vector<T> list;
    const Status ok = forEachRecord(text, what, [&](const Parsed& element) {
        T record;
        Status read = readElement(element, record);
        if (read) {
            list.push_back(std::move(record));
        }
        return read;
    });
    if (!ok) {
        return std::unexpected(ok.error());
    }
    return list;
}

}  // namespace launcher::json
