/*
 * Builds request bases by dropping every trailing slash, and builds the error returned for a
 * manifest name from which no registry request may be built.
 */
#include "ecosystems/registry.hpp"

#include "core/text.hpp"

namespace quillrake::ecosystems {

std::string trim_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

core::CoreError invalid_name_error(std::string_view kind, std::string_view rule, std::string_view name) {
  return core::CoreError::failure("invalid " + std::string(kind),
                                  core::quote_shown(name) + " (" + std::string(rule) + "); preserved");
}

}  // namespace quillrake::ecosystems
