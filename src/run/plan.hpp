// Plan assembly: from the lookup outcomes of every manifest to the edits the run makes and the new
// text of every file it would change. The steps are separate functions, called in this order by
// `assemble_plan`, so that each can be tested alone and the asynchronous ones can take their place.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "compat/records.hpp"
#include "compat/search.hpp"
#include "core/async/task.hpp"
#include "core/error.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/gradle_adapter.hpp"
#include "gradle/project_model.hpp"
#include "gradle/shared_sources.hpp"
#include "run/decision.hpp"
#include "run/edit_guard.hpp"
#include "run/run_types.hpp"
#include "tools/maven_metadata.hpp"
#include "tools/plan_tool_updates.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

// Edits per manifest path; every loaded manifest has an entry, possibly empty.
using Plan = compat::PlannedEdits;
// One text per manifest path (compatibility notes, preserved reasons, new file contents).
using ManifestTexts = compat::ManifestTexts;
// One optional outcome list per loaded manifest, in manifest order.
using OutcomeSlots = std::vector<std::optional<std::vector<LookupOutcome>>>;

// The outcomes of one manifest's lookup group.
struct ManifestOutcomes {
  std::size_t manifest_index = 0;
  std::vector<LookupOutcome> outcomes;
};

// Where an entry of the image-and-action list came from.
struct DeclarationRef {
  std::size_t manifest_index = 0;
  std::size_t declaration_index = 0;
};

// A checksum or hash to write beside a new version.
using IntegrityValue = gradle::ExtraEdit;

// A planned edit withdrawn because its checksum could not be prepared, with the error's text.
struct IntegrityFailure {
  ecosystems::VersionPatch edit;
  std::string error;
};

using IntegrityValues = std::map<std::filesystem::path, std::vector<IntegrityValue>, core::PathLess>;
using IntegrityFailures = std::map<std::filesystem::path, std::vector<IntegrityFailure>, core::PathLess>;

inline constexpr std::string_view kCombinationWithheldPrefix = "verified combination withheld: ";
inline constexpr std::string_view kIntegrityFailedPrefix = "integrity preparation failed: ";

// Group outcomes fill their manifest's slot (a later group for one manifest replaces an earlier);
// image-and-action outcomes, whose index is their position in `image_action_refs`, are renumbered
// to their declaration and appended to their manifest's slot; every slot ends sorted by declaration
// index (stable). Indexes outside the manifests or the refs are broken invariants.
OutcomeSlots distribute_outcomes(std::size_t manifest_count, std::vector<ManifestOutcomes> groups,
                                 std::vector<LookupOutcome> image_action_outcomes,
                                 std::span<const DeclarationRef> image_action_refs);

// The outcomes of slot `i`, empty when it has none.
std::span<const LookupOutcome> slot_outcomes(const OutcomeSlots& slots, std::size_t i);

// The planning view of a loaded manifest; borrows it.
tools::ManifestEntry manifest_entry(const LoadedManifest& manifest);
const gradle::GradleDeclaration* find_source_declaration(const LoadedManifest& manifest, std::size_t index);

// The kept requirements that do not admit their selection, per manifest path.
using KeptRequirements = std::map<std::filesystem::path, std::vector<KeptRequirement>, core::PathLess>;

// One decide_dependency_update per manifest, stored under its path; with `kept_outside`, the kept
// requirements that do not admit their selection are stored there the same way.
Plan build_plan(std::span<const LoadedManifest> manifests, const OutcomeSlots& slots,
                KeptRequirements* kept_outside = nullptr);

// The coupled tool declarations that want candidates: a coupled key, a source declaration with a
// span and no preserved reason, and a lookup with a selected version; after them, the declarations
// that share one's span (add_shared_version_partners). Candidate lists are empty;
// gather_coupled_candidates fills them.
std::vector<compat::CoupledToolCandidates> coupled_tool_requests(std::span<const LoadedManifest> manifests,
                                                                 const OutcomeSlots& slots);

// Appends, for the coupled requests (in manifest order), every other declaration of the same
// manifest written at one of their spans, which must take the same version. One that cannot move
// (not a looked-up library or plugin, failed, preserved) is pinned; so is every request of a span
// that a declaration outside the run's declarations shares.
void add_shared_version_partners(std::span<const LoadedManifest> manifests, const OutcomeSlots& slots,
                                 std::vector<compat::CoupledToolCandidates>& requests);

// Removes the edits equal (name, current text, section) to a declaration that the search manages.
void drop_patches_of_declarations(Plan& plan, std::span<const LoadedManifest> manifests,
                                  const std::set<compat::RowKey>& managed);

// `--compatible`: the managed rows' edits give way to those of the selected combination.
void apply_compatible_selection(Plan& plan, std::span<const LoadedManifest> manifests,
                                const compat::CompatibilityResult& result);

// A failed lookup of a declaration whose version text other declarations share withdraws their
// edits too; every declaration of that text is then held with a reason that names the shared
// source and the failure.
void shared_source_consumer_check(std::span<const LoadedManifest> manifests, const OutcomeSlots& slots,
                                  Plan& plan, gradle::SharedSourceReasons& preserved_reasons);

