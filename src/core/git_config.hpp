// The little of git's configuration the walk needs: where the user's global excludes file is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quillrake::core {

// The value of core.excludesFile in git's config syntax, as the last assignment in the text gives
// it (quotes and escapes resolved, "~/" not yet expanded). Nothing when the text does not set it.
std::optional<std::string> git_config_excludes_file(std::string_view config_text);

// The user's global excludes file as git chooses it: core.excludesFile from
// $XDG_CONFIG_HOME/git/config (or ~/.config/git/config) and ~/.gitconfig, the latter winning; else
// $XDG_CONFIG_HOME/git/ignore; else ~/.config/git/ignore. Nothing when none can be named.
std::optional<std::filesystem::path> global_excludes_path();

}  // namespace quillrake::core
