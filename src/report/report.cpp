#include "report/report.hpp"

#include <unistd.h>
#include <array>
#include <cerrno>

#include "core/text.hpp"

namespace quillrake::report {

using nlohmann::ordered_json;

std::string_view status_json(UpdateStatus s) {
  static constexpr std::array<std::string_view, 8> v = {"update", "current", "channel",    "unsupported",
                                                        "failed", "blocked", "unverified", "missing"};
  return v.at(static_cast<std::size_t>(s));
}

std::string_view status_name(UpdateStatus s) {
  static constexpr std::array<std::string_view, 8> v = {"Update", "Current", "Channel",    "Unsupported",
                                                        "Failed", "Blocked", "Unverified", "Missing"};
  return v.at(static_cast<std::size_t>(s));
}

std::string_view outcome_json(TransactionOutcome o) {
  static constexpr std::array<std::string_view, 6> v = {"not-requested", "no-changes",  "committed",
                                                        "aborted",       "rolled-back", "recovery-required"};
  return v.at(static_cast<std::size_t>(o));
}

std::string_view outcome_name(TransactionOutcome o) {
  static constexpr std::array<std::string_view, 6> v = {"NotRequested", "NoChanges",  "Committed",
                                                        "Aborted",      "RolledBack", "RecoveryRequired"};
  return v.at(static_cast<std::size_t>(o));
}

UpdateStatus item_status(const ReportItem& item) {
  return std::visit([](const auto& row) { return row.status; }, item);
}

bool is_incomplete_row(const ProjectRow& row) {
  return row.status > UpdateStatus::Channel ||
         (row.compatibility && row.compatibility->starts_with("unverified:"));
}

bool is_incomplete_row(const ReportItem& item) {
  if (const auto* row = std::get_if<ProjectRow>(&item)) return is_incomplete_row(*row);
  return item_status(item) > UpdateStatus::Channel;
}

bool is_report_incomplete(const RunReport& report) {
  if (!report.diagnostics.empty()) return true;
  for (const auto& item : report.items) {
    if (is_incomplete_row(item)) return true;
  }
  return false;
}

bool has_pending_recovery(const std::vector<Diagnostic>& diagnostics) {
  for (const auto& d : diagnostics) {
    if (d.code == "pending-recovery") return true;
  }
  return false;
}

Summary summarize(const RunReport& report) {
  Summary s;
  s.manifests = report.manifests;
  s.checked = report.items.size();
  for (const auto& item : report.items) {
    if (item_status(item) == UpdateStatus::Update) ++s.updates;
    if (std::visit([](const auto& row) { return row.updated; }, item)) ++s.updated;
    if (is_incomplete_row(item)) ++s.incomplete;
  }
  s.incomplete += report.diagnostics.size();
  return s;
}

namespace {

ordered_json opt(const std::optional<std::string>& v) {
  return v ? ordered_json(*v) : ordered_json(nullptr);
}

ordered_json provenance_json(const Provenance& p) {
  ordered_json o = ordered_json::object();
  o["verifiedAt"] = p.verified_at;
  o["sources"] = p.sources;
  o["userSupplied"] = p.user_supplied;
  o["ageDays"] = p.age_days;
  o["stale"] = p.stale;
  o["future"] = p.future;
  return o;
}

ordered_json items_json(const RunReport& report) {
  ordered_json a = ordered_json::array();
  for (const auto& item : report.items) a.push_back(row_json(item));
  return a;
}

core::CoreError legacy_error(std::string detail) {
  return core::CoreError::failure("--format json-legacy", std::move(detail));
}

}  // namespace

ordered_json row_json(const ReportItem& item) {
  ordered_json o = ordered_json::object();
  if (const auto* r = std::get_if<ProjectRow>(&item)) {
    o["manifest"] = r->manifest;
    o["name"] = r->name;
    o["section"] = r->section;
    o["from"] = r->from;
    o["to"] = opt(r->to);
    o["latest"] = opt(r->latest);
    o["selected"] = opt(r->selected);
    o["compatible"] = opt(r->compatible);
    o["status"] = status_json(r->status);
    o["reason"] = opt(r->reason);
    o["compatibility"] = opt(r->compatibility);
    o["selectionPolicy"] = opt(r->selection_policy);
    o["updated"] = r->updated;
  } else {
    const auto& l = std::get<LocalRow>(item);
    o["name"] = l.name;
    o["scope"] = l.scope;
    o["installed"] = opt(l.installed);
    o["latest"] = opt(l.latest);
    o["selected"] = opt(l.selected);
    o["status"] = status_json(l.status);
    o["reason"] = opt(l.reason);
    o["updateCommand"] = l.update_command;
    o["updated"] = l.updated;
  }
  return o;
}

std::expected<void, core::CoreError> check_json_legacy(const RunReport& report) {
  const std::string* manifest = nullptr;
  bool ok = report.manifests <= 1;
  for (const auto& item : report.items) {
    if (std::holds_alternative<LocalRow>(item)) {
      ok = false;
      break;
    }
    const auto& row = std::get<ProjectRow>(item);
    if (manifest && *manifest != row.manifest) {
      ok = false;
      break;
    }
    manifest = &row.manifest;
  }
  if (!ok)
    return std::unexpected(legacy_error("requires one effective project manifest; use --format json-report"));
  return {};
}

std::expected<ordered_json, core::CoreError> build_json_report(const RunReport& report,
                                                               cli::OutputFormat format) {
  switch (format) {
    case cli::OutputFormat::Json:
      return items_json(report);
    case cli::OutputFormat::JsonReport: {
      Summary s = summarize(report);
      ordered_json o = ordered_json::object();
      o["schemaVersion"] = 2;
      o["summary"] = ordered_json::object();
      o["summary"]["manifests"] = s.manifests;
      o["summary"]["checked"] = s.checked;
      o["summary"]["updates"] = s.updates;
      o["summary"]["updated"] = s.updated;
      o["summary"]["incomplete"] = s.incomplete;
      o["items"] = items_json(report);
      ordered_json diags = ordered_json::array();
      for (const auto& d : report.diagnostics) {
        ordered_json j = ordered_json::object();
        j["code"] = d.code;
        j["message"] = d.message;
        j["path"] = d.path ? ordered_json(d.path->native()) : ordered_json(nullptr);
        diags.push_back(std::move(j));
      }
      o["diagnostics"] = std::move(diags);
      o["applyOutcome"] = outcome_json(report.apply_outcome);
      ordered_json rules = ordered_json::array();
      for (const auto& p : report.compatibility_rules) rules.push_back(provenance_json(p));
      o["compatibilityRules"] = std::move(rules);
      return o;
    }
    case cli::OutputFormat::JsonLegacy: {
      if (auto ok = check_json_legacy(report); !ok) return std::unexpected(ok.error());
      ordered_json o = ordered_json::object();
      for (const auto& item : report.items) {
        const auto* row = std::get_if<ProjectRow>(&item);
        if (!row || !row->to) continue;
        auto it = o.find(row->name);
        if (it == o.end()) {
          o[row->name] = *row->to;
        } else if (it->get_ref<const std::string&>() != *row->to) {
          return std::unexpected(
              legacy_error("conflicting versions cannot be represented; use --format json-report"));
        }
      }
      return o;
    }
    case cli::OutputFormat::Table:
      break;
  }
  core::broken_invariant("table is not JSON");
}

std::string render_json(const ordered_json& value) {
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

[[nodiscard]] std::expected<void, core::CoreError> write_fd(int fd, std::string_view text,
                                                            const char* stream) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::error_code ec(n < 0 ? errno : EIO, std::system_category());
      return std::unexpected(
          core::CoreError::failure(std::string("failed to write ") + stream, core::display_io_error(ec)));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::expected<void, core::CoreError> write_stdout(std::string_view text) {
  return write_fd(STDOUT_FILENO, text, "standard output");
}

std::expected<void, core::CoreError> write_stderr(std::string_view text) {
  return write_fd(STDERR_FILENO, text, "standard error");
}

std::expected<void, core::CoreError> print_json_report(const RunReport& report, cli::OutputFormat format) {
  auto value = build_json_report(report, format);
  if (!value) return std::unexpected(value.error());
  if (auto w = write_stdout(render_json(*value) + "\n"); !w) return w;
  std::string err;
  if (format != cli::OutputFormat::JsonReport) {
    for (const auto& d : report.diagnostics)
      err += core::escape_control(d.code) + ": " + core::escape_control(d.message) + "\n";
  }
  if (format == cli::OutputFormat::JsonLegacy) {
    for (const auto& item : report.items) {
      const auto* row = std::get_if<ProjectRow>(&item);
      if (!row || row->status <= UpdateStatus::Channel) continue;
      err += core::escape_bare(core::shown_text(row->name)) + " [" + core::escape_control(row->manifest) +
             "]: " + core::escape_control(row->reason ? *row->reason : "incomplete check") + "\n";
    }
  }
  if (!err.empty()) return write_stderr(err);
  return {};
}

std::uint8_t exit_status_from_report(const RunReport& report, const cli::Cli& cli) {
  if (report.failed) return 1;
  if (cli.fail_on_incomplete && is_report_incomplete(report)) return 2;
  if (cli.error_level <= 1) return 0;
  for (const auto& item : report.items) {
    if (item_status(item) == UpdateStatus::Update) return 1;
  }
  return 0;
}

}  // namespace quillrake::report