// The integrity values that still belong to an edit of the final plan entry.
std::vector<IntegrityValue> kept_integrity_values(const gradle::ProjectFileScan& scan,
                                                  std::span<const ecosystems::VersionPatch> entry,
                                                  std::span<const IntegrityValue> values);

// The complete new text of a manifest with `edits`: the edits of the tool sections and the integrity
// `values` that still belong to them at the scan's byte ranges, then the rest through the manifest's
// own writer.
[[nodiscard]] std::expected<std::string, core::CoreError> render_new_text(
    const LoadedManifest& manifest, std::span<const ecosystems::VersionPatch> edits,
    std::span<const IntegrityValue> values);

// The complete new text of every manifest with edits, one after the other; the first writer error
// fails the whole step. Without `keep` every text is still rendered, so that the same errors end the
// run, but dropped at once: only an update writes them.
[[nodiscard]] std::expected<ManifestTexts, core::CoreError> render_new_texts(
    std::span<const LoadedManifest> manifests, const Plan& plan, const IntegrityValues& values,
    bool keep = true);

struct PlanOptions {
  bool compatible = false;
  bool strict_compatibility = false;
  core::TargetLevel target = core::TargetLevel::Latest;
  // Only an update (-u) keeps the new texts it renders; see render_new_texts.
  bool keep_new_texts = true;
  // The Maven repositories asked without --maven-config (tests hand loopback ones).
  std::span<const std::string_view> public_maven_repositories = tools::kPublicMavenRepositories;
};

struct CoupledCandidates {
  // One per coupled request, in request order; `published` is empty when its lookup failed.
  std::vector<compat::CompatibleCandidate> candidates;
  // "compatible-lookup-failed", in request order.
  std::vector<report::Diagnostic> diagnostics;
};

// The candidate list of every coupled request. Each declaration's source is fetched in turn, each
// fetch awaited before the next; a failed fetch, or a pin or selection that does not read as a
// version, gives a "compatible-lookup-failed" diagnostic and no versions to try. Everything
// pointed to (and the manifests) must outlive the task.
core::async::Task<CoupledCandidates> collect_coupled_candidates(std::span<const LoadedManifest> manifests,
                                                                const OutcomeSlots* slots,
                                                                const tools::ToolRegistry* registry,
                                                                PlanOptions options);

// The candidates above and the verified-combination search over them; the lookup diagnostics come
// before the search's own. Everything pointed to (and the manifests) must outlive the task.
core::async::Task<compat::CompatibilityResult> gather_coupled_candidates(
    std::span<const LoadedManifest> manifests, const OutcomeSlots* slots, const gradle::ProjectModel* model,
    const compat::CompatibilityRules* rules, const tools::ToolRegistry* registry, PlanOptions options);

struct PlanningResult {
  OutcomeSlots outcomes;
  Plan plan;
  compat::CompatibilityResult compatibility;
  ManifestTexts compatibility_notes;
  gradle::SharedSourceReasons preserved_reasons;
  IntegrityValues integrity_values;
  IntegrityFailures integrity_failures;
  ManifestTexts new_texts;
  KeptRequirements kept_outside;
  // --compatible: the rows of every combination that could not be written whole, with the reason.
  std::map<compat::RowKey, std::string> withheld_combinations;
  // The edits the check before writing did not let through, with their reasons.
  RefusedEdits refused_edits;
};

// --compatible: a combination that the plan no longer holds whole (a check, the shared-source rules
// or the integrity step withheld one of its edits), or one of whose files the check does not find
// verified, loses every other edit too, and its rows get the reason. True when the plan changed.
bool withhold_partial_combinations(std::span<const LoadedManifest> manifests, PlanningResult& r);

// The first steps: the outcome slots (one per manifest) and the plan built from them.
PlanningResult start_plan(std::span<const LoadedManifest> manifests, OutcomeSlots slots);

// Every planned edit through the check before writing (guard_planned_edits); with --compatible
// the edits of a verified combination are held to the versions of that combination.
void guard_edits(std::span<const LoadedManifest> manifests, PlanningResult& r, PlanOptions options);

// Once `r.compatibility` holds the search result: --compatible, the shared-source check, the check
// of every edit before writing and the first compatibility check.
void plan_through_compatibility(std::span<const LoadedManifest> manifests, PlanningResult& r,
                                const gradle::ProjectModel& model, const compat::CompatibilityRules& rules,
                                PlanOptions options);

// After the integrity step: the second compatibility check and rendering; fails only with a
// rendering error.
[[nodiscard]] std::expected<void, core::CoreError> finish_plan(std::span<const LoadedManifest> manifests,
                                                               PlanningResult& r,
                                                               const gradle::ProjectModel& model,
                                                               const compat::CompatibilityRules& rules,
                                                               PlanOptions options);

// Plan building through rendering, in order; only the candidate and integrity steps suspend. Fails only with
// a rendering error, which ends the run before anything is reported or written. Everything pointed to (and
// the manifests) must outlive the task.
core::async::Task<std::expected<PlanningResult, core::CoreError>> assemble_plan(
    std::span<const LoadedManifest> manifests, OutcomeSlots slots, const gradle::ProjectModel* model,
    const compat::CompatibilityRules* rules, PlanOptions options, const tools::ToolRegistry* registry);

}  // namespace quillrake::run
