#include "run/text_report.hpp"

#include <algorithm>
#include <set>
#include <tuple>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "run/apply_phase.hpp"
#include "run/rows.hpp"

namespace quillrake::run {

namespace {

constexpr std::string_view kRed = "\x1b[31m";
constexpr std::string_view kGreen = "\x1b[32m";
constexpr std::string_view kCyan = "\x1b[36m";
constexpr std::string_view kDefaultFg = "\x1b[39m";
constexpr std::string_view kBold = "\x1b[1m";
constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kTarget = "quillrake::run";

std::string esc(std::string_view text) {
  return core::escape_control(text);
}

// A row's names and versions are the texts a file or registry gave, which nothing bounds (a pin file
// or a compose tag may hold megabytes on one line): its lines show their start. They stand bare, so
// their backslashes are escaped too.
std::string esc_shown(std::string_view text) {
  return core::escape_bare(core::shown_text(text));
}

// A part of the numeric prefix is digits only, or empty (which reads as 0); no size limit, so a
// long number is never taken for another.
core::Natural read_part(std::string_view part) {
  return part.empty() ? core::Natural() : core::Natural::from_digits(part);
}

std::string pad_right(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string pad_left(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::span<const ecosystems::VersionPatch> edits_of(const TextReportInput& input, std::size_t index) {
  if (index >= input.edits.size()) return {};
  return input.edits[index];
}

const std::string* refusal_of(const TextReportInput& input, std::size_t index) {
  if (!input.refusals || index >= input.refusals->size() || !(*input.refusals)[index]) return nullptr;
  return &*(*input.refusals)[index];
}

}  // namespace

std::string leave_out_words(std::span<const ecosystems::VersionPatch> edits) {
  std::vector<std::string_view> names;
  for (const auto& e : edits)
    if (std::find(names.begin(), names.end(), e.name) == names.end()) names.push_back(e.name);
  std::string words;
  for (auto name : names) words += (words.empty() ? "-x " : " -x ") + shell_quote(core::shown_text(name));
  return words;
}

namespace {

std::span<const report::ProjectRow* const> rows_of(const ManifestRows& rows, std::string_view manifest) {
  auto found = rows.find(manifest);
  if (found == rows.end()) return {};
  return found->second;
}

// Characters that no POSIX shell reads as anything but themselves, wherever they stand in a word
// that is not the command's first.
bool shell_safe(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("@%+=:,./_-").find(c) != std::string_view::npos;
}

void append_word(ShellCommand& command, std::string_view word) {
  command.text += ' ';
  command.text += shell_quote(word, &command.bash_only);
}

void append_flag(ShellCommand& command, cli::OptionId id) {
  append_word(command, cli::short_spelling(id));
}

// A value that looks like an option goes after an equals sign, where the parser takes it as one.
void append_option(ShellCommand& command, cli::OptionId id, std::string_view value) {
  if (cli::looks_like_option(value)) {
    append_word(command, cli::long_spelling(id) + "=" + std::string(value));
    return;
  }
  append_flag(command, id);
  append_word(command, value);
}

// The escapes $'...' has for the line breaks and the tab, easier to read than their octal forms.
std::optional<std::string_view> short_escape(std::string_view character) {
  if (character == "\t") return "\\t";
  if (character == "\n") return "\\n";
  if (character == "\r") return "\\r";
  return std::nullopt;
}

// $'...' with every byte of a character the terminal would not show raw as an octal escape (three
// digits, so a digit after it is never read into it).
std::string ansi_c_quote(std::string_view word) {
  std::string quoted = "$'";
  for (std::size_t i = 0; i < word.size();) {
    std::size_t len = 1;
    const bool decoded = core::decode_utf8(word, i, len).has_value();
    const std::string_view character = word.substr(i, len);
    if (character == "'" || character == "\\") {
      quoted += '\\';
      quoted += character;
    } else if (auto short_form = short_escape(character)) {
      quoted += *short_form;
    } else if (decoded && core::escape_control(character) == character) {
      quoted += character;
    } else {
      for (unsigned char byte : character) {
        quoted += '\\';
        quoted += static_cast<char>('0' + (byte >> 6));
        quoted += static_cast<char>('0' + ((byte >> 3) & 7));
        quoted += static_cast<char>('0' + (byte & 7));
      }
    }
    i += len;
  }
  return quoted + "'";
}

// The directory to run -u in for a --manifest outside `root`, where the update would refuse it;
// nothing when the manifest lies inside (or cannot be resolved, when the run has failed anyway).
std::optional<std::filesystem::path> manifest_home(const cli::Cli& cli, const std::filesystem::path& root) {
  if (!cli.manifest || root.empty()) return std::nullopt;
  namespace fs = std::filesystem;
  const fs::path named = cli.manifest->is_absolute() ? *cli.manifest : root / *cli.manifest;
  std::error_code ec;
  const fs::path canonical_root = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  // The update's own test: the canonical target, link and all, within the canonical root.
  const fs::path target = fs::canonical(named, ec);
  if (ec || core::path_within(target, canonical_root)) return std::nullopt;
  fs::path home = fs::canonical(named.parent_path(), ec);
  if (ec) return std::nullopt;
  return home;
}

// -u wrote nothing because --fail-on-incomplete found the report incomplete.
bool withheld(const report::RunReport& report) {
  return report.apply_outcome == report::TransactionOutcome::Aborted &&
         std::ranges::any_of(report.diagnostics,
                             [](const report::Diagnostic& d) { return d.code == kApplyWithheldCode; });
}

}  // namespace

std::string shell_quote(std::string_view word, bool* bash_only) {
  if (!word.empty() && std::all_of(word.begin(), word.end(), shell_safe)) return std::string(word);
  if (core::escape_control(word) != word) {
    if (bash_only != nullptr) *bash_only = true;
    return ansi_c_quote(word);
  }
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

ShellCommand upgrade_command(const cli::Cli& cli, const std::filesystem::path& root) {
  ShellCommand command;
  using cli::OptionId;
  const auto home = manifest_home(cli, root);
  // From the manifest's directory, the option files the run read relative to `root` are named by
  // their whole path.
  auto option_file = [&](const std::filesystem::path& file) {
    return home && file.is_relative() ? (root / file).native() : file.native();
  };
  if (home) {
    command.text = "cd";
    append_word(command, home->native());
    command.text += " && " + std::string(kUpgradeCommand);
  }
  // Latest is the default: a command without -t plans the same.
  if (cli.target != core::TargetLevel::Latest)
    append_option(command, OptionId::Target, core::display_target_level(cli.target));
  if (cli.deep) append_flag(command, OptionId::Deep);
  if (cli.manifest)
    append_option(command, OptionId::Manifest,
                  home ? cli.manifest->filename().native() : cli.manifest->native());
  for (const auto& reject : cli.reject) append_option(command, OptionId::Reject, reject);
  if (cli.compatible) append_flag(command, OptionId::Compatible);
  if (cli.strict_compatibility) append_flag(command, OptionId::StrictCompatibility);
  if (cli.maven_config) append_option(command, OptionId::MavenConfig, option_file(*cli.maven_config));
  if (cli.compatibility_file)
    append_option(command, OptionId::CompatibilityFile, option_file(*cli.compatibility_file));
  // A filter that looks like an option stays a filter only after "--".
  if (std::any_of(cli.filter.begin(), cli.filter.end(),
                  [](const auto& f) { return cli::looks_like_option(f); }))
    append_word(command, "--");
  for (const auto& filter : cli.filter) append_word(command, filter);
  return command;
}

std::string print_mode_header(std::string_view display_path, bool upgrade) {
  return std::string(upgrade ? "Upgrading " : "Checking ") + esc(display_path) + "\n";
}

std::pair<core::Natural, core::Natural> major_minor(std::string_view version) {
  auto [prefix, rest] = core::split_numeric_prefix(core::skip_to_first_digit(version));
  (void)rest;
  std::string_view major = prefix.substr(0, prefix.find('.'));
  std::string_view minor;
  if (auto dot = prefix.find('.'); dot != std::string_view::npos) {
    minor = prefix.substr(dot + 1);
    minor = minor.substr(0, minor.find('.'));
  }
  return {read_part(major), read_part(minor)};
}

std::string render_table(std::span<const ecosystems::VersionPatch> edits, bool color) {
  struct Line {
    std::string name, current, next;
    const ecosystems::VersionPatch* edit;
  };
  std::set<std::tuple<std::string_view, std::string_view, std::string_view>> seen;
  std::vector<Line> lines;
  std::size_t w1 = 0, w2 = 0;
  for (const auto& edit : edits) {
    if (!seen.emplace(edit.name, edit.current, edit.new_version).second) continue;
    // Widths are measured on the texts as shown, so neither a control character nor a text of
    // megabytes can break the columns or pad every other line to its length.
    Line line{esc_shown(edit.name), esc_shown(edit.current), esc_shown(edit.new_version), &edit};
    w1 = std::max(w1, line.name.size());
    w2 = std::max(w2, line.current.size());
    lines.push_back(std::move(line));
  }
  std::string out;
  for (auto& line : lines) {
    std::string next = line.next;
    if (color) {
      auto from = major_minor(line.edit->current);
      auto to = major_minor(line.edit->new_version);
      std::string_view paint = from.first != to.first ? kRed : from.second != to.second ? kCyan : kGreen;
      next = std::string(paint) + next + std::string(kDefaultFg);
    }
    out += " " + pad_right(std::move(line.name), w1) + "  " + pad_left(std::move(line.current), w2) +
           "  ->  " + next + "\n";
  }
  return out;
}

std::string print_summary_hint(std::string_view display_path, bool upgrade, bool has_updates, bool color,
                               const ShellCommand& command, core::TargetLevel target) {
  if (has_updates && upgrade) return "Run your package manager to install new versions.\n";
  if (has_updates) {
    // Filters and file names are the user's own bytes: the command quotes them in a form that is
    // safe to show and that its shell reads back, so it is shown as it is, not escaped again.
    std::string shown = command.text;
    if (color) shown = std::string(kCyan) + shown + std::string(kDefaultFg);
    return std::string(command.bash_only ? "\nIn bash, run " : "\nRun ") + shown + " to upgrade " +
           esc(display_path) + "\n";
  }
  std::string smile = ":)";
  if (color) smile = std::string(kBold) + std::string(kGreen) + smile + std::string(kReset);
  // Under patch or minor a newer major (or minor) may exist while nothing is left to do.
  std::string_view versions = "package";
  if (target == core::TargetLevel::Patch || target == core::TargetLevel::Minor)
    versions = core::display_target_level(target);
  return "All dependencies match the latest " + std::string(versions) + " versions " + smile + "\n";
}

ManifestRows group_rows_by_manifest(const report::RunReport& report) {
  ManifestRows rows;
  for (const auto& item : report.items) {
    if (const auto* row = std::get_if<report::ProjectRow>(&item)) rows[row->manifest].push_back(row);
  }
  return rows;
}

std::string render_manifest_block(const TextReportInput& input, std::size_t index, const ManifestRows& rows) {
  const LoadedManifest& manifest = input.manifests[index];
  std::string out = print_mode_header(manifest.display_path, input.upgrade);
  if (manifest.declarations.empty()) return out + "No matching dependency declarations.\n\n";

  bool incomplete = false;
  bool lookups_failed = false;
  bool all_written = true;       // every planned version of this manifest is in its file
  std::size_t kept_outside = 0;  // requirements kept as written that do not admit their selection
  for (const report::ProjectRow* row : rows_of(rows, manifest.display_path)) {
    // A Current row with a reason says something beside being current (a requirement kept as
    // written that does not admit the selected version, a package of the same workspace): shown,
    // and not passed off as up to date.
    const bool noted = row->status == report::UpdateStatus::Current && row->reason;
    if (noted && row->reason->starts_with(kKeptRequirementPrefix)) ++kept_outside;
    // The closing line says what the summary counts: a kept requirement is shown, yet it was checked.
    if (report::is_incomplete_row(*row)) incomplete = true;
    if (row->status == report::UpdateStatus::Failed) lookups_failed = true;
    if (row->to && !row->updated) all_written = false;
    if (row->status >= report::UpdateStatus::Channel || noted) {
      out += " " + esc_shown(row->name) + " [" + std::string(report::status_name(row->status)) +
             "] current=" + esc_shown(row->from) +
             " latest=" + (row->latest ? esc_shown(*row->latest) : "unknown") + " " +
             (row->reason ? esc(*row->reason) : "") + "\n";
    }
    if (row->compatibility) out += "   " + esc_shown(row->name) + ": " + esc(*row->compatibility) + "\n";
    // A verified version that is already written is no suggestion.
    if (row->compatible && *row->compatible != row->from) {
      out += "   " + esc_shown(row->name) +
             ": verified combination candidate=" + esc_shown(*row->compatible) +
             " (apply with --compatible -u)\n";
    }
  }

  auto edits = edits_of(input, index);
  if (!edits.empty()) {
    out += render_table(edits, input.color);
    using report::TransactionOutcome;
    if (input.upgrade && input.report.apply_outcome == TransactionOutcome::RecoveryRequired && all_written) {
      // Every file holds its new text; only the work files are left, and finishing removes them.
      out += "Project changes were written; run quillrake --recover finish to complete the update.\n\n";
    } else if (input.upgrade && input.report.apply_outcome == TransactionOutcome::RecoveryRequired) {
      // Some files may hold their new text and others not: "not committed" would not be true of them all.
      out +=
          "Project changes were not completed; run quillrake --recover rollback or --recover finish to end "
          "the update.\n\n";
    } else if (input.upgrade && withheld(input.report)) {
      out +=
          "Project changes were not committed: --fail-on-incomplete withholds every write while an entry "
          "is incomplete (see " +
          std::string(kApplyWithheldCode) + ").\n\n";
    } else if (input.upgrade && input.report.apply_outcome != TransactionOutcome::Committed) {
      out += "Project changes were not committed.\n\n";
    } else if (!input.upgrade && report::has_pending_recovery(input.report.diagnostics)) {
      // -u would be refused while an update is pending: the way on is to end that update first.
      out +=
          "\nAn unfinished update is pending (see pending-recovery); end it with quillrake --recover "
          "rollback or --recover finish before upgrading " +
          esc(manifest.display_path) + "\n";
    } else if (!input.upgrade && refusal_of(input, index)) {
      // The update writes every file or none: a file it must refuse keeps every other from being
      // written too, and the hint would lead straight into that.
      out += "\nquillrake -u will refuse " + esc(manifest.display_path) + ": " +
             esc(*refusal_of(input, index)) + "; leave it out with " + leave_out_words(edits) +
             ", or update other files alone with --manifest\n";
    } else if (!input.upgrade || core::is_package_manager_manifest(manifest.file.kind)) {
      out += print_summary_hint(manifest.display_path, input.upgrade, true, input.color, input.command,
                                input.target);
    }
  } else if (incomplete && lookups_failed && !input.fail_on_incomplete) {
    // Nothing to update and no failure in the exit status, even under -e 2: a CI job that relies on
    // it passes while no lookup succeeded, unless it asks for incomplete checks to fail.
    out +=
        "Some entries could not be checked or safely updated (--fail-on-incomplete makes such a run "
        "fail).\n\n";
  } else if (incomplete) {
    out += "Some entries could not be checked or safely updated.\n\n";
  } else if (kept_outside > 0) {
    // Not "all match": those rows say the opposite. Nor incomplete: each was checked.
    out += kept_outside == 1
               ? "1 requirement is kept as written; it does not admit the selected version.\n"
               : std::to_string(kept_outside) +
                     " requirements are kept as written; they do not admit the selected versions.\n";
  } else {
    out += print_summary_hint(manifest.display_path, input.upgrade, false, input.color, input.command,
                              input.target);
  }
  return out;
}

std::expected<void, core::CoreError> print_text_report(const TextReportInput& input) {
  const bool table = input.format == cli::OutputFormat::Table;
  ManifestRows rows;
  if (table) rows = group_rows_by_manifest(input.report);
  for (std::size_t i = 0; i < input.manifests.size(); ++i) {
    if (!input.manifests[i].declarations.empty()) {
      auto edits = edits_of(input, i);
      QR_LOG(kTarget, Debug, "computed planned updates", core::log::num("updates", edits.size()));
      for (const auto& edit : edits) {
        QR_LOG(kTarget, Debug, "update available", core::log::text("name", edit.name),
               core::log::text("from", edit.current), core::log::text("to", edit.new_version));
      }
    }
    if (!table) continue;
    if (auto written = report::write_stdout(render_manifest_block(input, i, rows)); !written) return written;
  }
  return {};
}

}  // namespace quillrake::run
