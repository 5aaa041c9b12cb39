/*
 * Carries one invocation from its options to a returned report: --recover takes its own branch and
 * returns, and every other run builds its registry and compatibility rules, collects the
 * manifests, resolves their lookups, assembles the plan and builds the report, then passes that
 * one report through the apply phase and then the output phase. A run that writes (-u or a
 * removal) is checked twice for update receipts: once in the root before collection, and again at
 * the collected manifests' markers and at receipts recording them. Any failing step ends the run
 * with its error and skips the steps after it.
 */
#include "run/run.hpp"

#include "apply/receipts.hpp"
#include "apply/recovery.hpp"
#include "compat/records.hpp"
#include "compat/rules.hpp"
#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "gradle/maven_config.hpp"
#include "run/apply_phase.hpp"
#include "run/collect.hpp"
#include "run/output_phase.hpp"
#include "run/plan.hpp"
#include "run/resolve.hpp"
#include "run/rows.hpp"

namespace quillrake::run {

namespace {

constexpr std::string_view kTarget = "quillrake::run";

// Used for debug logging only; {"a", "b"} becomes "[" then each text in its debug_quote form
// joined by ", " then "]", and an empty list gives "[]".
std::string quoted_list(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ", ";
    out += core::debug_quote(texts[i]);
  }
  return out + "]";
}

// Option files named relative to the command line are taken from `root`, not from the process's
// working directory; absolute paths stand as given.
std::filesystem::path resolve_against(const std::filesystem::path& root, const std::filesystem::path& p) {
  return p.is_absolute() ? p : root / p;
}

// A run that removes lockfiles or installed dependencies: those of a manifest that a pending update has
// half written belong to that update as much as the manifest does.
bool removes_files(const cli::Cli& cli) {
  return cli.remove_lockfile || cli.remove_installed || cli.rm;
}

// --recover: finish or roll back the interrupted update in the working directory, and nothing else.
[[nodiscard]] RunResult recover(const cli::Cli& cli, const std::filesystem::path& root) {
  // Dereferenced without a check because run takes this branch only when cli.recover is set.
  const core::RecoverMode mode = *cli.recover;
  std::size_t leftovers = 0;
  std::vector<std::string> notes;
  auto recovered = apply::recover_transaction(root, mode, &leftovers, &notes);
  // The leftover notice and the notes are printed before the result is checked, so they reach
  // stderr whether recovery succeeds or fails.
  if (leftovers > 0) (void)report::write_stderr(leftover_notice(leftovers));
  for (const auto& note : notes) (void)report::write_stderr(core::escape_control(note) + "\n");
  if (!recovered) return std::unexpected(core::CoreError::failure("recovery failed", recovered.error()));
  report::RunReport report;
  report.apply_outcome = report::TransactionOutcome::NoChanges;
  // A true value means some transaction was ended: Finish reports Committed and the other mode
  // RolledBack; false keeps NoChanges.
  if (*recovered) {
    report.apply_outcome = mode == core::RecoverMode::Finish ? report::TransactionOutcome::Committed
                                                             : report::TransactionOutcome::RolledBack;
  }
  // The table form prints just the outcome line to stdout; every other format prints the whole
  // report as JSON.
  if (cli.format == cli::OutputFormat::Table) {
    auto w = report::write_stdout(
        "Recovery outcome: " + std::string(report::outcome_name(report.apply_outcome)) + "\n");
    if (!w) return std::unexpected(w.error());
  } else if (auto printed = report::print_json_report(report, cli.format); !printed) {
    return std::unexpected(printed.error());
  }
  return report;
}

// The --maven-config allowlist goes into the run's own registry; then the compatibility rules.
[[nodiscard]] std::expected<compat::CompatibilityRules, core::CoreError> prepare(
    const cli::Cli& cli, const std::filesystem::path& root, tools::ToolRegistry& registry) {
  // The allowlist goes into the registry passed in, which run builds for this invocation from the
  // defaults.
  if (cli.maven_config) {
    auto allowlist = gradle::load_maven_config(resolve_against(root, *cli.maven_config));
    if (!allowlist) return std::unexpected(allowlist.error());
    tools::install_maven_allowlist(registry, std::move(*allowlist));
  }
  std::optional<std::filesystem::path> rules_path;
  // Without --compatibility-file the loader gets an empty optional and decides what rules to use.
  if (cli.compatibility_file) rules_path = resolve_against(root, *cli.compatibility_file);
  return compat::load_compatibility_rules(rules_path);
}

}  // namespace

