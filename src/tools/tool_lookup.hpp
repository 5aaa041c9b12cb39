// The answer for one declaration of a manifest: registry lookups and tool lookups deliver the same
// record, so planning reads both alike.
#pragma once

#include <cstddef>
#include <expected>

#include "core/error.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::tools {

struct ToolLookup {
  // Position of the declaration among all parsed declarations of its manifest.
  std::size_t index = 0;
  std::expected<ecosystems::VersionLookup, core::CoreError> result;
};

}  // namespace quillrake::tools
