// The packages of the npm or pnpm workspace a package.json belongs to. npm links a dependency that
// names a package of its own workspace instead of installing it from the registry, so such a
// dependency is the project's own: nothing to look up, nothing to write.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::npm {

// A workspace's `packages:` list as pnpm-workspace.yaml writes it (a block list of "- pattern"
// items, or a flow list "[a, b]"); nothing when the file names no such list. pnpm reads a missing
// list as every package below the root.
std::optional<std::vector<std::string>> read_pnpm_workspace_packages(std::string_view yaml);

// The workspace patterns of a package.json: "workspaces" as an array, or as an object with a
// "packages" array (Yarn's form, which npm reads too); nothing when the file declares none.
std::optional<std::vector<std::string>> read_npm_workspace_patterns(std::string_view package_json);

// Whether a directory, relative to its workspace root ("packages/app"), is one of the workspace's
// packages by its patterns ("packages/*", "apps/**", "!packages/old"); "." is the root itself.
bool workspace_patterns_match(const std::vector<std::string>& patterns, std::string_view relative);

// The workspaces of one run, each read once, however many of its packages the run reads.
class WorkspaceIndex {
 public:
  WorkspaceIndex();
  ~WorkspaceIndex();
  WorkspaceIndex(WorkspaceIndex&&) noexcept;
  WorkspaceIndex& operator=(WorkspaceIndex&&) noexcept;

  // The packages of the workspace that the package.json at `manifest` belongs to, by name, each with
  // its directory relative to the workspace root ("packages/debug"). The workspace is the nearest
  // directory at or above the manifest's whose package.json "workspaces" or pnpm-workspace.yaml lists
  // the manifest's directory, or is that directory itself, as npm and pnpm find it (also above the
  // directory a run starts in, where npm looks too). Files that cannot be read count as no
  // workspace; nothing is written. Empty when the manifest belongs to none.
  const std::map<std::string, std::string, std::less<>>& packages_of(const std::filesystem::path& manifest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillrake::npm
