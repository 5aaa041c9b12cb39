/*
 * Carries a finished report through the update step. list_pending_receipts gathers unfinished
 * receipts, and each one becomes a "pending-recovery" notice. Under -u, run_apply_phase then gates
 * the update in a fixed order: busy or pending receipts stop it, leftover work files are removed,
 * --fail-on-incomplete can withhold it, per-file refusals can refuse it, and only then is the
 * transaction run. record_transaction_result maps the transaction's result onto the report.
 * take_apply_targets and release_texts move manifest texts out of the manifests and the project
 * model, so those records are empty afterwards.
 */
#include "run/apply_phase.hpp"

#include <algorithm>
#include <utility>

#include "apply/leftovers.hpp"
#include "apply/locks.hpp"
#include "apply/receipts.hpp"
#include "apply/target_checks.hpp"
#include "apply/transaction.hpp"
#include "core/error.hpp"
#include "core/text.hpp"
#include "core/vocabulary.hpp"
#include "run/text_report.hpp"

namespace quillrake::run {

namespace fs = std::filesystem;
using report::TransactionOutcome;

std::expected<std::vector<fs::path>, core::CoreError> list_pending_receipts(
    const fs::path& root, std::span<const fs::path> marker_receipts) {
  // The root's own receipts come first, then those named by markers are appended; the sort below
  // orders the merged list.
  auto listed = apply::find_pending_receipts(root);
  if (!listed) return std::unexpected(core::CoreError::io(root, listed.error()));
  std::vector<fs::path> receipts = std::move(*listed);
  receipts.insert(receipts.end(), marker_receipts.begin(), marker_receipts.end());
  std::sort(receipts.begin(), receipts.end(),
            [](const fs::path& a, const fs::path& b) { return core::compare_paths(a, b) < 0; });
  // std::unique drops only adjacent copies, so it must follow the sort; a receipt found in the
  // root and also named by a marker then appears once.
  receipts.erase(std::unique(receipts.begin(), receipts.end(),
                             [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); }),
                 receipts.end());
  return receipts;
}

// Taken by value so each path can be moved into its diagnostic instead of copied.
void add_pending_receipt_notices(report::RunReport& report, std::vector<fs::path> receipts) {
  for (auto& receipt : receipts) {
    report.diagnostics.push_back(
        {"pending-recovery",
         "unfinished update receipt " + core::display_path(receipt) +
             "; inspect backups; read-only queries never recover files automatically; run quillrake "
             "--recover rollback or --recover finish from " +
             core::display_path(receipt.parent_path()) + " to end the update",
         std::move(receipt)});
  }
}

report::Diagnostic busy_update_diagnostic(const fs::path& live_receipt) {
  return {"apply-failed", apply::busy_text(live_receipt.parent_path()), std::nullopt};
}

report::Diagnostic withheld_update_diagnostic(const report::RunReport& report) {
  // A report of thousands of failed lookups names the first few; the rows themselves hold the rest.
  constexpr std::size_t kNamed = 10;
  std::string rows;
  std::size_t incomplete = 0;
  for (const auto& item : report.items) {
    if (!report::is_incomplete_row(item)) continue;
    // Counting goes on past kNamed so the tail count covers every incomplete row; with 13
    // incomplete rows, 10 are named and " and 3 more" is added.
    if (++incomplete > kNamed) continue;
    const auto* row = std::get_if<report::ProjectRow>(&item);
    // A ReportItem holds one of two types, so when row is null, local is not.
    const auto* local = std::get_if<report::LocalRow>(&item);
    if (!rows.empty()) rows += ", ";
    // The names stand bare in the message: their backslashes are escaped with everything else, so a
    // "\u{202e}" written in a file does not read as an escaped U+202E on the diagnostic's line.
    rows += row ? core::escape_bare(core::shown_text(row->name)) + " (" +
                      core::escape_bare(core::shown_text(row->manifest)) + ")"
                : core::escape_bare(core::shown_text(local->name));
  }
  if (incomplete > kNamed) rows += " and " + std::to_string(incomplete - kNamed) + " more";
  // The views point into report.diagnostics, which stays unchanged until the message is built; the
  // caller appends this diagnostic only after it returns.
  std::vector<std::string_view> codes;
  for (const auto& d : report.diagnostics) {
    // Each code is kept once, in the order it first appears.
    if (std::find(codes.begin(), codes.end(), d.code) == codes.end()) codes.push_back(d.code);
  }
  std::string message = "update withheld by --fail-on-incomplete";
  // With no incomplete row, the message lists only the diagnostic codes.
  if (incomplete > 0) message += "; incomplete: " + rows;
  if (!codes.empty()) {
    message += "; diagnostics:";
    for (std::size_t i = 0; i < codes.size(); ++i) message += (i == 0 ? " " : ", ") + std::string(codes[i]);
  }
  return {std::string(kApplyWithheldCode), std::move(message), std::nullopt};
}

