/*
 * Turns a run report into its JSON forms, its summary counts and the process exit status, and
 * writes them out. Json (a flat array of rows) and JsonReport (the full report object) are
 * streamed through StdoutWriter in 64 KiB pieces, in the layout render_json gives the built value.
 * The legacy name-to-version map is built whole and then written. for_each_field names each row's
 * fields once, so row_json and the streamed writer give the same keys in the same order. Standard
 * output is always written before standard error.
 */
#include "report/report.hpp"

#include <unistd.h>
#include <array>
#include <cerrno>
#include <memory>

#include "core/text.hpp"

namespace quillrake::report {

using nlohmann::ordered_json;

// Indexed by the enum's value, so the entries must follow UpdateStatus's order; at() throws
// std::out_of_range for a value past the eighth.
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

// As with status_json, the entries must follow TransactionOutcome's order.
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

// Relies on the enum order: every status after Channel (Unsupported through Missing) counts as
// incomplete. So does an Update, Current or Channel row whose compatibility text starts with
// "unverified:".
bool is_incomplete_row(const ProjectRow& row) {
  return row.status > UpdateStatus::Channel ||
         (row.compatibility && row.compatibility->starts_with("unverified:"));
}

// Local rows carry no compatibility text, so only their status decides.
bool is_incomplete_row(const ReportItem& item) {
  if (const auto* row = std::get_if<ProjectRow>(&item)) return is_incomplete_row(*row);
  return item_status(item) > UpdateStatus::Channel;
}

bool is_report_incomplete(const RunReport& report) {
  // Any diagnostic alone makes the report incomplete, even when every row is complete.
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
    // updates counts rows that want a newer version, and updated counts rows marked as changed;
    // the two need not match.
    if (item_status(item) == UpdateStatus::Update) ++s.updates;
    if (std::visit([](const auto& row) { return row.updated; }, item)) ++s.updated;
    if (is_incomplete_row(item)) ++s.incomplete;
  }
  // Each diagnostic adds one: two incomplete rows and one diagnostic give an incomplete count of
  // 3.
  s.incomplete += report.diagnostics.size();
  return s;
}

