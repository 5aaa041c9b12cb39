/*
 * Turns the program's arguments into a Cli, or into a CliExit that carries help, version or a
 * usage error. Each option is one row of a constexpr table that says how it is spelled, how help
 * shows it and which Cli member it sets: a flag member, a path member, a closed list of values, or
 * a reader function. ArgReader walks the arguments left to right and sends each one to the
 * long-option, short-cluster or positional path. State records the argument index where each
 * option first appeared; that index rejects repeats and, once every argument is read, orders the
 * conflict check. Compile-time checks keep the table whole, and parse_cli prints any exit text and
 * ends the process.
 */
#include "cli/cli.hpp"

#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <span>

#include "core/ascii.hpp"
#include "core/file_handle.hpp"
#include "core/text.hpp"

namespace quillrake::cli {

namespace {

using Id = OptionId;

// Positional fills the filter list; Flag sets a bool once; Counter raises the verbosity each time
// it appears; Value takes one value once; Multi takes a value each time it appears; Help and
// Version end the parse with text.
enum class Kind : std::uint8_t { Positional, Flag, Counter, Value, Multi, Help, Version };

// One value of an option with a closed list, and what choosing it sets.
struct PossibleValue {
  std::string_view value;
  std::string_view help;
  // Null for the target levels, which read_target takes instead.
  void (*choose)(Cli&);
};

// Takes one value of an option into the Cli; the reason when the value is invalid.
using ReadValue = std::optional<std::string> (*)(Cli&, const std::string&);

// One option: how it is written and shown, and what it sets. A flag sets `flag_field`; a value
// option either fills `path_field`, chooses among `possible` or hands its value to `read_value`;
// with both, `read_value` reads the value and `possible` only lists what it accepts.
struct OptionDef {
  Id id;
  char short_name = 0;  // 0 when none
  std::string_view long_name = {};
  std::string_view value_name = {};
  Kind kind = Kind::Flag;
  std::string_view help = {};
  std::string_view long_help = {};  // empty when the help serves both
  // Only the help texts read this. Without the option the parser leaves the member as Cli itself
  // initialised it.
  std::string_view default_value = {};
  std::span<const PossibleValue> possible = {};
  // Member pointers, written through as `st.cli.*field`, so one generic routine can set whichever
  // member a row names.
  bool Cli::*flag_field = nullptr;
  std::optional<std::filesystem::path> Cli::*path_field = nullptr;
  ReadValue read_value = nullptr;
};

constexpr std::string_view kAbout = "Check and update package dependencies";
constexpr std::string_view kLongAbout =
    "quillrake scans package manifests for outdated dependencies and optionally updates them.\n\n"
    "Run without flags to check for updates. Use -u to apply updates.";

// Macros rather than constants so that string-literal concatenation can reuse the same text as the
// start of long_help.
#define QR_LOCKFILE_HELP                                                                                   \
  "Remove lockfiles next to each discovered manifest so the package manager regenerates them on the next " \
  "install \xE2\x80\x94 bumping transitive dependencies too"
#define QR_INSTALLED_HELP                                                                             \
  "Remove installed dependency directories next to each discovered manifest. Useful together with "   \
  "`--remove-lockfile` to force a clean install when the previously installed copies pin transitive " \
  "versions even after the lockfile is gone"
#define QR_RM_HELP                                                                                           \
  "Shortcut for `--remove-lockfile --remove-installed`. Wipes both lockfiles and installed-dep directories " \
  "next to every discovered manifest \xE2\x80\x94 the one-liner for \"give me a fully fresh dep tree on "    \
  "the "                                                                                                     \
  "next install\""

// Accepts plain decimal digits only, with no sign or spaces, and leading zeros are allowed: "0042"
// gives 42. The loop checks the range after every digit, so a long string of digits fails before
// the running value can overflow: "256" fails on its last digit with "256 is not in 0..=255".
std::optional<std::string> parse_error_level(std::string_view v, std::uint8_t& out) {
  if (v.empty()) return std::string("cannot parse integer from empty string");
  unsigned value = 0;
  for (char c : v) {
    if (!core::is_digit(c)) return std::string("invalid digit found in string");
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::string(v) + " is not in 0..=255";
  }
  out = static_cast<std::uint8_t>(value);
  return std::nullopt;
}

// The level parser's reason becomes the error's suffix; apply_value adds the quoted value and the
// list of levels.
std::optional<std::string> read_target(Cli& cli, const std::string& v) {
  auto level = core::parse_target_level(v);
  // The reason repeats the typed text; it reaches the terminal as escaped as the quoted copy before it.
  if (!level) return core::escape_control(level.error());
  cli.target = *level;
  return std::nullopt;
}

std::optional<std::string> read_error_level(Cli& cli, const std::string& v) {
  return parse_error_level(v, cli.error_level);
}

// Each occurrence appends one more entry; an empty value is kept as an empty text.
std::optional<std::string> add_reject(Cli& cli, const std::string& v) {
  cli.reject.push_back(v);
  return std::nullopt;
}

constexpr PossibleValue kRecoverValues[] = {
    {"rollback", "Restore every recorded target to its original bytes",
     [](Cli& cli) { cli.recover = core::RecoverMode::Rollback; }},
    {"finish", "Finish the already-prepared update without fetching new versions",
     [](Cli& cli) { cli.recover = core::RecoverMode::Finish; }},
};

constexpr PossibleValue kFormatValues[] = {
    {"table", "Human-readable table (the default)", [](Cli& cli) { cli.format = OutputFormat::Table; }},
    {"json", "Declaration-status JSON array; run-level diagnostics use stderr",
     [](Cli& cli) { cli.format = OutputFormat::Json; }},
    {"json-report", "Versioned JSON report with summary, items, diagnostics and apply outcome",
     [](Cli& cli) { cli.format = OutputFormat::JsonReport; }},
    {"json-legacy", "Legacy update-only object; requires one effective project manifest",
     [](Cli& cli) { cli.format = OutputFormat::JsonLegacy; }},
};

// The target levels, listed in help and in the error for an unknown level; `read_target` reads them
// (in any letter case), so none chooses anything itself.
constexpr PossibleValue kTargetValues[] = {
    {"patch", "The highest release with the same major and minor version", nullptr},
    {"minor", "The highest release with the same major version", nullptr},
    {"latest", "The version the registry marks as latest", nullptr},
    {"newest", "The version published last", nullptr},
    {"greatest", "The highest published version", nullptr},
};

// The list names the levels as the vocabulary spells them, in its order.
constexpr bool target_values_name_the_levels() {
  // A size mismatch or any row out of order fails the check, so help and error lists can never
  // drift from the vocabulary.
  if (std::size(kTargetValues) != core::kTargetLevels.size()) return false;
  for (std::size_t i = 0; i < core::kTargetLevels.size(); ++i) {
    if (kTargetValues[i].value != core::display_target_level(core::kTargetLevels[i])) return false;
  }
  return true;
}
static_assert(target_values_name_the_levels(), "each target level needs its row, under its own name");

// The options in the order help lists them; rows are found by their id, never by position.
constexpr OptionDef kOptions[] = {
    {.id = Id::Filter,
     .value_name = "FILTER",
     .kind = Kind::Positional,
     .help = "Package names to check (acts as filter)"},
    {.id = Id::Upgrade,
     .short_name = 'u',
     .long_name = "upgrade",
     .help = "Apply project-file updates as a recoverable multi-file batch",
     .flag_field = &Cli::upgrade},
    {.id = Id::Deep,
     .short_name = 'd',
     .long_name = "deep",
     .help = "Recursively scan subdirectories for manifests",
     .flag_field = &Cli::deep},
    {.id = Id::Recover,
     .long_name = "recover",
     .value_name = "RECOVER",
     .kind = Kind::Value,
     .help = "Recover an interrupted project update, validating all hashes before writing",
     .possible = kRecoverValues},
    {.id = Id::MavenConfig,
     .long_name = "maven-config",
     .value_name = "MAVEN_CONFIG",
     .kind = Kind::Value,
     .help = "Explicit Maven repository allowlist and environment-variable credential names (JSON)",
     .path_field = &Cli::maven_config},
    {.id = Id::CompatibilityFile,
     .long_name = "compatibility-file",
     .value_name = "COMPATIBILITY_FILE",
     .kind = Kind::Value,
     .help = "Validated compatibility rule extensions from a local JSON file",
     .path_field = &Cli::compatibility_file},
    {.id = Id::LocalTools,
     .long_name = "local-tools",
     .help = "Inspect installed Node, Bun, pnpm, Rust and JDK; never install or modify tools",
     .flag_field = &Cli::local_tools},
    {.id = Id::FailOnIncomplete,
     .long_name = "fail-on-incomplete",
     .help = "Exit 2 on incomplete checks; with -u, abort all writes before applying",
     .flag_field = &Cli::fail_on_incomplete},
    {.id = Id::StrictCompatibility,
     .long_name = "strict-compatibility",
     .help = "Block changes to coupled Gradle tools whose compatibility is unverified",
     .flag_field = &Cli::strict_compatibility},
    {.id = Id::Compatible,
     .long_name = "compatible",
     .help = "Select a verified bounded Gradle-tool combination, without changing channels or filters",
     .flag_field = &Cli::compatible},
    {.id = Id::Target,
     .short_name = 't',
     .long_name = "target",
     .value_name = "TARGET",
     .kind = Kind::Value,
     .help = "Target version level",
     .default_value = "latest",
     .possible = kTargetValues,
     .read_value = read_target},
    {.id = Id::Reject,
     .short_name = 'x',
     .long_name = "reject",
     .value_name = "REJECT",
     .kind = Kind::Multi,
     .help = "Exclude packages whose name contains REJECT (literal, case-sensitive text; no pattern)",
     .read_value = add_reject},
    {.id = Id::Manifest,
     .long_name = "manifest",
     .value_name = "MANIFEST",
     .kind = Kind::Value,
     .help = "Path to specific manifest file",
     .path_field = &Cli::manifest},
    {.id = Id::Format,
     .long_name = "format",
     .value_name = "FORMAT",
     .kind = Kind::Value,
     .help = "Output format",
     .default_value = "table",
     .possible = kFormatValues},
    {.id = Id::RemoveLockfile,
     .long_name = "remove-lockfile",
     .help = QR_LOCKFILE_HELP,
     .long_help = QR_LOCKFILE_HELP
     ".\n\nFiles removed (siblings of each manifest): - `package.json`   \xE2\x86\x92 `bun.lock`, "
     "`bun.lockb`, `package-lock.json`, `pnpm-lock.yaml`, `yarn.lock` - `Cargo.toml`     "
     "\xE2\x86\x92 `Cargo.lock` - `pyproject.toml` \xE2\x86\x92 `uv.lock`, `poetry.lock`, "
     "`Pipfile.lock`",
     .flag_field = &Cli::remove_lockfile},
    {.id = Id::RemoveInstalled,
     .long_name = "remove-installed",
     .help = QR_INSTALLED_HELP,
     .long_help = QR_INSTALLED_HELP
     ".\n\nDirectories removed (siblings of each manifest): - `package.json`   \xE2\x86\x92 "
     "`node_modules/` - `Cargo.toml`     \xE2\x86\x92 `target/` - `pyproject.toml` "
     "\xE2\x86\x92 `.venv/`, `venv/`, `__pypackages__/`, `.tox/`, `.nox/`",
     .flag_field = &Cli::remove_installed},
    {.id = Id::Rm,
     .long_name = "rm",
     .help = QR_RM_HELP,
     .long_help = QR_RM_HELP
     ".\n\nOR'd with the granular flags: combining `--rm` with `--remove-lockfile` is harmless and "
     "behaves the same as `--rm`.",
     .flag_field = &Cli::rm},
    {.id = Id::ErrorLevel,
     .short_name = 'e',
     .long_name = "error-level",
     .value_name = "ERROR_LEVEL",
     .kind = Kind::Value,
     .help =
         "Update-availability policy: 1 = no failure, 2 = exit 1 if updates exist; execution failures and "
         "--fail-on-incomplete take priority",
     .default_value = "1",
     .read_value = read_error_level},
    {.id = Id::Verbose,
     .short_name = 'v',
     .long_name = "verbose",
     .kind = Kind::Counter,
     .help = "Increase verbosity (-v, -vv, -vvv)"},
    {.id = Id::Help,
     .short_name = 'h',
     .long_name = "help",
     .kind = Kind::Help,
     .help = "Print help (see more with '--help')",
     .long_help = "Print help (see a summary with '-h')"},
    {.id = Id::Version,
     .short_name = 'V',
     .long_name = "version",
     .kind = Kind::Version,
     .help = "Print version"},
};

// Every id has exactly one row, and every row says what it sets in the way its kind needs.
constexpr bool rows_are_whole() {
  // Counts the rows for each id. It also requires a flag member exactly when the kind is Flag, and
  // exactly one value target for Value and Multi kinds. Target, with both `possible` and
  // `read_value`, counts as one target, because the list only documents what the reader takes. A
  // row whose list entry has no `choose` must have a reader.
  std::array<int, kOptionIds> rows{};
  for (const OptionDef& s : kOptions) {
    ++rows[static_cast<std::size_t>(s.id)];
    int value_targets = (s.path_field != nullptr) + (!s.possible.empty() || s.read_value != nullptr);
    bool takes_value = s.kind == Kind::Value || s.kind == Kind::Multi;
    if ((s.kind == Kind::Flag) != (s.flag_field != nullptr)) return false;
    if (value_targets != (takes_value ? 1 : 0)) return false;
    for (const PossibleValue& p : s.possible) {
      if (p.choose == nullptr && s.read_value == nullptr) return false;
    }
  }
  // A count of 0 (an id with no row) or 2 (a duplicated id) fails the static_assert below.
  return std::ranges::all_of(rows, [](int count) { return count == 1; });
}
static_assert(rows_are_whole(), "each option id needs exactly one row that says what it sets");

// The find is never at the end, because rows_are_whole proves every id has a row.
constexpr const OptionDef& def_of(Id id) {
  return *std::ranges::find(kOptions, id, &OptionDef::id);
}

// Conflicts hold both ways; a default value never takes part.
constexpr std::pair<Id, Id> kConflicts[] = {
    {Id::Recover, Id::Upgrade},
    {Id::Recover, Id::Deep},
    {Id::Recover, Id::LocalTools},
    {Id::Recover, Id::Manifest},
    {Id::Recover, Id::Rm},
    {Id::Recover, Id::RemoveLockfile},
    {Id::Recover, Id::RemoveInstalled},
    {Id::Recover, Id::Filter},
    {Id::Recover, Id::Reject},
    {Id::Recover, Id::StrictCompatibility},
    {Id::Recover, Id::MavenConfig},
    {Id::Recover, Id::CompatibilityFile},
    {Id::Recover, Id::Compatible},
    {Id::Recover, Id::Target},
    {Id::LocalTools, Id::Upgrade},
    {Id::LocalTools, Id::Rm},
    {Id::LocalTools, Id::RemoveLockfile},
    {Id::LocalTools, Id::RemoveInstalled},
    {Id::LocalTools, Id::Manifest},
    {Id::LocalTools, Id::Deep},
    {Id::MavenConfig, Id::LocalTools},
    {Id::CompatibilityFile, Id::LocalTools},
    {Id::StrictCompatibility, Id::LocalTools},
    {Id::Compatible, Id::LocalTools},
};

// Linear scan that checks both orders, so each pair is listed only once.
bool conflicts(Id a, Id b) {
  for (auto [x, y] : kConflicts) {
    if ((x == a && y == b) || (x == b && y == a)) return true;
  }
  return false;
}

// The name of an argument as error messages show it.
std::string arg_label(const OptionDef& s) {
  // Gives "[FILTER]..." for the positional, "--target <TARGET>" for a value option and "--upgrade"
  // for a flag.
  if (s.kind == Kind::Positional) return "[" + std::string(s.value_name) + "]...";
  std::string label = "--" + std::string(s.long_name);
  if (s.kind == Kind::Value || s.kind == Kind::Multi) label += " <" + std::string(s.value_name) + ">";
  return label;
}

// A value option's possible values as help and error texts list them: "a, b, c".
std::string possible_values(const OptionDef& s) {
  // For --recover this gives "rollback, finish".
  std::string list;
  for (std::size_t i = 0; i < s.possible.size(); ++i)
    list += (i ? ", " : "") + std::string(s.possible[i].value);
  return list;
}

// The line a usage error ends with for an option with a closed list.
std::string possible_values_note(const OptionDef& s) {
  return "\n  [possible values: " + possible_values(s) + "]";
}

// Wraps text in ANSI escape sequences when `on` is set. Help and errors each get their own Styles,
// because stdout and stderr are judged separately.
struct Styles {
  bool on;
  std::string bold(std::string_view s) const {
    return on ? "\x1b[1m" + std::string(s) + "\x1b[0m" : std::string(s);
  }
  std::string heading(std::string_view s) const {
    return on ? "\x1b[1m\x1b[4m" + std::string(s) + "\x1b[0m" : std::string(s);
  }
  std::string error(std::string_view s) const {
    return on ? "\x1b[1m\x1b[31m" + std::string(s) + "\x1b[0m" : std::string(s);
  }
  std::string literal(std::string_view s) const { return bold(s); }
};

// "-u, --upgrade" / "    --recover <RECOVER>" / "[FILTER]...", plain and styled.
std::pair<std::string, std::string> option_column(const OptionDef& s, const Styles& st) {
  // Returns both forms because escape codes take no columns: the plain form measures the width,
  // and the styled form is printed. Rows with no short name get four spaces, the width of "-u, ",
  // so long names line up.
  if (s.kind == Kind::Positional) {
    std::string t = "[" + std::string(s.value_name) + "]...";
    return {t, t};
  }
  std::string plain, styled;
  if (s.short_name) {
    std::string sh = std::string("-") + s.short_name;
    plain = sh + ", ";
    styled = st.literal(sh) + ", ";
  } else {
    plain = "    ";
    styled = "    ";
  }
  std::string lg = "--" + std::string(s.long_name);
  plain += lg;
  styled += st.literal(lg);
  if (s.kind == Kind::Value || s.kind == Kind::Multi) {
    std::string v = " <" + std::string(s.value_name) + ">";
    plain += v;
    styled += v;
  }
  return {plain, styled};
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx). A three-byte arrow therefore
// counts as 1.
std::size_t display_width(std::string_view s) {
  std::size_t w = 0;
  for (unsigned char c : s) w += (c & 0xC0) != 0x80;
  return w;
}

std::string short_help(const Styles& st) {
  std::string out;
  out += kAbout;
  out += "\n\n" + st.heading("Usage:") + " " + st.bold("quillrake") + " [OPTIONS] [FILTER]...\n\n";
  std::size_t width = 0;
  // The widest plain column over every row, the positional included, sets where all help texts
  // start.
  for (const auto& s : kOptions) width = std::max(width, display_width(option_column(s, st).first));
  auto line = [&](const OptionDef& s) {
    std::string help(s.help);
    if (!s.default_value.empty()) help += " [default: " + std::string(s.default_value) + "]";
    if (!s.possible.empty()) help += " [possible values: " + possible_values(s) + "]";
    auto [plain, styled] = option_column(s, st);
    // The padding starts help two columns past the widest entry. With a width of 20, "-u,
    // --upgrade" (13 columns) gets 9 spaces.
    return "  " + styled + std::string(width - display_width(plain) + 2, ' ') + help + "\n";
  };
  out += st.heading("Arguments:") + "\n";
  // Filter goes under Arguments alone; the loop below skips it.
  out += line(def_of(Id::Filter));
  out += "\n" + st.heading("Options:") + "\n";
  for (const auto& s : kOptions) {
    if (s.kind != Kind::Positional) out += line(s);
  }
  return out;
}

// Indents each line with `pad` but leaves empty lines empty, so they carry no trailing spaces.
// "a\n\nb" becomes pad+"a\n", "\n", pad+"b\n". Every line ends with a newline, including the last
// one.
std::string indent_block(std::string_view text, std::string_view pad) {
  std::string out;
  while (true) {
    auto nl = text.find('\n');
    std::string_view ln = text.substr(0, nl);
    if (!ln.empty()) {
      out += pad;
      out += ln;
    }
    out += '\n';
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

std::string long_help(const Styles& st) {
  std::string out;
  out += kLongAbout;
  out += "\n\n" + st.heading("Usage:") + " " + st.bold("quillrake") + " [OPTIONS] [FILTER]...\n\n";
  constexpr std::string_view pad = "          ";
  auto block = [&](const OptionDef& s) {
    std::string b = "  " + option_column(s, st).second + "\n";
    b += indent_block(s.long_help.empty() ? s.help : s.long_help, pad);
    if (!s.possible.empty()) {
      b += "\n";
      b += std::string(pad) + "Possible values:\n";
      std::size_t w = 0;
      // `w` is the longest value, so the help texts line up. "finish:" gets three spaces and
      // "rollback:" gets one.
      for (const auto& p : s.possible) w = std::max(w, p.value.size());
      for (const auto& p : s.possible) {
        b += std::string(pad) + "- " + st.bold(p.value) + ":" + std::string(w - p.value.size() + 1, ' ') +
             std::string(p.help) + "\n";
      }
    }
    if (!s.default_value.empty())
      b += "\n" + std::string(pad) + "[default: " + std::string(s.default_value) + "]\n";
    return b;
  };
  out += st.heading("Arguments:") + "\n";
  out += block(def_of(Id::Filter));
  out += "\n" + st.heading("Options:") + "\n";
  // A blank line goes between option blocks, but not before the first one.
  bool first = true;
  for (const auto& s : kOptions) {
    if (s.kind == Kind::Positional) continue;
    if (!first) out += "\n";
    first = false;
    out += block(s);
  }
  return out;
}

// Status 2 with the text on stderr only; `out` stays empty.
CliExit usage_error(const std::string& message, const Styles& st) {
  CliExit e;
  e.status = 2;
  e.err = st.error("error:") + " " + message + "\n\n" + st.heading("Usage:") + " " + st.bold("quillrake") +
          " [OPTIONS] [FILTER]...\n\nFor more information, try '" + st.literal("--help") + "'.\n";
  return e;
}

// Typed text passes through core::escape_control before it is quoted into a message.
std::string squote(std::string_view raw) {
  return "'" + core::escape_control(raw) + "'";
}

// Skips the positional row, whose long name is empty; otherwise "--=x" would match the Filter row.
const OptionDef* find_long(std::string_view name) {
  for (const auto& s : kOptions) {
    if (s.kind != Kind::Positional && s.long_name == name) return &s;
  }
  return nullptr;
}

// Rows without a short name hold 0, and no character of a C-string argument can be 0.
const OptionDef* find_short(char c) {
  for (const auto& s : kOptions) {
    if (s.short_name == c) return &s;
  }
  return nullptr;
}

// first_seen holds the argument index where each id first appeared, or -1 if it never did.
// ArgReader sets `position` before each argument, so all options in one short cluster share one
// index.
struct State {
  Cli cli;
  std::array<std::ptrdiff_t, kOptionIds> first_seen;
  std::ptrdiff_t position = 0;
  State() { first_seen.fill(-1); }
  bool seen(Id id) const { return first_seen[static_cast<std::size_t>(id)] >= 0; }
  void mark(Id id) {
    auto& f = first_seen[static_cast<std::size_t>(id)];
    // Only the first sighting counts, so repeated Multi, Counter or positional arguments keep
    // their earliest position for conflict ordering.
    if (f < 0) f = position;
  }
};

// Applies one value of a value-taking option; an error message on failure.
std::optional<std::string> apply_value(State& st, const OptionDef& s, const std::string& v) {
  // Path options come first and are exempt from the UTF-8 check, since a path may be any bytes.
  // Every other value is checked for valid UTF-8, then goes to the row's reader if it has one, and
  // otherwise must exactly match a listed value.
  std::string label = arg_label(s);
  if (s.path_field) {
    // "--manifest=" reaches here with an empty value and is rejected, the same as a missing one.
    if (v.empty()) return "a value is required for '" + label + "' but none was supplied";
    st.cli.*s.path_field = std::filesystem::path(v);
    return std::nullopt;
  }
  if (!core::is_valid_utf8(v)) return std::string("invalid UTF-8 was detected in one or more arguments");
  auto invalid = [&](const std::string& why) {
    return "invalid value " + squote(core::to_utf8_lossy(v)) + " for '" + label + "'" +
           (why.empty() ? "" : ": " + why);
  };
  if (s.read_value) {
    auto why = s.read_value(st.cli, v);
    if (!why) return std::nullopt;
    // The note about possible values is added only when the row has a list. "-e 300" gives
    // "invalid value '300' for '--error-level <ERROR_LEVEL>': 300 is not in 0..=255" with no list.
    if (s.possible.empty()) return invalid(*why);
    return invalid(*why) + possible_values_note(s);
  }
  for (const PossibleValue& p : s.possible) {
    // This is an exact, case-sensitive match, so "--format JSON" fails here.
    if (v == p.value) {
      p.choose(st.cli);
      return std::nullopt;
    }
  }
  return invalid("") + possible_values_note(s);
}

std::optional<std::string> set_flag(State& st, const OptionDef& s) {
  // Each -v adds one, up to 255, where further ones are ignored. A Counter may repeat without
  // error.
  if (s.kind == Kind::Counter) {
    if (st.cli.verbose < 255) ++st.cli.verbose;
    st.mark(s.id);
    return std::nullopt;
  }
  // Plain flags may appear once: "-u -u" fails here, as does "-u --upgrade".
  if (st.seen(s.id)) return "the argument '" + arg_label(s) + "' cannot be used multiple times";
  st.mark(s.id);
  if (s.flag_field) st.cli.*s.flag_field = true;
  return std::nullopt;
}

std::optional<std::string> take_value(State& st, const OptionDef& s, const std::string& v) {
  // Only Value options reject a repeat; every Multi occurrence goes through.
  if (s.kind == Kind::Value && st.seen(s.id))
    return "the argument '" + arg_label(s) + "' cannot be used multiple times";
  st.mark(s.id);
  return apply_value(st, s, v);
}

bool takes_value(const OptionDef& s) {
  return s.kind == Kind::Value || s.kind == Kind::Multi;
}

// Paths and reject texts may begin with a dash; a level, a format, a recovery mode or an error level
// never does, so for those "--name=-x" is no way out of the error.
bool takes_free_text(const OptionDef& s) {
  // Only for these options does dash_value_tip suggest the "--name=-x" form.
  return s.path_field != nullptr || s.kind == Kind::Multi;
}

std::string missing_value(const OptionDef& s) {
  std::string m = "a value is required for '" + arg_label(s) + "' but none was supplied";
  if (!s.possible.empty()) m += possible_values_note(s);
  return m;
}

// The option character at `j` of a short cluster as an error shows it: the whole character, when it
// is not ASCII.
std::string shown_short_option(const std::string& a, std::size_t j) {
  // For a byte of 0x80 or above, decode_utf8 supplies `len`, so the error quotes the whole
  // character rather than one byte of it.
  std::string shown = "-";
  std::size_t len = 1;
  if (static_cast<unsigned char>(a[j]) >= 0x80) core::decode_utf8(a, j, len);
  shown += core::to_utf8_lossy(std::string_view(a).substr(j, len));
  return shown;
}

// Reads the arguments left to right into the Cli. A step returns an exit when the parse ends
// there: help, version or a usage error.
class ArgReader {
 public:
  // Holds a reference to `args`, so the reader must not outlive them; parse_args uses it as a
  // temporary. Help goes to stdout styles and errors go to stderr styles.
  ArgReader(const std::vector<std::string>& args, StyleOptions style)
      : args_(args), out_styles_{style.out_styled}, err_styles_{style.err_styled} {}

  std::variant<Cli, CliExit> read() {
    // `i_` is a member because next_argument_value advances it to use up the following argument as
    // a value.
    for (i_ = 0; i_ < args_.size(); ++i_) {
      st_.position = static_cast<std::ptrdiff_t>(i_);
      if (auto stop = read_argument(args_[i_])) return std::move(*stop);
    }
    // Conflicts are checked only after every argument is read. Because help and version end the
    // loop early, "--recover finish -u --help" prints help rather than a conflict error.
    if (auto conflict = first_conflict()) return fail(*conflict);
    return std::move(st_.cli);
  }

 private:
  std::optional<CliExit> read_argument(const std::string& a) {
    // After "--", everything is positional, including a second "--". A lone "-" is positional too,
    // because looks_like_option needs at least two characters.
    if (only_positional_ || !looks_like_option(a)) return read_positional(a);
    if (a == "--") {
      only_positional_ = true;
      return std::nullopt;
    }
    if (a.starts_with("--")) return read_long_option(a);
    return read_short_cluster(a);
  }

  std::optional<CliExit> read_positional(const std::string& a) {
    if (!core::is_valid_utf8(a)) return fail("invalid UTF-8 was detected in one or more arguments");
    st_.cli.filter.push_back(a);
    st_.mark(Id::Filter);
    return std::nullopt;
  }

  // "--name", "--name=value" or "--name value".
  std::optional<CliExit> read_long_option(const std::string& a) {
    // "--target=minor" splits into the name "target" and the inline value "minor". Without '=',
    // `eq` is npos and the whole body is the name.
    std::string_view body = std::string_view(a).substr(2);
    auto eq = body.find('=');
    const OptionDef* s = find_long(body.substr(0, eq));
    if (!s) {
      return fail("unexpected argument " + squote(core::to_utf8_lossy(a)) + " found\n\n  tip: to pass " +
                  squote(core::to_utf8_lossy(a)) + " as a value, use '-- " + core::escape_control(a) + "'");
    }
    std::optional<std::string> inline_value;
    if (eq != std::string_view::npos) inline_value = std::string(body.substr(eq + 1));
    if (takes_value(*s)) {
      // An inline value wins even when it is empty. Only without one is the next argument taken,
      // and only if it does not look like an option: in "--manifest -x" the value counts as
      // missing, and a tip follows.
      std::optional<std::string> value = inline_value ? inline_value : next_argument_value();
      if (!value) return fail(missing_value(*s) + dash_value_tip(*s, !inline_value));
      return take(*s, *value);
    }
    // A flag given a value, such as "--upgrade=yes", is an error.
    if (inline_value) {
      return fail("unexpected value " + squote(core::to_utf8_lossy(*inline_value)) + " for '--" +
                  std::string(s->long_name) + "' found; no more were expected");
    }
    // Spelled "--help" this prints the long help; spelled "-h" it prints the short help.
    if (s->kind == Kind::Help || s->kind == Kind::Version) return help_or_version(*s, true);
    return flag(*s);
  }

  // A cluster of short options: flags, then at most one option that takes the rest as its value.
  std::optional<CliExit> read_short_cluster(const std::string& a) {
    // "-ud" sets two flags. "-tminor" and "-t=minor" both give target the value "minor", since a
    // leading '=' is dropped. A value option ends the cluster: "-tu" gives the value "u", and "-ut
    // minor" sets upgrade and then takes "minor" from the next argument.
    for (std::size_t j = 1; j < a.size(); ++j) {
      const OptionDef* s = find_short(a[j]);
      if (!s) return fail("unexpected argument " + squote(shown_short_option(a, j)) + " found");
      if (takes_value(*s)) {
        std::optional<std::string> value;
        if (j + 1 < a.size()) {
          value = a.substr(j + 1);
          if (value->starts_with("=")) value->erase(0, 1);
        } else {
          value = next_argument_value();
        }
        // `from_next` is true when the option was the cluster's last character, so its value would
        // have come from the next argument.
        if (!value) return fail(missing_value(*s) + dash_value_tip(*s, j + 1 == a.size()));
        return take(*s, *value);
      }
      if (s->kind == Kind::Help || s->kind == Kind::Version) return help_or_version(*s, false);
      if (auto stop = flag(*s)) return stop;
    }
    return std::nullopt;
  }

  // The next argument as an option's value, unless it looks like an option itself.
  std::optional<std::string> next_argument_value() {
    // Increments `i_` to use up the argument, so the read loop skips it. A lone "-" is accepted as
    // a value.
    if (i_ + 1 < args_.size() && !looks_like_option(args_[i_ + 1])) return args_[++i_];
    return std::nullopt;
  }

  // An option's value that begins with a dash was read as an option of its own; after an equals
  // sign it is a value whatever it begins with. `from_next` is false when the value was typed in the
  // option's own argument (an empty one), where no such argument follows.
  std::string dash_value_tip(const OptionDef& s, bool from_next) const {
    // A tip appears only for free-text options whose value was looked for in the next argument and
    // refused because that argument starts with a dash. "--reject -foo" suggests "--reject=-foo".
    if (!takes_free_text(s) || !from_next || i_ + 1 >= args_.size() || !looks_like_option(args_[i_ + 1]))
      return {};
    const std::string& next = args_[i_ + 1];
    return "\n\n  tip: to pass " + squote(next) + " as the value, use " +
           squote(long_spelling(s.id) + "=" + next);
  }

  std::optional<CliExit> take(const OptionDef& s, const std::string& value) {
    if (auto err = take_value(st_, s, value)) return fail(*err);
    return std::nullopt;
  }

  std::optional<CliExit> flag(const OptionDef& s) {
    if (auto err = set_flag(st_, s)) return fail(*err);
    return std::nullopt;
  }

  CliExit help_or_version(const OptionDef& s, bool long_form) const {
    // Status 0, with the text on stdout and nothing on stderr.
    if (s.kind == Kind::Version) return {0, "quillrake " + std::string(kVersion) + "\n", ""};
    return {0, long_form ? long_help(out_styles_) : short_help(out_styles_), ""};
  }

  // The earliest-typed argument against the earliest one it conflicts with.
  std::optional<std::string> first_conflict() const {
    // Sorts the options present by first position. For each one it scans only those typed before
    // it, so the reported pair is the earliest argument that has a conflict, against the earliest
    // option it conflicts with. With "-u --deep --recover finish", --recover is the first option
    // to conflict with an earlier one, so the message names '--upgrade' and '--recover <RECOVER>'.
    std::vector<Id> present;
    for (std::size_t k = 0; k < kOptionIds; ++k) {
      if (st_.first_seen[k] >= 0) present.push_back(static_cast<Id>(k));
    }
    std::sort(present.begin(), present.end(), [&](Id x, Id y) {
      return st_.first_seen[static_cast<std::size_t>(x)] < st_.first_seen[static_cast<std::size_t>(y)];
    });
    for (Id later : present) {
      for (Id earlier : present) {
        // Reaching itself ends the scan, so each pair is tested once, in typed order.
        if (earlier == later) break;
        if (conflicts(earlier, later)) {
          return "the argument '" + arg_label(def_of(earlier)) + "' cannot be used with '" +
                 arg_label(def_of(later)) + "'";
        }
      }
    }
    return std::nullopt;
  }

  CliExit fail(const std::string& message) const { return usage_error(message, err_styles_); }

  const std::vector<std::string>& args_;
  Styles out_styles_;
  Styles err_styles_;
  State st_;
  std::size_t i_ = 0;
  bool only_positional_ = false;
};

}  // namespace

// A lone "-" is not an option, so it can serve as a value or a positional.
bool looks_like_option(std::string_view arg) {
  return arg.size() > 1 && arg[0] == '-';
}

// Options with no short name fall back to their long spelling.
std::string short_spelling(OptionId id) {
  const OptionDef& s = def_of(id);
  if (s.short_name) return std::string("-") + s.short_name;
  return long_spelling(id);
}

std::string long_spelling(OptionId id) {
  return "--" + std::string(def_of(id).long_name);
}

std::variant<Cli, CliExit> parse_args(const std::vector<std::string>& args, StyleOptions style) {
  return ArgReader(args, style).read();
}

// CLICOLOR_FORCE, if set to a non-empty value other than "0", turns styling on even when NO_COLOR
// is set. Otherwise a non-empty NO_COLOR, CLICOLOR=0 or TERM=dumb turns it off. If none of those
// apply, the stream is styled only when it is a terminal.
bool stream_styled(int fd) {
  auto env = [](const char* name) -> std::string_view {
    const char* v = std::getenv(name);
    return v ? std::string_view(v) : std::string_view();
  };
  const char* force = std::getenv("CLICOLOR_FORCE");
  if (force && *force && std::string_view(force) != "0") return true;
  if (!env("NO_COLOR").empty()) return false;
  if (env("CLICOLOR") == "0") return false;
  if (env("TERM") == "dumb") return false;
  return ::isatty(fd) == 1;
}

Cli parse_cli(int argc, char** argv) {
  std::vector<std::string> args;
  // Skips argv[0], the program's own name.
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  // Help piped into a file comes out plain, while errors on a terminal stay styled.
  auto result = parse_args(args, {stream_styled(STDOUT_FILENO), stream_styled(STDERR_FILENO)});
  if (auto* cli = std::get_if<Cli>(&result)) return std::move(*cli);
  auto& exit_request = std::get<CliExit>(result);
  // Because of the &&, stderr is written only if the stdout write succeeded.
  bool ok =
      core::write_all(STDOUT_FILENO, exit_request.out) && core::write_all(STDERR_FILENO, exit_request.err);
  // Help cut short by a closed pipe still must not look like success.
  std::exit(ok ? exit_request.status : std::max(exit_request.status, 1));
}

}  // namespace quillrake::cli