std::string leftover_notice(std::size_t removed) {
  // A count of 1 reads "leftover work file"; 0 or more than 1 reads "leftover work files".
  return "Removed " + std::to_string(removed) +
         (removed == 1 ? " leftover work file" : " leftover work files") + " of an interrupted update.\n";
}

namespace {

// The manifest's text, moved out of whichever record holds it.
std::string take_text(LoadedManifest& manifest, gradle::ProjectModel& model) {
  // Without a scan, the text lives in the manifest itself; std::exchange leaves an empty string
  // behind.
  if (!manifest.project_scan) return std::exchange(manifest.content, {});
  auto scan = model.scans.find(manifest.file.path);
  // The pointer comparison confirms that the model's scan is the very object the manifest refers
  // to, not merely a scan of the same path.
  if (scan != model.scans.end() && &scan->second == manifest.project_scan.get())
    return std::exchange(scan->second.content, {});
  // A scan of the manifest's own (tests hand one in): the model has nothing to give up.
  return manifest.project_scan->content;
}

}  // namespace

std::vector<apply::ApplyTarget> take_apply_targets(std::span<LoadedManifest> manifests,
                                                   gradle::ProjectModel& model, NewTexts new_texts) {
  std::vector<apply::ApplyTarget> targets;
  for (auto& manifest : manifests) {
    // extract removes the entry from new_texts, so each path is used at most once; a manifest with
    // no new text yields an empty node and is skipped.
    auto text = new_texts.extract(manifest.file.path);
    if (text.empty()) continue;
    targets.push_back({manifest.file.path, take_text(manifest, model), std::move(text.mapped())});
  }
  return targets;
}

void release_texts(std::span<LoadedManifest> manifests, gradle::ProjectModel& model) {
  // The taken text is discarded at once, which frees it.
  for (auto& manifest : manifests) (void)take_text(manifest, model);
}

UpdateRefusals find_update_refusals(std::span<const LoadedManifest> manifests,
                                    std::span<const std::vector<ecosystems::VersionPatch>> edits) {
  // One slot per manifest; manifests beyond the end of edits keep an empty slot.
  UpdateRefusals refusals(manifests.size());
  std::optional<apply::ProcessIdentity> who;
  for (std::size_t i = 0; i < manifests.size() && i < edits.size(); ++i) {
    if (edits[i].empty()) continue;
    // The process identity is looked up lazily, at most once, and only if some manifest has edits.
    if (!who) who = apply::current_process_identity();
    refusals[i] = apply::update_refusal(manifests[i].file.path, *who);
  }
  return refusals;
}

report::Diagnostic refused_update_diagnostic(std::span<const LoadedManifest> manifests,
                                             std::span<const std::vector<ecosystems::VersionPatch>> edits,
                                             const UpdateRefusals& refusals) {
  std::string message = "update refused, nothing written: ";
  std::vector<ecosystems::VersionPatch> refused_edits;
  for (std::size_t i = 0; i < refusals.size() && i < manifests.size(); ++i) {
    if (!refusals[i]) continue;
    // Each refused file adds "path: reason; ", so the list ends just before the advice to leave
    // those edits out.
    message += manifests[i].display_path + ": " + *refusals[i] + "; ";
    // Guarded because edits may be shorter than refusals.
    if (i < edits.size()) refused_edits.insert(refused_edits.end(), edits[i].begin(), edits[i].end());
  }
  message += "leave them out with " + leave_out_words(refused_edits) +
             ", or update other files alone with --manifest FILE";
  return {"apply-failed", std::move(message), std::nullopt};
}