namespace {

// A missing text becomes JSON null, so the key is still present.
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

// The JSON report with its items left empty, in their place.
ordered_json report_json_without_items(const RunReport& report) {
  Summary s = summarize(report);
  ordered_json o = ordered_json::object();
  o["schemaVersion"] = 2;
  o["summary"] = ordered_json::object();
  o["summary"]["manifests"] = s.manifests;
  o["summary"]["checked"] = s.checked;
  o["summary"]["updates"] = s.updates;
  o["summary"]["updated"] = s.updated;
  o["summary"]["incomplete"] = s.incomplete;
  // ordered_json keeps insertion order, so this empty array fixes where "items" falls, between
  // summary and diagnostics. build_json_report fills it, and write_report_stdout streams the rows
  // in its place.
  o["items"] = ordered_json::array();
  ordered_json diags = ordered_json::array();
  for (const auto& d : report.diagnostics) {
    ordered_json j = ordered_json::object();
    j["code"] = d.code;
    j["message"] = d.message;
    // A diagnostic without a path still has the key, with null.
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

// Both legacy failures name the format flag and point to json-report instead.
core::CoreError legacy_error(std::string detail) {
  return core::CoreError::failure("--format json-legacy", std::move(detail));
}

}  // namespace

namespace {

// Every field of a row in its JSON order; `f` takes the key and a text, an optional text, a status
// name or a flag, so that the value and the streamed writer name the fields in one place.
template <class F>
void for_each_field(const ReportItem& item, F&& f) {
  // The call order here is the key order of every row, in both the built and the streamed forms.
  if (const auto* r = std::get_if<ProjectRow>(&item)) {
    f("manifest", r->manifest);
    f("name", r->name);
    f("section", r->section);
    f("from", r->from);
    f("to", r->to);
    f("latest", r->latest);
    f("selected", r->selected);
    f("compatible", r->compatible);
    f("status", status_json(r->status));
    f("reason", r->reason);
    f("compatibility", r->compatibility);
    f("selectionPolicy", r->selection_policy);
    f("updated", r->updated);
  } else {
    const auto& l = std::get<LocalRow>(item);
    f("name", l.name);
    f("scope", l.scope);
    f("installed", l.installed);
    f("latest", l.latest);
    f("selected", l.selected);
    f("status", status_json(l.status));
    f("reason", l.reason);
    f("updateCommand", l.update_command);
    f("updated", l.updated);
  }
}

// There is one overload for each value type for_each_field passes; the string_view overload takes
// the status names.
ordered_json field_json(const std::string& v) {
  return v;
}
ordered_json field_json(const std::optional<std::string>& v) {
  return opt(v);
}
ordered_json field_json(std::string_view v) {
  return v;
}
ordered_json field_json(bool v) {
  return v;
}

}  // namespace

ordered_json row_json(const ReportItem& item) {
  ordered_json o = ordered_json::object();
  // ordered_json keeps insertion order, so the keys come out in the order for_each_field calls
  // them.
  for_each_field(item, [&o](const char* key, const auto& value) { o[key] = field_json(value); });
  return o;
}

// The legacy map has no manifest column, so it accepts at most one counted manifest, no local
// rows, and rows that all name the same manifest. Comparing each row with the one before is
// enough, since equality carries along the chain.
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
      ordered_json o = report_json_without_items(report);
      o["items"] = items_json(report);
      return o;
    }
    case cli::OutputFormat::JsonLegacy: {
      if (auto ok = check_json_legacy(report); !ok) return std::unexpected(ok.error());
      ordered_json o = ordered_json::object();
      // Rows without a target are left out. A name seen twice must target the same text: two
      // "kotlin" rows to "2.0" give one member, but "2.0" and "2.1" fail, since one key cannot
      // hold both.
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
  // Callers must not ask for the Table format, which has no JSON form.
  core::broken_invariant("table is not JSON");
}

std::string render_json(const ordered_json& value) {
  // Uses two-space indentation and keeps non-ASCII bytes as they are; invalid UTF-8 is replaced
  // with U+FFFD rather than throwing.
  return value.dump(2, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {

[[nodiscard]] std::expected<void, core::CoreError> write_fd(int fd, std::string_view text,
                                                            const char* stream) {
  // write may take fewer bytes than offered, so the loop resumes after the written prefix until
  // all of the text is out. An interrupted call is retried.
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A zero return makes no progress and would loop forever, so it is reported as EIO.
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

namespace {

// Writes to standard output in pieces, so that a report holding a long text never exists a second
// time as one whole string. The first failed write is kept and ends the writing.
class StdoutWriter final : public nlohmann::detail::output_adapter_protocol<char> {
 public:
  // Single characters gather in the buffer and go out once it reaches kPiece bytes.
  void write_character(char c) override {
    buffer_.push_back(c);
    if (buffer_.size() >= kPiece) flush();
  }
  void write_characters(const char* s, std::size_t length) override {
    // A run that fits stays buffered. Otherwise the buffer goes out first, keeping byte order, and
    // a run of kPiece bytes or more is written directly without copying.
    if (buffer_.size() + length < kPiece) {
      buffer_.append(s, length);
      return;
    }
    flush();
    if (length < kPiece) {
      buffer_.append(s, length);
    } else if (result_) {
      result_ = write_stdout(std::string_view(s, length));
    }
  }
  void raw(std::string_view text) { write_characters(text.data(), text.size()); }
  // A JSON string, escaped as render_json escapes it. A long text goes piece by piece, each piece ending
  // just after an ASCII byte: there the UTF-8 check is back at its start, so the pieces give the same
  // bytes as the whole would.
  void text(std::string_view value) {
    raw("\"");
    while (!value.empty()) {
      // Only text longer than kPiece is cut. The cut steps back over trailing non-ASCII bytes. If
      // the first kPiece bytes hold no ASCII byte at all, it moves forward instead, to just past
      // the next ASCII byte or to the end of the text.
      std::size_t end = value.size();
      if (end > kPiece) {
        end = kPiece;
        while (end > 0 && static_cast<unsigned char>(value[end - 1]) >= 0x80) --end;
        if (end == 0) {
          end = kPiece;
          while (end < value.size() && static_cast<unsigned char>(value[end - 1]) >= 0x80) ++end;
        }
      }
      // render_json escapes each piece itself and its surrounding quotes are dropped, so escapes
      // and replacements match those of the whole text.
      const std::string piece = render_json(ordered_json(value.substr(0, end)));
      raw(std::string_view(piece).substr(1, piece.size() - 2));
      value.remove_prefix(end);
    }
    raw("\"");
  }
  void value(const std::string& v) { text(v); }
  void value(std::string_view v) { text(v); }
  void value(const std::optional<std::string>& v) {
    if (v) {
      text(*v);
    } else {
      raw("null");
    }
  }
  void value(bool v) { raw(v ? "true" : "false"); }
  // Must be called last: it sends what remains in the buffer and returns the first failure, if
  // any.
  std::expected<void, core::CoreError> finish() {
    flush();
    return result_;
  }

 private:
  static constexpr std::size_t kPiece = 1 << 16;
  void flush() {
    // After a failure nothing more is written, but the buffer is still emptied so it does not
    // grow.
    if (result_ && !buffer_.empty()) result_ = write_stdout(buffer_);
    buffer_.clear();
  }
  std::string buffer_;
  std::expected<void, core::CoreError> result_;
};

// The rows as render_json lays out items_json, written field by field: a row's texts are never copied
// into a JSON value.
// The rows as render_json lays out items_json at `indent`, written field by field: a row's texts are
// never copied into a JSON value.
void write_items(StdoutWriter& out, const RunReport& report, std::string_view indent) {
  // An empty array is written as "[]", as dump writes it.
  if (report.items.empty()) {
    out.raw("[]");
    return;
  }
  out.raw("[\n");
  // Objects sit two spaces past indent and their fields four. With indent "  " inside the report,
  // braces start at column 4 and keys at column 6. Only the last object has no trailing comma.
  for (std::size_t i = 0; i < report.items.size(); ++i) {
    out.raw(indent);
    out.raw("  {\n");
    bool first = true;
    for_each_field(report.items[i], [&](const char* key, const auto& value) {
      if (!first) out.raw(",\n");
      first = false;
      out.raw(indent);
      out.raw("    \"");
      out.raw(key);
      out.raw("\": ");
      out.value(value);
    });
    out.raw("\n");
    out.raw(indent);
    out.raw(i + 1 < report.items.size() ? "  },\n" : "  }\n");
  }
  out.raw(indent);
  out.raw("]");
}

// The JSON report's object member by member as render_json lays it out, its rows streamed.
std::expected<void, core::CoreError> write_report_stdout(const RunReport& report) {
  // The report is serialized without its rows, and members come out in insertion order.
  const ordered_json value = report_json_without_items(report);
  // The serializer takes its output adapter by shared pointer. It and the raw writes share one
  // writer and one buffer, so their bytes come out in call order.
  auto out = std::make_shared<StdoutWriter>();
  nlohmann::detail::serializer<ordered_json> serializer(out, ' ', ordered_json::error_handler_t::replace);
  out->raw("{\n");
  bool first = true;
  for (const auto& [key, member] : value.items()) {
    if (!first) out->raw(",\n");
    first = false;
    out->raw("  \"");
    out->raw(key);
    out->raw("\": ");
    // "items" is the empty placeholder; the rows are streamed in its place at the report's
    // two-space indent.
    if (key == "items") {
      write_items(*out, report, "  ");
    } else {
      // Arguments are pretty print on, ensure_ascii off, step 2 and current indent 2, so a nested
      // member such as summary lines up inside the top-level braces.
      serializer.dump(member, true, false, 2, 2);
    }
  }
  out->raw("\n}\n");
  return out->finish();
}

}  // namespace

std::expected<void, core::CoreError> write_json_stdout(const ordered_json& value) {
  auto out = std::make_shared<StdoutWriter>();
  nlohmann::detail::serializer<ordered_json> serializer(out, ' ', ordered_json::error_handler_t::replace);
  // The whole value goes through the same piecewise writer and ends with a newline.
  serializer.dump(value, true, false, 2);
  out->write_character('\n');
  return out->finish();
}

std::expected<void, core::CoreError> write_stderr(std::string_view text) {
  return write_fd(STDERR_FILENO, text, "standard error");
}

std::expected<void, core::CoreError> print_json_report(const RunReport& report, cli::OutputFormat format) {
  // Json streams the bare array at no indent. The legacy form is built whole, so a conflict fails
  // before anything is written.
  if (format == cli::OutputFormat::Json) {
    StdoutWriter out;
    write_items(out, report, "");
    out.raw("\n");
    // A failure on standard output returns before anything is written to standard error.
    if (auto w = out.finish(); !w) return w;
  } else if (format == cli::OutputFormat::JsonReport) {
    if (auto w = write_report_stdout(report); !w) return w;
  } else {
    auto value = build_json_report(report, format);
    if (!value) return std::unexpected(value.error());
    if (auto w = write_json_stdout(*value); !w) return w;
  }
  std::string err;
  // JsonReport carries its diagnostics in its own "diagnostics" member, so only the other forms
  // repeat them on standard error.
  if (format != cli::OutputFormat::JsonReport) {
    for (const auto& d : report.diagnostics)
      err += core::escape_control(d.code) + ": " + core::escape_control(d.message) + "\n";
  }
  // The legacy map cannot show incomplete rows, so each project row past Channel is listed here
  // with its reason, or "incomplete check" when it has none.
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

// Checks run in order. A failed run gives 1. Next, an incomplete report gives 2 when
// fail_on_incomplete is set. Then, at an error_level above 1, any row with status Update gives 1.
// Everything else gives 0.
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
