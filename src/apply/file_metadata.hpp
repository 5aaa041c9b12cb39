// A staged file takes on its target's owner, group and extended attributes, so that replacing the
// target changes its bytes and nothing else.
#pragma once

#include <filesystem>

#include "apply/outcome.hpp"

namespace quillrake::apply {

// Gives the temporary file the owner, group and exact set of extended attributes of the target.
[[nodiscard]] Outcome copy_file_metadata(const std::filesystem::path& target,
                                         const std::filesystem::path& temp);

// The same for a temporary file that is open.
[[nodiscard]] Outcome copy_metadata_to_fd(const std::filesystem::path& target, int temp_fd);

}  // namespace quillrake::apply
