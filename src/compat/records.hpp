// The records the run plans coupled tool versions with: what the compatible search is asked and
// what it answers.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "compat/rules.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "report/report.hpp"

namespace quillrake::compat {

// The planned edits of a run, one entry per manifest path.
using PlannedEdits = std::map<std::filesystem::path, std::vector<ecosystems::VersionPatch>, core::PathLess>;
// One text per manifest path: compatibility verdicts, preserved reasons.
using ManifestTexts = std::map<std::filesystem::path, std::string, core::PathLess>;

// (manifest index, declaration index): one report row.
using RowKey = std::pair<std::size_t, std::size_t>;

// A coupled tool declaration with a selection, and the versions it could move to (greatest first);
// or a declaration that shares its version text with one and so moves with it.
struct CoupledToolCandidates {
  RowKey row;
  std::filesystem::path manifest_path;
  ecosystems::DependencyDeclaration declaration;
  std::string selected;
  std::vector<std::string> candidates;
  // Where the version is written in the manifest.
  std::optional<gradle::ByteRange> span = std::nullopt;
  // The version text cannot move: a declaration that shares it keeps it (not looked up, filtered
  // out, preserved), so the only candidate is the current version.
  bool pinned = false;
};

// The edits of one verified combination: written together, or not at all.
struct CombinationEdits {
  // Every declaration the combination gives a version.
  std::vector<RowKey> rows;
  // By manifest path, in the order they were made.
  std::vector<std::pair<std::filesystem::path, ecosystems::VersionPatch>> edits;
};

struct CompatibilityResult {
  // "compatible-lookup-failed" entries in the order they occurred.
  std::vector<report::Diagnostic> diagnostics;
  // The verified combination candidate of each coupled row, as it would be written (the current
  // text where it is what stands).
  std::map<RowKey, std::string> candidates;
  // The rows whose versions the bounded search decides.
  std::set<RowKey> managed;
  // The edits of the selected combination, by manifest path.
  PlannedEdits selected_edits;
  // The same edits, one entry per combination found.
  std::vector<CombinationEdits> combinations;
  // The search stopped at its step limit; the run reports it as "compatible-search-limit".
  bool search_limit_reached = false;
};

}  // namespace quillrake::compat