report::Diagnostic pending_receipt_diagnostic(const std::filesystem::path& receipt, std::string_view before) {
  // The message shows the display form of the path, while the diagnostic keeps the receipt path
  // itself as its third field.
  std::string shown = core::display_path(receipt);
  return {"pending-recovery",
          "unfinished update receipt " + shown + "; run --recover from its directory before " +
              std::string(before),
          receipt};
}

RunResult report_refused_update(const cli::Cli& cli, std::vector<report::Diagnostic> diagnostics) {
  report::RunReport report;
  report.diagnostics = std::move(diagnostics);
  report.failed = true;
  report.apply_outcome = report::TransactionOutcome::Aborted;
  if (cli.format == cli::OutputFormat::Table) {
    std::string lines;
    // Table output sends "code: message" lines to stderr, one per diagnostic, with control
    // characters escaped; the report is still returned so the caller sees failed and Aborted.
    for (const auto& d : report.diagnostics) lines += d.code + ": " + core::escape_control(d.message) + "\n";
    if (auto w = report::write_stderr(lines); !w) return std::unexpected(w.error());
  } else if (auto printed = report::print_json_report(report, cli.format); !printed) {
    return std::unexpected(printed.error());
  }
  return report;
}

std::optional<RunResult> refuse_update_for_receipts(const cli::Cli& cli,
                                                    std::span<const std::filesystem::path> receipts) {
  auto states = apply::sort_receipts_by_state(receipts);
  // A live receipt outranks unfinished ones: only the first live one is reported, as busy, and the
  // unfinished receipts are not listed then.
  if (!states.live.empty()) return report_refused_update(cli, {busy_update_diagnostic(states.live.front())});
  if (states.unfinished.empty()) return std::nullopt;
  std::vector<report::Diagnostic> diagnostics;
  // The same receipt diagnostic names what it blocks: "another update" under -u, the removal
  // otherwise.
  const std::string_view before =
      cli.upgrade ? "another update" : "removing lockfiles or installed dependencies";
  for (const auto& r : states.unfinished) diagnostics.push_back(pending_receipt_diagnostic(r, before));
  return report_refused_update(cli, std::move(diagnostics));
}

