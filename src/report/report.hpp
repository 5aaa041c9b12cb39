// The report every road of an invocation ends in, its JSON forms and the exit status.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/cli.hpp"
#include "core/error.hpp"

namespace quillrake::report {

enum class UpdateStatus : std::uint8_t {
  Update,
  Current,
  Channel,
  Unsupported,
  Failed,
  Blocked,
  Unverified,
  Missing
};

enum class TransactionOutcome : std::uint8_t {
  NotRequested,
  NoChanges,
  Committed,
  Aborted,
  RolledBack,
  RecoveryRequired
};

std::string_view status_json(UpdateStatus status);
std::string_view status_name(UpdateStatus status);
std::string_view outcome_json(TransactionOutcome outcome);
std::string_view outcome_name(TransactionOutcome outcome);

struct ProjectRow {
  std::string manifest;
  std::string name;
  std::string section;
  std::string from;
  std::optional<std::string> to;
  std::optional<std::string> latest;
  std::optional<std::string> selected;
  std::optional<std::string> compatible;
  UpdateStatus status = UpdateStatus::Current;
  std::optional<std::string> reason;
  std::optional<std::string> compatibility;
  std::optional<std::string> selection_policy;
  bool updated = false;
};

struct LocalRow {
  std::string name;
  std::string scope;
  std::optional<std::string> installed;
  std::optional<std::string> latest;
  std::optional<std::string> selected;
  UpdateStatus status = UpdateStatus::Current;
  std::optional<std::string> reason;
  std::string update_command;
  bool updated = false;
};

using ReportItem = std::variant<ProjectRow, LocalRow>;

struct Diagnostic {
  std::string code;
  std::string message;
  std::optional<std::filesystem::path> path;
};

// The origin of one compatibility rule document, as the JSON report shows it.
struct Provenance {
  std::string verified_at;
  std::vector<std::string> sources;
  bool user_supplied = false;
  std::int64_t age_days = 0;
  bool stale = false;
  bool future = false;
};

struct RunReport {
  std::vector<ReportItem> items;
  std::vector<Diagnostic> diagnostics;
  std::vector<Provenance> compatibility_rules;
  std::uint64_t manifests = 0;
  bool failed = false;
  TransactionOutcome apply_outcome = TransactionOutcome::NotRequested;
};

struct Summary {
  std::uint64_t manifests = 0;
  std::uint64_t checked = 0;
  std::uint64_t updates = 0;
  std::uint64_t updated = 0;
  std::uint64_t incomplete = 0;
};

UpdateStatus item_status(const ReportItem& item);
// What the summary counts as "incomplete": a status past Channel, or an unverified compatibility.
bool is_incomplete_row(const ProjectRow& row);
bool is_incomplete_row(const ReportItem& item);
bool is_report_incomplete(const RunReport& report);
bool has_pending_recovery(const std::vector<Diagnostic>& diagnostics);
Summary summarize(const RunReport& report);

nlohmann::ordered_json row_json(const ReportItem& item);
[[nodiscard]] std::expected<void, core::CoreError> check_json_legacy(const RunReport& report);
[[nodiscard]] std::expected<nlohmann::ordered_json, core::CoreError> build_json_report(
    const RunReport& report, cli::OutputFormat format);
// Pretty JSON with two-space indentation; invalid UTF-8 from outside is replaced, never fatal.
std::string render_json(const nlohmann::ordered_json& value);
// The same text as render_json plus a closing newline, written to standard output as it is made.
[[nodiscard]] std::expected<void, core::CoreError> write_json_stdout(const nlohmann::ordered_json& value);

// Writes the report to standard output and its accompanying lines to standard error.
[[nodiscard]] std::expected<void, core::CoreError> print_json_report(const RunReport& report,
                                                                     cli::OutputFormat format);

std::uint8_t exit_status_from_report(const RunReport& report, const cli::Cli& cli);

// Whole-buffer writes to the standard streams; a failed write (a closed pipe) is an error value.
[[nodiscard]] std::expected<void, core::CoreError> write_stdout(std::string_view text);
[[nodiscard]] std::expected<void, core::CoreError> write_stderr(std::string_view text);

}  // namespace quillrake::report
