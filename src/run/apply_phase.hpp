// After the rows are built: the notices about unfinished updates, the early json-legacy check, the
// gating of -u, and the update transaction with its outcome.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "apply/transaction.hpp"
#include "cli/cli.hpp"
#include "compat/records.hpp"
#include "core/error.hpp"
#include "gradle/project_model.hpp"
#include "report/report.hpp"
#include "run/run_types.hpp"

namespace quillrake::run {

// The new text of every manifest with planned edits, by manifest path.
using NewTexts = compat::ManifestTexts;

// The transaction the apply step calls; tests put their own in its place.
using TransactionFn = std::function<std::expected<void, apply::TransactionError>(
    const std::filesystem::path& root, std::span<const apply::ApplyTarget> targets)>;

// The receipts in `root` and `marker_receipts` (receipts named by live recovery markers), each
// distinct one once, in path order. A root that cannot be listed is CoreError::Io for the root.
[[nodiscard]] std::expected<std::vector<std::filesystem::path>, core::CoreError> list_pending_receipts(
    const std::filesystem::path& root, std::span<const std::filesystem::path> marker_receipts);

// One "pending-recovery" diagnostic per receipt, in the order given.
void add_pending_receipt_notices(report::RunReport& report, std::vector<std::filesystem::path> receipts);

// The "apply-failed" diagnostic of an update refused because another update or recovery holds the
// receipt `live_receipt` now: "update target is busy: {its directory}", the project root it runs in.
report::Diagnostic busy_update_diagnostic(const std::filesystem::path& live_receipt);

// The code of the diagnostic that says --fail-on-incomplete kept -u from writing.
inline constexpr std::string_view kApplyWithheldCode = "apply-withheld";

// The "apply-withheld" diagnostic of an incomplete report under --fail-on-incomplete: what made it
// incomplete, the incomplete rows (name and manifest) and the codes of the other diagnostics, so
// that "aborted" is not left unexplained.
report::Diagnostic withheld_update_diagnostic(const report::RunReport& report);

// "Removed 2 leftover work files of an interrupted update.", for standard error.
std::string leftover_notice(std::size_t removed);

// One target per manifest with a new text in `new_texts`, in manifest order: its path, its text as read and
// its new text. The texts are moved, not copied: the update holds each file's old and new bytes for as long
// as it runs, and a manifest can be hundreds of megabytes, so the run gives up its own copy. Each
// manifest's text is taken from whoever holds it (the manifest, or the scan of it in `model`), and
// is gone from there afterwards: nothing reads it once the plan is rendered.
std::vector<apply::ApplyTarget> take_apply_targets(std::span<LoadedManifest> manifests,
                                                   gradle::ProjectModel& model, NewTexts new_texts);

// Lets go of the texts as read that take_apply_targets left, for the same reason.
void release_texts(std::span<LoadedManifest> manifests, gradle::ProjectModel& model);

// Why -u must refuse each manifest that has edits, as its file stands (apply::update_refusal), parallel
// to `manifests`; nothing for one that it can write. The update writes every file or none, so one
// refused file keeps all from being written: the check says so beforehand, and -u names each.
using UpdateRefusals = std::vector<std::optional<std::string>>;
UpdateRefusals find_update_refusals(std::span<const LoadedManifest> manifests,
                                    std::span<const std::vector<ecosystems::VersionPatch>> edits);

// The "apply-failed" diagnostic of an update refused for `refusals`: each file and its reason, and
// how to get past them (leave_out_words of their edits, or --manifest for the other files).
report::Diagnostic refused_update_diagnostic(std::span<const LoadedManifest> manifests,
                                             std::span<const std::vector<ecosystems::VersionPatch>> edits,
                                             const UpdateRefusals& refusals);

// Maps the transaction's result onto the report: apply_outcome, updated flags, failed and the
// "apply-failed" diagnostic.
void record_transaction_result(report::RunReport& report,
                               const std::expected<void, apply::TransactionError>& result);

struct ApplyPhaseInput {
  const cli::Cli& cli;
  const std::filesystem::path& root;
  std::span<const LoadedManifest> manifests;
  // From take_apply_targets; empty without -u.
  std::vector<apply::ApplyTarget> targets;
  std::span<const std::filesystem::path> marker_receipts;
  TransactionFn transaction;  // apply::apply_transaction when empty
  // Parallel to `manifests` (find_update_refusals): any refusal ends -u before the transaction.
  std::span<const std::vector<ecosystems::VersionPatch>> edits = {};
  const UpdateRefusals* refusals = nullptr;
};

// The whole step: notices, json-legacy check, -u gating and transaction. An error ends the run
// before anything is written or printed.
[[nodiscard]] std::expected<void, core::CoreError> run_apply_phase(report::RunReport& report,
                                                                   ApplyPhaseInput input);

}  // namespace quillrake::run