core::async::Task<RunResult> run(const cli::Cli* cli_ptr, std::filesystem::path root, bool color,
                                 const tools::ToolRegistry* defaults) {
  const cli::Cli& cli = *cli_ptr;
  // Recovery returns before the registry and rules are prepared, so no other option takes part in
  // it.
  if (cli.recover) co_return recover(cli, root);

  tools::ToolRegistry registry = tools::new_tool_registry(*defaults);
  auto rules = prepare(cli, root, registry);
  if (!rules) co_return std::unexpected(rules.error());

  // -u and the removals refuse alike while an update is pending: the person ends it first.
  const bool writes = cli.upgrade || removes_files(cli);
  if (writes) {
    auto receipts = apply::list_receipt_names(root);
    if (!receipts) co_return std::unexpected(core::CoreError::io(root, receipts.error()));
    // A malformed receipt name ends the run with an error rather than a refused report.
    if (!receipts->invalid.empty())
      co_return std::unexpected(
          core::CoreError::failure(cli.upgrade ? "update refused" : "removal refused",
                                   apply::invalid_receipt_text(receipts->invalid.front())));
    if (auto refused = refuse_update_for_receipts(cli, receipts->receipts)) co_return std::move(*refused);
  }

  QR_LOG(kTarget, Debug, "options", core::log::display("target", core::display_target_level(cli.target)),
         core::log::flag("upgrade", cli.upgrade), core::log::flag("deep", cli.deep));
  if (!cli.filter.empty())
    QR_LOG(kTarget, Debug, "include filter", core::log::raw("filter", quoted_list(cli.filter)));
  if (!cli.reject.empty())
    QR_LOG(kTarget, Debug, "exclude filter", core::log::raw("reject", quoted_list(cli.reject)));

  auto collected = collect_manifests(cli, root);
  if (!collected) co_return std::unexpected(collected.error());
  std::vector<LoadedManifest>& manifests = collected->manifests;

  std::vector<std::filesystem::path> manifest_paths;
  for (const auto& m : manifests) manifest_paths.push_back(m.file.path);
  // Markers are scanned on every run, not only writing ones, because the apply phase receives them
  // below.
  auto marker_receipts = apply::scan_pending_markers(manifest_paths);
  if (!marker_receipts)
    co_return std::unexpected(
        core::CoreError::failure("failed to check recovery markers", marker_receipts.error()));
  if (writes) {
    // An update cut short before it marked its targets left only its receipt, at or above them.
    std::vector<std::filesystem::path> pending = *marker_receipts;
    for (auto& receipt : apply::receipts_recording(manifest_paths)) pending.push_back(std::move(receipt));
    // A receipt found both by marker and by path may appear twice; sorting and deduplicating gives
    // it one diagnostic.
    core::sort_unique_paths(pending);
    if (auto refused = refuse_update_for_receipts(cli, pending)) co_return std::move(*refused);
  }

  Resolution resolution = co_await resolve_all(&manifests, &registry, cli.target);

  std::vector<ManifestOutcomes> groups;
  // The resolved groups are moved out of `resolution`; refs follow image_action_list in order and
  // go beside images_and_actions.
  for (auto& [index, outcomes] : resolution.groups) groups.push_back({index, std::move(outcomes)});
  std::vector<DeclarationRef> refs;
  for (const auto& e : resolution.image_action_list) refs.push_back({e.manifest_index, e.declaration_index});
  OutcomeSlots slots = distribute_outcomes(manifests.size(), std::move(groups),
                                           std::move(resolution.images_and_actions), refs);

  auto assemble = assemble_plan(
      manifests, std::move(slots), &collected->model, &*rules,
      PlanOptions{cli.compatible, cli.strict_compatibility, cli.target, cli.upgrade}, &registry);
  auto planning = co_await assemble;
  if (!planning) co_return std::unexpected(planning.error());

  // From here on a text as read serves only the update of its file: those go to their targets and
  // the rest are let go, so that the report's rows are not built beside them.
  auto targets = take_apply_targets(manifests, collected->model, std::move(planning->new_texts));
  release_texts(manifests, collected->model);

  // The rows take the declarations' texts: nothing after them reads those.
  report::RunReport report = take_planning_report(manifests, *planning, rules->provenances, cli.compatible);
  report.manifests = manifests.size();

  EditsByManifest edits;
  // One entry per manifest, in manifest order, with an empty list where the plan has no edits, so
  // index i of `edits` always belongs to manifest i.
  for (const auto& m : manifests) {
    auto e = planning->plan.find(m.file.path);
    edits.push_back(e == planning->plan.end() ? std::vector<ecosystems::VersionPatch>{} : e->second);
  }

  // Computed once and shared by pointer with both phases, so the apply phase and the text report
  // agree on which files the update refuses.
  const UpdateRefusals refusals = find_update_refusals(manifests, edits);
  // The apply phase runs first because it records its outcome in `report`, which the output phase
  // then prints.
  if (auto applied = run_apply_phase(
          report,
          ApplyPhaseInput{cli, root, manifests, std::move(targets), *marker_receipts, {}, edits, &refusals});
      !applied) {
    co_return std::unexpected(applied.error());
  }
  if (auto output = run_output_phase(
          report, OutputPhaseInput{cli, manifests, edits, color, default_cleanup_options(), root, &refusals});
      !output) {
    co_return std::unexpected(output.error());
  }
  co_return report;
}

}  // namespace quillrake::run
