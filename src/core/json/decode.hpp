// One whole document read through the pull reader, with a failure reported where it happened.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/json/reader.hpp"

namespace quillrake::core::json {

// `message` is the bare text ("missing field `yanked`"); display() adds the position:
// "missing field `yanked` at line 1 column 30".
struct DecodeError {
  std::string message;
  // Lines count from 1; columns count bytes from 1 (0 when the text ended at a line start).
  std::size_t line = 0;
  std::size_t column = 0;

  std::string display() const;
  friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

template <class T>
using Decoded = std::expected<T, DecodeError>;

// `read(reader)` reads the document's value; only white space may follow it.
template <class Read>
[[nodiscard]] Decoded<std::invoke_result_t<Read&, Reader&>> decode(std::string_view text, Read&& read) {
  Reader reader(text);
  try {
    std::invoke_result_t<Read&, Reader&> value = read(reader);
    reader.finish();
    return value;
  } catch (const Failure& failure) {
    DecodeError error;
    error.message = failure.message;
    reader.position_of(failure, error.line, error.column);
    return std::unexpected(std::move(error));
  }
}

}  // namespace quillrake::core::json
