// Failures travel as values: Result<T> holds a value or an Error with its text.
// Plain types: nothing blocks, nothing is shared.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace launcher {

struct Error {
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected<Error>(Error{std::move(text)});
}

}  // namespace launcher
