#include "run/rows.hpp"

#include <optional>
#include <string>
#include <type_traits>

#include "core/text.hpp"
#include "core/url.hpp"
#include "core/vocabulary.hpp"
#include "tools/plan_tool_updates.hpp"

namespace quillrake::run {

namespace {

template <class Map>
std::optional<std::string_view> text_for(const Map& map, const std::filesystem::path& path) {
  auto it = map.find(path);
  if (it == map.end()) return std::nullopt;
  return std::string_view(it->second);
}

// Gives every row of the declarations `edit` was planned for `status` and `reason`.
void mark_rows_of(std::vector<report::ProjectRow>& rows, const ecosystems::VersionPatch& edit,
                  report::UpdateStatus status, const std::string& reason) {
  std::string_view section = core::display_dependency_section(edit.section);
  // Rows show the text as the report may: without the user information of a URL in it.
  const std::string shown = core::hide_user_info_in_urls(edit.current);
  for (auto& row : rows) {
    if (row.name != edit.name || row.from != shown || row.section != section) continue;
    row.status = status;
    row.reason = reason;
  }
}

}  // namespace

namespace {

// build_manifest_rows, the rows taking the current texts of `texts_to_take` when it is not empty.
std::vector<report::ProjectRow> manifest_rows(const LoadedManifest& manifest, std::size_t manifest_index,
                                              const PlanningResult& planning, bool compatible,
                                              std::span<ecosystems::DependencyDeclaration> texts_to_take);

}  // namespace

std::vector<report::ProjectRow> build_manifest_rows(const LoadedManifest& manifest,
                                                    std::size_t manifest_index,
                                                    const PlanningResult& planning, bool compatible) {
  return manifest_rows(manifest, manifest_index, planning, compatible, {});
}

namespace {

std::vector<report::ProjectRow> manifest_rows(const LoadedManifest& manifest, std::size_t manifest_index,
                                              const PlanningResult& planning, bool compatible,
                                              std::span<ecosystems::DependencyDeclaration> texts_to_take) {
  std::vector<report::ProjectRow> rows;
  std::span<const ecosystems::VersionPatch> planned;
  if (auto it = planning.plan.find(manifest.file.path); it != planning.plan.end()) planned = it->second;
  std::span<const gradle::SharedSourceHold> held;
  if (auto it = planning.preserved_reasons.find(manifest.file.path); it != planning.preserved_reasons.end())
    held = it->second;
  tools::ManifestEntry entry = manifest_entry(manifest);
  entry.texts_to_take = texts_to_take;
  tools::plan_tool_updates(entry, slot_outcomes(planning.outcomes, manifest_index), planned,
                           text_for(planning.compatibility_notes, manifest.file.path), held, false, rows);

  if (auto it = planning.integrity_failures.find(manifest.file.path);
      it != planning.integrity_failures.end()) {
    for (const auto& failure : it->second)
      mark_rows_of(rows, failure.edit, report::UpdateStatus::Blocked,
                   std::string(kIntegrityFailedPrefix) + failure.error);
  }

  // Kept requirements stay Current (callers rely on the status), but say that they no longer admit
  // what the registry offers instead of passing for up to date. A text that does not read at all is
  // Unsupported at every target level, like any declaration this program cannot update safely.
  if (auto it = planning.kept_outside.find(manifest.file.path); it != planning.kept_outside.end()) {
    for (const auto& kept : it->second) {
      if (kept.index >= rows.size()) continue;
      auto& row = rows[kept.index];
      if (kept.unreadable) {
        const bool image = manifest.declarations[kept.index].section == core::DependencySection::Image;
        row.status = report::UpdateStatus::Unsupported;
        row.reason = std::string(image ? kUnreadableImageTag : kUnreadableRequirement);
        continue;
      }
      if (row.status != report::UpdateStatus::Current || row.reason) continue;
      row.reason = std::string(kKeptRequirementPrefix) + core::shown_text(kept.selected);
    }
  }

  // An edit the check before writing refused: the text stays as written, and the row says why,
  // as for any declaration this program cannot update safely.
  if (auto it = planning.refused_edits.find(manifest.file.path); it != planning.refused_edits.end()) {
    for (const auto& refused : it->second)
      mark_rows_of(rows, refused.edit, report::UpdateStatus::Unsupported,
                   std::string(kEditRefusedPrefix) + refused.reason);
  }

  // A value of a type no requirement has was never looked up: its row says what it is instead. So
  // does a package of the project's own workspace, which is current by being the project's.
  for (std::size_t k = 0; k < rows.size() && k < manifest.declarations.size(); ++k) {
    const ecosystems::DependencyDeclaration& d = manifest.declarations[k];
    if (d.unsupported) {
      rows[k].status = report::UpdateStatus::Unsupported;
      rows[k].reason = *d.unsupported;
    } else if (d.local) {
      rows[k].status = report::UpdateStatus::Current;
      rows[k].reason = *d.local;
    }
  }

  for (std::size_t k = 0; k < rows.size(); ++k) {
    const compat::RowKey key{manifest_index, k};
    if (auto c = planning.compatibility.candidates.find(key); c != planning.compatibility.candidates.end())
      rows[k].compatible = c->second;
    if (!compatible || !planning.compatibility.managed.contains(key)) continue;
    rows[k].selection_policy = std::string(kBoundedSearchPolicy);
    // A combination that could not be written whole is not offered as verified: nothing of it is
    // written, and the row says why.
    if (auto w = planning.withheld_combinations.find(key); w != planning.withheld_combinations.end()) {
      rows[k].compatible.reset();
      rows[k].status = report::UpdateStatus::Blocked;
      rows[k].reason = w->second;
      continue;
    }
    if (!rows[k].compatible && rows[k].status == report::UpdateStatus::Current) {
      rows[k].status = report::UpdateStatus::Unverified;
      rows[k].reason = std::string(kNoVerifiedCombination);
    }
  }
  return rows;
}

}  // namespace

std::vector<report::Diagnostic> stale_rule_diagnostics(std::span<const report::Provenance> provenances) {
  std::vector<report::Diagnostic> out;
  for (const auto& p : provenances) {
    if (!p.stale && !p.future) continue;
    out.push_back({"compatibility-rules-date",
                   "compatibility rules verified " + p.verified_at +
                       " are stale (>180 days) or future-dated; compatibility remains unverified",
                   std::nullopt});
  }
  return out;
}

namespace {

template <class Manifests>
report::RunReport planning_report(Manifests manifests, const PlanningResult& planning,
                                  std::span<const report::Provenance> provenances, bool compatible,
                                  bool take_texts) {
  report::RunReport report;
  report.diagnostics = planning.compatibility.diagnostics;
  if (planning.compatibility.search_limit_reached)
    report.diagnostics.push_back({"compatible-search-limit", std::string(kSearchLimitMessage), std::nullopt});
  if (!planning.compatibility_notes.empty()) {
    for (auto& d : stale_rule_diagnostics(provenances)) report.diagnostics.push_back(std::move(d));
    report.compatibility_rules.assign(provenances.begin(), provenances.end());
  }
  for (std::size_t mi = 0; mi < manifests.size(); ++mi) {
    std::span<ecosystems::DependencyDeclaration> texts_to_take;
    if constexpr (!std::is_const_v<typename Manifests::element_type>) {
      if (take_texts) texts_to_take = manifests[mi].declarations;
    }
    for (auto& row : manifest_rows(manifests[mi], mi, planning, compatible, texts_to_take))
      report.items.emplace_back(std::move(row));
  }
  report.manifests = manifests.size();
  return report;
}

}  // namespace

report::RunReport build_planning_report(std::span<const LoadedManifest> manifests,
                                        const PlanningResult& planning,
                                        std::span<const report::Provenance> provenances, bool compatible) {
  return planning_report(manifests, planning, provenances, compatible, false);
}

report::RunReport take_planning_report(std::span<LoadedManifest> manifests, const PlanningResult& planning,
                                       std::span<const report::Provenance> provenances, bool compatible) {
  return planning_report(manifests, planning, provenances, compatible, true);
}

}  // namespace quillrake::run
