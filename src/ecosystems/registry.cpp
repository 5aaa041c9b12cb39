#include "ecosystems/registry.hpp"

namespace quillrake::ecosystems {

std::string trim_trailing_slashes(std::string_view base) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base);
}

}  // namespace quillrake::ecosystems