void record_transaction_result(report::RunReport& report,
                               const std::expected<void, apply::TransactionError>& result) {
  bool mark_updated = false;
  if (result) {
    report.apply_outcome = TransactionOutcome::Committed;
    mark_updated = true;
  } else {
    const auto& error = result.error();
    if (error.recovery_required) {
      report.apply_outcome = TransactionOutcome::RecoveryRequired;
      // Needing recovery takes precedence over committing; the rows are still flagged updated if
      // the commit went through.
      mark_updated = error.committed;
    } else if (error.committed) {
      // A committed transaction that reports an error still counts as Committed, but the run fails
      // and the diagnostic explains why.
      report.apply_outcome = TransactionOutcome::Committed;
      mark_updated = true;
    } else {
      report.apply_outcome = error.rolled_back ? TransactionOutcome::RolledBack : TransactionOutcome::Aborted;
    }
    report.failed = true;
    report.diagnostics.push_back({"apply-failed", error.message, std::nullopt});
  }
  if (!mark_updated) return;
  for (auto& item : report.items) {
    // Only project rows with a target version are flagged; local rows are never marked here.
    if (auto* row = std::get_if<report::ProjectRow>(&item); row && row->to) row->updated = true;
  }
}

std::expected<void, core::CoreError> run_apply_phase(report::RunReport& report, ApplyPhaseInput input) {
  auto receipts = list_pending_receipts(input.root, input.marker_receipts);
  if (!receipts) return std::unexpected(receipts.error());
  // An update that runs now is not an unfinished one: -u is told the project is busy, and a receipt
  // removed since it was listed counts as none.
  std::vector<fs::path> live;
  // Only -u splits out receipts of an update running now; without -u, every listed receipt is
  // reported as pending.
  if (input.cli.upgrade) {
    auto states = apply::sort_receipts_by_state(*receipts);
    live = std::move(states.live);
    *receipts = std::move(states.unfinished);
  }
  add_pending_receipt_notices(report, std::move(*receipts));

  // The json-legacy check runs before any file is touched, so its error ends the run with nothing
  // written.
  if (input.cli.format == cli::OutputFormat::JsonLegacy) {
    if (auto built = report::build_json_report(report, input.cli.format); !built)
      return std::unexpected(built.error());
  }

  if (!input.cli.upgrade) return {};
  if (!live.empty()) report.diagnostics.push_back(busy_update_diagnostic(live.front()));
  // Any pending-recovery diagnostic blocks the update, including one that was already in the
  // report before this step.
  if (!live.empty() || report::has_pending_recovery(report.diagnostics)) {
    report.failed = true;
    report.apply_outcome = TransactionOutcome::Aborted;
    return {};
  }
  std::vector<apply::ApplyTarget>& targets = input.targets;
  // No receipt is pending, so temporary files of an update that died before its receipt existed, or
  // after it was removed, are nobody's: they go, beside every manifest inside the project and in its
  // root; but not for an update whose targets would be refused anyway.
  if (targets.empty() || apply::check_update_targets(input.root, targets)) {
    std::vector<fs::path> directories;
    for (const auto& manifest : input.manifests) directories.push_back(manifest.file.path.parent_path());
    // The notice is only informational, so a failed write to standard error is ignored.
    if (std::size_t removed = apply::remove_leftover_work_files(input.root, directories); removed > 0)
      (void)report::write_stderr(leftover_notice(removed));
  }
  // Withholding aborts the update without setting report.failed; the exit status is left to the
  // report's other contents.
  if (input.cli.fail_on_incomplete && report::is_report_incomplete(report)) {
    report.apply_outcome = TransactionOutcome::Aborted;
    report.diagnostics.push_back(withheld_update_diagnostic(report));
    return {};
  }
  if (targets.empty()) {
    report.apply_outcome = TransactionOutcome::NoChanges;
    return {};
  }
  // With no refusals given (a null pointer), this check is skipped.
  if (input.refusals && std::any_of(input.refusals->begin(), input.refusals->end(),
                                    [](const auto& r) { return r.has_value(); })) {
    report.failed = true;
    report.apply_outcome = TransactionOutcome::Aborted;
    report.diagnostics.push_back(refused_update_diagnostic(input.manifests, input.edits, *input.refusals));
    return {};
  }
  // A provided transaction sees the targets through a span; the default one takes them by move.
  auto result = input.transaction ? input.transaction(input.root, targets)
                                  : apply::apply_transaction(input.root, std::move(targets));
  record_transaction_result(report, result);
  return {};
}

}  // namespace quillrake::run
