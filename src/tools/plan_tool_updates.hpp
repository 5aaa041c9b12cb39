// Report rows of one manifest from its declarations, lookups and planned edits, with the rules of
// the tool declarations (preserved source reasons, compatibility verdicts, selection policy).
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "gradle/shared_sources.hpp"
#include "report/report.hpp"
#include "tools/tool_lookup.hpp"

namespace quillrake::tools {

// What planning reads of one manifest, borrowed from the run.
struct ManifestEntry {
  std::string_view report_path;
  std::span<const ecosystems::DependencyDeclaration> declarations;
  // The manifest's scan of the project model; null for manifests the model does not cover.
  const gradle::ProjectFileScan* scan = nullptr;
  // The same declarations when the rows may take their current texts, the caller's last use of them:
  // a requirement of many megabytes is then not held twice while the report is built. Empty: the
  // rows copy them.
  std::span<ecosystems::DependencyDeclaration> texts_to_take = {};
};

// The scanned declaration that parsed declaration `n` came from: the k-th eligible scanned
// declaration with equal name, current text and section, where k counts the identical parsed
// declarations before `n`. Null without a scan or a match. `n` must be below the declaration count.
const gradle::GradleDeclaration* find_source_declaration(const ManifestEntry& entry, std::size_t n);

// find_source_declaration for every declaration at once, in one pass over the declarations and the scan.
std::vector<const gradle::GradleDeclaration*> source_declarations(const ManifestEntry& entry);

inline constexpr std::string_view kNewestFallsBackPolicy =
    "newest falls back to greatest: metadata has no per-version publication date";

// Appends one row per declaration of `entry`, in declaration order. `lookups` are the manifest's
// results (the first with a declaration's index counts); `verdict` is the manifest's compatibility
// verdict, when it has one, and `held` the manifest's declarations held with a shared version
// source. Never fails.
void plan_tool_updates(const ManifestEntry& entry, std::span<const ToolLookup> lookups,
                       std::span<const ecosystems::VersionPatch> planned,
                       std::optional<std::string_view> verdict,
                       std::span<const gradle::SharedSourceHold> held, bool applied,
                       std::vector<report::ProjectRow>& rows);

}  // namespace quillrake::tools
