// The one check every planned edit passes before it becomes text, whatever its manifest: a reader
// that takes a rare spelling apart unlike its ecosystem must not get to write what it made of it.
// The new text must read whole as its kind of declaration reads, admit the version it was chosen
// for, keep the old text's operators and (for a range) its number of version parts, name a version
// or tag the registry listed where the text is written as listed, and give a stable pin no
// pre-release at the levels that select none. An edit that fails is not made; its row says why.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/paths.hpp"
#include "core/requirements.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

inline constexpr std::string_view kEditRefusedPrefix = "update withheld: ";

// What one edit is checked against.
struct GuardedEdit {
  const ecosystems::DependencyDeclaration& declaration;
  // The edit's new text (`new_version` of its patch).
  std::string_view new_text;
  // The version the edit was made for.
  std::string_view selected;
  // The texts the registry listed, when the lookup handed them on.
  const ecosystems::ListedTexts* listed = nullptr;
  // The grammar the declaration is written in (package sections only).
  core::RequirementGrammar grammar = core::RequirementGrammar::Npm;
  core::TargetLevel level = core::TargetLevel::Latest;
};

// Nothing when the edit may be made; otherwise why not, as its row shows it after
// kEditRefusedPrefix ("the new text `^2.0` does not admit 2.1.0").
std::optional<std::string> edit_refusal(const GuardedEdit& edit);

// An edit the guard did not let through, and the reason its row gives.
struct RefusedEdit {
  ecosystems::VersionPatch edit;
  std::string reason;
};

using RefusedEdits = std::map<std::filesystem::path, std::vector<RefusedEdit>, core::PathLess>;

// The version each declaration's edit is for, where it is not its lookup's selection (the verified
// combination of a coupled tool): (manifest index, declaration index) -> version.
using SelectionOverrides = std::map<std::pair<std::size_t, std::size_t>, std::string>;

// Checks every edit of `plan` against the declarations it rewrites and their lookups, removes the
// ones that fail and returns them with their reasons. An edit of a Gradle-side text that other
// declarations share (one catalog version for several libraries) takes their edits with it: the
// text is one, so it is written for all of them or for none.
RefusedEdits guard_planned_edits(
    std::span<const LoadedManifest> manifests,
    std::span<const std::optional<std::vector<LookupOutcome>>> slots,
    std::map<std::filesystem::path, std::vector<ecosystems::VersionPatch>, core::PathLess>& plan,
    core::TargetLevel level, const SelectionOverrides& overrides = {});

}  // namespace quillrake::run
