/*
 * Returns an empty CompatibilityResult, whatever candidates and rules it is given.
 */
#include "compat/compatibility_standin.hpp"

namespace quillrake::compat {

CompatibilityResult select_compatible_combination_standin(std::span<const CoupledToolCandidates>,
                                                          const CompatibilityRules&) {
  return {};
}

}  // namespace quillrake::compat
