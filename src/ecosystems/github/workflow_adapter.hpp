// GitHub Actions workflow and action files: every `uses: owner/repo[/path]@ref` whose ref reads as a
// version, then the version-tagged container images, rewritten in place character for character.
// The file is read line by line and never parsed as YAML, so comments, quoting and layout survive.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/patch.hpp"
#include "ecosystems/adapter.hpp"

namespace quillrake::github {

using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

// One action reference: `name` is the value before its first "@", `ref` the rest; [start, end) is
// the byte range of `ref` in the whole text.
struct UsesOccurrence {
  std::string name;
  std::string ref;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const UsesOccurrence&, const UsesOccurrence&) = default;
};

// The file name that PatchFailed errors of this adapter carry (the operation is not told the path).
inline constexpr std::string_view kWorkflowPatchPath = "workflow.yml";

class WorkflowAdapter final : public ecosystems::ManifestAdapter {
 public:
  // Never fails: the `Uses` declarations in text order, then the `Image` declarations.
  [[nodiscard]] std::expected<ecosystems::ParsedManifest, core::CoreError> parse_manifest(
      std::string_view content, const std::filesystem::path& path) const override;

  // Ref patches first, then the image patches against the text that the ref edits produced.
  [[nodiscard]] std::expected<std::string, core::CoreError> apply_patches(
      std::string_view content, std::span<const VersionPatch> patches) const override;
};

// At most one occurrence per line. Local actions, docker:// references, refs that are branch names,
// commit hashes or expressions, and names without "/" are left out.
std::vector<UsesOccurrence> parse_workflow_uses(std::string_view content);

// Each patch rewrites the first not yet rewritten occurrence whose name and ref equal the patch's
// `name` and `current`; a patch matching none is dropped.
[[nodiscard]] std::expected<std::string, core::PatchError> patch_workflow_refs(
    std::string_view content, std::span<const VersionPatch> patches);

}  // namespace quillrake::github
