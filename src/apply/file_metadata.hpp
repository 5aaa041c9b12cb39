// A staged file takes on its target's owner, group and extended attributes, so that replacing the
// target changes its bytes and nothing else.
#pragma once

#include <filesystem>

#include "apply/outcome.hpp"

namespace quillrake::apply {

// Gives the open temporary file the owner, group and exact set of extended attributes of the target.
[[nodiscard]] Outcome copy_metadata_to_fd(const std::filesystem::path& target, int temp_fd);

}  // namespace quillrake::apply
