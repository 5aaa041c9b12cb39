/*
 * Joins a failure's bare message with its line and column for display.
 */
#include "core/json/decode.hpp"

namespace quillrake::core::json {

std::string DecodeError::display() const {
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

}  // namespace quillrake::core::json
