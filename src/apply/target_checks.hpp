// The checks that a target, or a path a receipt names, is still the plain file it should be.
#pragma once

#include <filesystem>
#include <string_view>

#include "apply/outcome.hpp"

namespace quillrake::apply {

// Fails when the file has more than one link.
[[nodiscard]] Outcome refuse_hard_link(const std::filesystem::path& path);

// Fails unless `path` is a regular file (not a symbolic link) holding exactly `expected`.
[[nodiscard]] Outcome recheck_target(const std::filesystem::path& path, std::string_view expected);

// The same check of the file that a swap moved away from `target` to `displaced`, with the texts
// naming the target: what was found there is what the target held at the moment of the swap.
[[nodiscard]] Outcome check_displaced(const std::filesystem::path& displaced,
                                      const std::filesystem::path& target, std::string_view expected);

// A path named in a receipt must be absolute, lie inside `root` (canonical) and be a regular file
// without further links. Every text names the path: a receipt names many.
[[nodiscard]] Outcome check_recovery_path(const std::filesystem::path& root,
                                          const std::filesystem::path& path);

}  // namespace quillrake::apply
