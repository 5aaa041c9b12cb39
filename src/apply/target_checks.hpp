// The checks that a target, or a path a receipt names, is still the plain file it should be.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apply/outcome.hpp"

namespace quillrake::apply {

// Who this process is, as far as giving a new file the owner and group of the one it replaces goes.
struct ProcessIdentity {
  uid_t uid = 0;
  std::vector<gid_t> groups;  // the effective group and the supplementary ones
  bool can_chown = false;     // CAP_CHOWN: any owner and group
};
ProcessIdentity current_process_identity();

// Why an update must refuse the file at `path` as it stands, said before anything is locked or
// written: a symbolic link or anything but a regular file, a file with more hard links, or an owner
// or group that `who` cannot give the new file. Nothing when none of these holds (or the file cannot
// be examined, which the update itself then reports).
std::optional<std::string> update_refusal(const std::filesystem::path& path, const ProcessIdentity& who);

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
