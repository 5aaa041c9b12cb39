/*
 * Turns each manifest's lookup outcomes into the run's plan, the edits per manifest path, and then
 * into the new text of each changed file. Outcomes are first spread into one slot per manifest,
 * and decide_dependency_update builds the first edits from them. Coupled tools then get candidate
 * lists and a combination search. After that the plan is narrowed step by step: the compatible
 * selection, the shared-source check, the guard before writing, the integrity step and repeated
 * compatibility checks. PlanningResult carries the state these steps share, and each step changes
 * it in place.
 */
#include "run/plan.hpp"

#include <algorithm>
#include <map>
#include <utility>

#include "compat/project_check.hpp"
#include "core/ascii.hpp"
#include "core/coupled_tools.hpp"
#include "run/compatible_suggestions.hpp"
#include "run/coupled_candidates.hpp"
#include "run/decision.hpp"
#include "run/integrity_step.hpp"

namespace quillrake::run {

namespace {

using core::is_tool_section;
using ecosystems::DependencyDeclaration;
using ecosystems::same_declaration;
using ecosystems::VersionPatch;

// Linear scan that returns the first outcome with this declaration index, or null when there is
// none. After distribute_outcomes, a group outcome comes before an image-or-action outcome with
// the same index.
const LookupOutcome* first_outcome(std::span<const LookupOutcome> outcomes, std::size_t index) {
  for (const auto& o : outcomes) {
    if (o.index == index) return &o;
  }
  return nullptr;
}

}  // namespace

OutcomeSlots distribute_outcomes(std::size_t manifest_count, std::vector<ManifestOutcomes> groups,
                                 std::vector<LookupOutcome> image_action_outcomes,
                                 std::span<const DeclarationRef> image_action_refs) {
  // One slot per manifest. Each starts without a list, which slot_outcomes reads as no outcomes.
  OutcomeSlots slots(manifest_count);
  for (auto& group : groups) {
    if (group.manifest_index >= manifest_count)
      core::broken_invariant("lookup group for an unknown manifest");
    slots[group.manifest_index] = std::move(group.outcomes);
  }
  for (auto& outcome : image_action_outcomes) {
    if (outcome.index >= image_action_refs.size())
      core::broken_invariant("image or action outcome without a source");
    const DeclarationRef& ref = image_action_refs[outcome.index];
    if (ref.manifest_index >= manifest_count)
      core::broken_invariant("image or action of an unknown manifest");
    // Renumbered so it matches group outcomes. For example, if refs[2] is {1, 7}, outcome index 2
    // becomes 7 in slot 1.
    outcome.index = ref.declaration_index;
    auto& slot = slots[ref.manifest_index];
    // The list is created only when no group filled this slot, so a manifest with only image or
    // action outcomes still gets one.
    if (!slot) slot.emplace();
    slot->push_back(std::move(outcome));
  }
  for (auto& slot : slots) {
    // The sort is stable, so outcomes with equal indexes keep their order: group outcomes stay
    // ahead of appended ones.
    if (slot && slot->size() > 1)
      std::stable_sort(slot->begin(), slot->end(),
                       [](const LookupOutcome& a, const LookupOutcome& b) { return a.index < b.index; });
  }
  return slots;
}

std::span<const LookupOutcome> slot_outcomes(const OutcomeSlots& slots, std::size_t i) {
  // Guards against out-of-range indexes, since callers may pass slots shorter than the manifests.
  if (i >= slots.size() || !slots[i]) return {};
  return *slots[i];
}

tools::ManifestEntry manifest_entry(const LoadedManifest& manifest) {
  // project_scan is borrowed as a raw pointer, which is null for a manifest without a scan.
  return {manifest.display_path, manifest.declarations, manifest.project_scan.get()};
}

const gradle::GradleDeclaration* find_source_declaration(const LoadedManifest& manifest, std::size_t index) {
  return tools::find_source_declaration(manifest_entry(manifest), index);
}

namespace {
core::RequirementGrammar requirement_grammar(core::ManifestKind kind) {
  if (kind == core::ManifestKind::PyprojectToml) return core::RequirementGrammar::Pep440;
  if (kind == core::ManifestKind::CargoToml) return core::RequirementGrammar::Cargo;
  // Any other kind of manifest falls back to npm grammar.
  return core::RequirementGrammar::Npm;
}
}  // namespace

Plan build_plan(std::span<const LoadedManifest> manifests, const OutcomeSlots& slots,
                KeptRequirements* kept_outside) {
  Plan plan;
  for (std::size_t i = 0; i < manifests.size(); ++i) {
    std::vector<KeptRequirement> kept;
    // operator[] creates an entry even when no edits are decided, so every manifest path is
    // present in the plan.
    plan[manifests[i].file.path] =
        decide_dependency_update(manifests[i].declarations, slot_outcomes(slots, i),
                                 requirement_grammar(manifests[i].file.kind), &kept);
    // Kept requirements are stored only when the list is not empty, so paths without any have no
    // entry.
    if (kept_outside != nullptr && !kept.empty()) (*kept_outside)[manifests[i].file.path] = std::move(kept);
  }
  return plan;
}

std::vector<compat::CoupledToolCandidates> coupled_tool_requests(std::span<const LoadedManifest> manifests,
                                                                 const OutcomeSlots& slots) {
  std::vector<compat::CoupledToolCandidates> requests;
  for (std::size_t mi = 0; mi < manifests.size(); ++mi) {
    const LoadedManifest& m = manifests[mi];
    auto outcomes = slot_outcomes(slots, mi);
    for (std::size_t k = 0; k < m.declarations.size(); ++k) {
      const DependencyDeclaration& d = m.declarations[k];
      if (!core::is_coupled_tool_key(d.name)) continue;
      const gradle::GradleDeclaration* source = find_source_declaration(m, k);
      // A source without a span has no version text to search against. A source with a preserved
      // reason is held where it is.
      if (source == nullptr || !source->span || source->reason) continue;
      const LookupOutcome* outcome = first_outcome(outcomes, k);
      // Without a selected version there is nothing to build candidates around.
      if (outcome == nullptr || !outcome->result || !outcome->result->selected) continue;
      // The candidate list starts empty, and the pinned flag keeps its default.
      requests.push_back({{mi, k}, m.file.path, d, *outcome->result->selected, {}, source->span});
    }
  }
  // Partners are appended after every coupled request, so the partner pass groups only the
  // original entries.
  add_shared_version_partners(manifests, slots, requests);
  return requests;
}

void add_shared_version_partners(std::span<const LoadedManifest> manifests, const OutcomeSlots& slots,
                                 std::vector<compat::CoupledToolCandidates>& requests) {
  // The count is captured before partners are appended, because push_back grows `requests`. The
  // requests of one manifest must be contiguous; coupled_tool_requests builds them in manifest
  // order.
  const std::size_t coupled = requests.size();
  std::size_t first = 0;
  while (first < coupled) {
    const std::size_t mi = requests[first].row.first;
    std::size_t end = first;
    while (end < coupled && requests[end].row.first == mi) ++end;
    const LoadedManifest& m = manifests[mi];
    const std::vector<const gradle::GradleDeclaration*> sources =
        tools::source_declarations(manifest_entry(m));
    // Addresses of the run's own source declarations. A scan declaration at a span whose address
    // is absent from this set belongs to no declaration of the run.
    const std::set<const gradle::GradleDeclaration*> parsed(sources.begin(), sources.end());
    // Declarations already requested are not appended again as partners.
    std::set<std::size_t> requested;
    for (std::size_t r = first; r < end; ++r) requested.insert(requests[r].row.second);
    // A set, so several coupled tools written at one span give a single pass over that span.
    std::set<gradle::ByteRange> spans;
    for (std::size_t r = first; r < end; ++r)
      if (requests[r].span) spans.insert(*requests[r].span);
    auto outcomes = slot_outcomes(slots, mi);
    for (const gradle::ByteRange& span : spans) {
      // A sharer that is no declaration of the run (filtered out, or outside the discovered
      // files) keeps the text as it is, and with it every declaration written there.
      const bool held = m.project_scan &&
                        std::any_of(m.project_scan->declarations.begin(), m.project_scan->declarations.end(),
                                    [&](const auto& g) { return g.span == span && !parsed.contains(&g); });
      for (std::size_t r = first; r < end; ++r)
        if (held && requests[r].span == span) requests[r].pinned = true;
      // Sources are indexed like m.declarations. Each declaration has one span, so it is appended
      // at most once per manifest.
      for (std::size_t k = 0; k < sources.size(); ++k) {
        if (sources[k] == nullptr || sources[k]->span != span || requested.contains(k)) continue;
        const DependencyDeclaration& d = m.declarations[k];
        const LookupOutcome* outcome = first_outcome(outcomes, k);
        // Only a looked-up library or plugin coordinate has versions of its own to move to.
        const bool movable = !held && !sources[k]->reason && outcome != nullptr && outcome->result &&
                             outcome->result->selected && core::is_maven_section(d.section);
        // A partner that cannot move gets an empty selection and is pinned.
        requests.push_back({{mi, k},
                            m.file.path,
                            d,
                            movable ? *outcome->result->selected : std::string(),
                            {},
                            span,
                            !movable});
      }
    }
    first = end;
  }
}

core::async::Task<CoupledCandidates> collect_coupled_candidates(std::span<const LoadedManifest> manifests,
                                                                const OutcomeSlots* slots,
                                                                const tools::ToolRegistry* registry,
                                                                PlanOptions options) {
  std::vector<compat::CoupledToolCandidates> requests = coupled_tool_requests(manifests, *slots);
  CoupledCandidates out;
  for (auto& r : requests) {
    const LoadedManifest& m = manifests[r.row.first];
    const bool coupled = core::is_coupled_tool_key(r.declaration.name);
    // Pinned requests are never fetched and only get their current version below.
    if (!r.pinned) {
      const gradle::GradleDeclaration* source = find_source_declaration(m, r.row.second);
      if (source == nullptr) core::broken_invariant("coupled request without a source declaration");
      auto fetch = fetch_coupled_source(registry, source, options.public_maven_repositories);
      CandidateList list = co_await fetch;
      // The fetched list is narrowed against the declaration's selected version and the target
      // level; that narrowing can itself fail.
      if (list) list = finish_candidate_list(std::move(*list), *source, r.selected, options.target);
      if (list) {
        r.candidates = std::move(*list);
      } else {
        out.diagnostics.push_back(
            {"compatible-lookup-failed", list.error().display(), std::filesystem::path(m.display_path)});
        // A declaration that only shares the text holds it where it is; a coupled tool without
        // versions leaves its builds nothing to try.
        r.pinned = !coupled;
      }
    }
    // A pinned request has exactly one candidate, its current text with any leading v removed; for
    // example "v1.2.3" becomes "1.2.3".
    if (r.pinned) r.candidates = {std::string(core::strip_leading_v(r.declaration.current))};
    out.candidates.push_back(
        {r.manifest_path, r.declaration, std::move(r.candidates), r.row.first, r.row.second, r.span});
  }
  co_return out;
}

core::async::Task<compat::CompatibilityResult> gather_coupled_candidates(
    std::span<const LoadedManifest> manifests, const OutcomeSlots* slots, const gradle::ProjectModel* model,
    const compat::CompatibilityRules* rules, const tools::ToolRegistry* registry, PlanOptions options) {
  auto collect = collect_coupled_candidates(manifests, slots, registry, options);
  CoupledCandidates collected = co_await collect;
  // The search runs even when some lookups failed; those requests simply offer fewer candidates.
  compat::CompatibilityResult result = search_compatible_combinations(collected.candidates, *model, *rules);
  // The search diagnostics are appended after the lookup ones, and the combined list then replaces
  // the search's own list.
  collected.diagnostics.insert(collected.diagnostics.end(), result.diagnostics.begin(),
                               result.diagnostics.end());
  result.diagnostics = std::move(collected.diagnostics);
  co_return result;
}

void drop_patches_of_declarations(Plan& plan, std::span<const LoadedManifest> manifests,
                                  const std::set<compat::RowKey>& managed) {
  for (const auto& [mi, k] : managed) {
    // Rows outside the manifests or their declarations are skipped instead of being treated as
    // errors.
    if (mi >= manifests.size() || k >= manifests[mi].declarations.size()) continue;
    auto it = plan.find(manifests[mi].file.path);
    if (it == plan.end()) continue;
    const DependencyDeclaration& d = manifests[mi].declarations[k];
    // Every matching patch is removed, including duplicates of the same declaration.
    std::erase_if(it->second, [&](const VersionPatch& p) { return same_declaration(p, d); });
  }
}

void apply_compatible_selection(Plan& plan, std::span<const LoadedManifest> manifests,
                                const compat::CompatibilityResult& result) {
  drop_patches_of_declarations(plan, manifests, result.managed);
  for (const auto& [path, edits] : result.selected_edits) {
    // operator[] adds an entry for a path the plan did not hold yet.
    auto& entry = plan[path];
    entry.insert(entry.end(), edits.begin(), edits.end());
  }
}

// A failed lookup of a shared text's source withdraws every edit planned for a consumer of that
// text. Each failure in turn takes what the ones before it left, so an edit goes with the first
// failure whose text it consumes: that is worked out in one pass over the edits.
void shared_source_consumer_check(std::span<const LoadedManifest> manifests, const OutcomeSlots& slots,
                                  Plan& plan, gradle::SharedSourceReasons& preserved_reasons) {
  for (std::size_t mi = 0; mi < manifests.size(); ++mi) {
    const LoadedManifest& m = manifests[mi];
    // Only a manifest with a project scan can have version text that several declarations share.
    if (!m.project_scan) continue;
    auto entry = plan.find(m.file.path);
    std::vector<const gradle::GradleDeclaration*> sources;
    // The failures that can withdraw an edit, in order: a later failure of the same text finds
    // nothing left to withdraw.
    std::vector<std::pair<const LookupOutcome*, gradle::ByteRange>> failures;
    std::map<gradle::ByteRange, std::size_t> failure_of_span;
    for (const auto& outcome : slot_outcomes(slots, mi)) {
      if (outcome.result) continue;
      // Sources are built at most once per manifest, and only when a failed outcome appears.
      if (sources.empty()) sources = tools::source_declarations(manifest_entry(m));
      const gradle::GradleDeclaration* source = sources.at(outcome.index);
      if (source == nullptr || !source->span) continue;
      // Without a plan entry there is no edit to withdraw.
      if (entry == plan.end()) continue;
      // Only the first failure of each span is kept. For example, failures at spans A, B, A give
      // failures [A, B] and the map {A: 0, B: 1}.
      if (failure_of_span.try_emplace(*source->span, failures.size()).second)
        failures.emplace_back(&outcome, *source->span);
    }
    if (failures.empty()) continue;
    // The consumers of each failed text, in declaration order, and for each declaration the first
    // failure whose text it consumes.
    std::vector<std::vector<const gradle::GradleDeclaration*>> consumers(failures.size());
    std::map<ecosystems::DeclarationKey, std::size_t> first_failure;
    // Every scan declaration written at a failed span counts as a consumer, including the failed
    // declaration itself.
    for (const auto& consumer : m.project_scan->declarations) {
      if (!consumer.span) continue;
      auto f = failure_of_span.find(*consumer.span);
      if (f == failure_of_span.end()) continue;
      consumers[f->second].push_back(&consumer);
      auto [at, added] =
          first_failure.try_emplace(ecosystems::declaration_key(consumer.declaration), f->second);
      // A key found at several failed spans keeps the earliest failure. For example, if it appears
      // at B (index 1) and then A (index 0), it keeps 0.
      if (!added) at->second = std::min(at->second, f->second);
    }
    std::vector<std::size_t> removed(failures.size(), 0);
    // A single pass removes each patch whose key consumes a failed text and counts it against that
    // failure.
    std::erase_if(entry->second, [&](const VersionPatch& p) {
      auto f = first_failure.find(ecosystems::declaration_key(p));
      if (f == first_failure.end()) return false;
      ++removed[f->second];
      return true;
    });
    gradle::SharedSourceKeys keys(*m.project_scan);
    for (std::size_t k = 0; k < failures.size(); ++k) {
      // A failure that removed nothing holds no one, because its consumers' edits were already
      // absent or taken by an earlier failure.
      if (removed[k] == 0) continue;
      const auto& [outcome, span] = failures[k];
      const std::string reason = "shared-source consumer of `" + keys.key(span) +
                                 "` could not be checked; preserved: " + outcome->result.error().display();
      // Every consumer of the text is held, not only the ones whose edit was removed.
      for (const gradle::GradleDeclaration* consumer : consumers[k])
        gradle::hold_shared_consumer(preserved_reasons, m.file.path, consumer->declaration, reason);
    }
  }
}

std::vector<IntegrityValue> kept_integrity_values(const gradle::ProjectFileScan& scan,
                                                  std::span<const VersionPatch> entry,
                                                  std::span<const IntegrityValue> values) {
  std::vector<IntegrityValue> kept;
  for (const auto& value : values) {
    bool keep = false;
    // The checksum span is kept only while the entry still has an edit named "gradle".
    if (scan.checksum_span && *scan.checksum_span == value.range) {
      keep =
          std::any_of(entry.begin(), entry.end(), [](const VersionPatch& p) { return p.name == "gradle"; });
    }
    // Any other value belongs to a declaration whose integrity span is at the value's range. It is
    // kept only while the entry still edits that declaration, matched by name and current text.
    for (const auto& d : scan.declarations) {
      if (keep) break;
      if (!d.integrity || d.integrity->span != value.range) continue;
      keep = std::any_of(entry.begin(), entry.end(), [&](const VersionPatch& p) {
        return p.name == d.declaration.name && p.current == d.declaration.current;
      });
    }
    // Values of withdrawn edits are dropped here, so no checksum is written without the edit it
    // belongs to.
    if (keep) kept.push_back(value);
  }
  return kept;
}

std::expected<std::string, core::CoreError> render_new_text(const LoadedManifest& m,
                                                            std::span<const VersionPatch> edits,
                                                            std::span<const IntegrityValue> values) {
  // Rendered straight from the text as read, which stays as it is, and in one pass when both the tool
  // edits and the file's own writer change it: a manifest can be hundreds of megabytes, and the only
  // copies of it are the text as read and the new one.
  std::vector<VersionPatch> remaining;
  std::vector<VersionPatch> tool_edits;
  std::vector<IntegrityValue> extra;
  std::vector<core::Patch> own;
  if (m.project_scan) {
    // With a scan, edits in tool sections go to the gradle writer and all other edits go to the
    // manifest's adapter.
    for (const auto& e : edits) (is_tool_section(e.section) ? tool_edits : remaining).push_back(e);
    extra = kept_integrity_values(*m.project_scan, edits, values);
    if (!tool_edits.empty() || !extra.empty()) {
      // Patches from the scan are computed only when there are tool edits or integrity values to
      // place.
      auto list = gradle::gradle_edit_patches(*m.project_scan, m.text(), tool_edits, extra);
      if (!list) return std::unexpected(list.error());
      own = std::move(*list);
    }
  } else {
    // Without a scan, every edit goes through the adapter, and the tool edits and values stay
    // empty.
    remaining.assign(edits.begin(), edits.end());
  }
  if (remaining.empty()) {
    // Nothing to change: the result is a copy of the text as read.
    if (tool_edits.empty() && extra.empty()) return std::string(m.text());
    // With only tool edits or values, the gradle writer produces the text and no adapter is
    // needed.
    return gradle::apply_gradle_edits(*m.project_scan, m.text(), tool_edits, extra);
  }
  // An adapter is required as soon as any edit outside the tool sections remains.
  if (!m.adapter)
    return std::unexpected(core::CoreError::patch_failed(m.file.path, "no writer for this file"));
  // The adapter applies its edits and the scan's patches together, in one pass.
  return m.adapter->apply_patches_with_edits(m.text(), remaining, own);
}

std::expected<ManifestTexts, core::CoreError> render_new_texts(std::span<const LoadedManifest> manifests,
                                                               const Plan& plan,
                                                               const IntegrityValues& values, bool keep) {
  ManifestTexts texts;
  for (const auto& m : manifests) {
    auto entry = plan.find(m.file.path);
    // A manifest without edits, or without a plan entry, gets no new text.
    if (entry == plan.end() || entry->second.empty()) continue;
    std::span<const IntegrityValue> own_values;
    // A path without integrity values renders with an empty span of values.
    if (auto v = values.find(m.file.path); v != values.end()) own_values = v->second;
    auto text = render_new_text(m, entry->second, own_values);
    if (!text) return std::unexpected(text.error());
    if (keep) texts[m.file.path] = std::move(*text);
  }
  return texts;
}

namespace {

std::string display_path_of(std::span<const LoadedManifest> manifests, const std::filesystem::path& path) {
  for (const auto& m : manifests)
    if (core::same_path(m.file.path, path)) return m.display_path;
  return path.generic_string();
}

// What withheld an edit, as far as the plan's records tell.
std::string why_withheld(const PlanningResult& r, const std::filesystem::path& path,
                         const VersionPatch& edit) {
  // Checks in precedence order: integrity failure, sticky compatibility note, shared-source hold,
  // refused edit, and otherwise "withheld".
  if (auto it = r.integrity_failures.find(path); it != r.integrity_failures.end()) {
    for (const auto& failure : it->second)
      if (failure.edit == edit) return std::string(kIntegrityFailedPrefix) + failure.error;
  }
  if (auto it = r.compatibility_notes.find(path);
      it != r.compatibility_notes.end() && compat::is_sticky_verdict(it->second))
    return it->second;
  if (auto it = r.preserved_reasons.find(path); it != r.preserved_reasons.end()) {
    // The declaration is rebuilt from the edit's name, current text and section so the hold can be
    // looked up.
    const DependencyDeclaration declaration{edit.name, edit.current, std::nullopt, edit.section};
    if (auto reason = gradle::shared_source_hold_reason(it->second, declaration)) return std::string(*reason);
  }
  if (auto it = r.refused_edits.find(path); it != r.refused_edits.end()) {
    for (const auto& refused : it->second)
      if (refused.edit == edit) return std::string(kEditRefusedPrefix) + refused.reason;
  }
  return "withheld";
}

// Why the combination cannot be written as it was found: an edit that the plan lost (one that
// failed on its own before one that a check withheld after it), else the first of its files whose
// verdict is not verified; none when it stands.
std::optional<std::string> combination_break(std::span<const LoadedManifest> manifests,
                                             const PlanningResult& r,
                                             const compat::CombinationEdits& combination) {
  std::optional<std::string> cause;
  for (const auto& [path, edit] : combination.edits) {
    auto it = r.plan.find(path);
    // An edit still in the plan does not break the combination.
    if (it != r.plan.end() && std::find(it->second.begin(), it->second.end(), edit) != it->second.end())
      continue;
    const std::string why = why_withheld(r, path, edit);
    const bool own = why.starts_with(kIntegrityFailedPrefix);
    // Once a cause is set, only an integrity failure replaces it. For example, refused then
    // refused keeps the first edit's cause, while refused then integrity failure takes the
    // second's.
    if (cause && !own) continue;
    cause = edit.name + " " + edit.current + " -> " + edit.new_version + " in " +
            display_path_of(manifests, path) + ": " + why;
    // The first integrity failure is final.
    if (own) break;
  }
  if (cause) return cause;
  // Reached only when every edit is still planned. Files without a note do not break the
  // combination.
  for (const auto& [path, edit] : combination.edits) {
    auto note = r.compatibility_notes.find(path);
    if (note != r.compatibility_notes.end() && !note->second.starts_with("verified:"))
      return display_path_of(manifests, path) + ": " + note->second;
  }
  return std::nullopt;
}

}  // namespace

bool withhold_partial_combinations(std::span<const LoadedManifest> manifests, PlanningResult& r) {
  bool changed = false;
  for (const auto& combination : r.compatibility.combinations) {
    // A combination whose first row is already withheld is skipped, so repeated passes do not
    // withhold it twice.
    if (combination.rows.empty() || r.withheld_combinations.contains(combination.rows.front())) continue;
    std::optional<std::string> cause = combination_break(manifests, r, combination);
    if (!cause) continue;
    for (const auto& [path, edit] : combination.edits) {
      if (auto it = r.plan.find(path); it != r.plan.end())
        changed = std::erase(it->second, edit) > 0 || changed;
    }
    for (const compat::RowKey& row : combination.rows)
      r.withheld_combinations[row] = std::string(kCombinationWithheldPrefix) + *cause;
  }
  return changed;
}

namespace {

// The project check, and under --compatible the rule that a combination is written whole: each
// withdrawal changes what the check sees, so both repeat until the plan stands.
void check_compatibility(std::span<const LoadedManifest> manifests, PlanningResult& r,
                         const gradle::ProjectModel& model, const compat::CompatibilityRules& rules,
                         PlanOptions options) {
  // What the steps before (the integrity values) withheld takes its combination with it before
  // the check judges what is left.
  if (options.compatible) withhold_partial_combinations(manifests, r);
  // The check runs at least once. Without --compatible it runs exactly once.
  do {
    compat::check_project_compatibility(model, r.plan, r.compatibility_notes, r.preserved_reasons,
                                        options.strict_compatibility, rules);
  } while (options.compatible && withhold_partial_combinations(manifests, r));
}

}  // namespace

PlanningResult start_plan(std::span<const LoadedManifest> manifests, OutcomeSlots slots) {
  PlanningResult r;
  r.outcomes = std::move(slots);
  // The slots are resized to one per manifest, so every later index by manifest position falls
  // inside them; extra slots are dropped.
  r.outcomes.resize(manifests.size());
  r.plan = build_plan(manifests, r.outcomes, &r.kept_outside);
  return r;
}

void guard_edits(std::span<const LoadedManifest> manifests, PlanningResult& r, PlanOptions options) {
  SelectionOverrides overrides;
  if (options.compatible) {
    // Overrides exist only for managed rows that have a candidate entry.
    for (const compat::RowKey& key : r.compatibility.managed)
      if (auto c = r.compatibility.candidates.find(key); c != r.compatibility.candidates.end())
        overrides.emplace(key, c->second);
  }
  r.refused_edits = guard_planned_edits(manifests, r.outcomes, r.plan, options.target, overrides);
}

void plan_through_compatibility(std::span<const LoadedManifest> manifests, PlanningResult& r,
                                const gradle::ProjectModel& model, const compat::CompatibilityRules& rules,
                                PlanOptions options) {
  if (options.compatible) apply_compatible_selection(r.plan, manifests, r.compatibility);
  shared_source_consumer_check(manifests, r.outcomes, r.plan, r.preserved_reasons);
  // Nothing after this adds an edit, so every text the run writes has passed the check; the
  // compatibility check then judges the edits that will be made.
  guard_edits(manifests, r, options);
  check_compatibility(manifests, r, model, rules, options);
}

std::expected<void, core::CoreError> finish_plan(std::span<const LoadedManifest> manifests, PlanningResult& r,
                                                 const gradle::ProjectModel& model,
                                                 const compat::CompatibilityRules& rules,
                                                 PlanOptions options) {
  // Checked again because the integrity step may have withdrawn edits since the first check.
  check_compatibility(manifests, r, model, rules, options);
  // Any rendering error fails the plan, even when the texts are not kept.
  auto texts = render_new_texts(manifests, r.plan, r.integrity_values, options.keep_new_texts);
  if (!texts) return std::unexpected(texts.error());
  r.new_texts = std::move(*texts);
  return {};
}

core::async::Task<std::expected<PlanningResult, core::CoreError>> assemble_plan(
    std::span<const LoadedManifest> manifests, OutcomeSlots slots, const gradle::ProjectModel* model,
    const compat::CompatibilityRules* rules, PlanOptions options, const tools::ToolRegistry* registry) {
  PlanningResult r = start_plan(manifests, std::move(slots));
  // The model and rules are dereferenced in later steps, so they must not be null.
  auto gather = gather_coupled_candidates(manifests, &r.outcomes, model, rules, registry, options);
  r.compatibility = co_await gather;
  plan_through_compatibility(manifests, r, *model, *rules, options);
  // The integrity step writes into r through these pointers, and r lives in this coroutine's frame
  // across the await.
  auto integrity =
      prepare_integrity(manifests, registry, &r.plan, &r.integrity_values, &r.integrity_failures);
  co_await integrity;
  if (auto finished = finish_plan(manifests, r, *model, *rules, options); !finished)
    co_return std::unexpected(finished.error());
  co_return r;
}

}  // namespace quillrake::run
