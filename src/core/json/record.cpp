/*
 * Builds the length message that read_record gives when an array-form record has too few or too
 * many elements.
 */
#include "core/json/record.hpp"

namespace quillrake::core::json {

std::string invalid_length(std::size_t count, std::string_view name, std::size_t fields) {
  return "invalid length " + std::to_string(count) + ", expected struct " + std::string(name) + " with " +
         std::to_string(fields) + (fields == 1 ? " element" : " elements");
}

}  // namespace quillrake::core::json
