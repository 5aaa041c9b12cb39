#include "run/decision.hpp"

#include <algorithm>
#include <compare>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>

#include "core/ascii.hpp"
#include "core/log.hpp"
#include "core/maven_version.hpp"
#include "core/natural.hpp"
#include "core/pep440.hpp"
#include "core/requirement_syntax.hpp"
#include "core/requirements.hpp"
#include "core/semver.hpp"
#include "core/versions.hpp"

namespace quillrake::run {

namespace {

constexpr std::string_view kTarget = "quillrake::pipeline";

namespace qlog = core::log;
using core::DependencySection;
using core::is_ascii_alnum;
using core::is_ascii_space;
using core::is_digit;
using core::RequirementGrammar;
using ecosystems::DependencyDeclaration;
using ecosystems::VersionPatch;

std::string_view cut_at_plus(std::string_view text) {
  return text.substr(0, text.find('+'));
}

// Characters that continue a version once its first digit is read, in any of the grammars
// ("1.0.0-rc.1+build", "1!2.0.post1", "1.2.*", "1.+").
bool is_version_char(char c) {
  return is_ascii_alnum(c) || std::string_view(".-+_*!").find(c) != std::string_view::npos;
}

// The declaration's text in three pieces: what stands before the version (operators, "v"), the
// version, and what follows it (the blanks a grammar trims, or further clauses of a range, which
// are never edited). The first and the last are written back unchanged, so " ^4.3.1 " becomes
// " ^4.3.4 ": an edit changes only the version.
struct VersionText {
  std::string_view prefix, version, rest;
  // From the version to the last non-blank: where a range joins further clauses.
  std::string_view clauses;
};

VersionText split_version_text(std::string_view current) {
  std::string_view from_digit = core::skip_to_first_digit(current);
  std::size_t end = 0;
  while (end < from_digit.size() && is_version_char(from_digit[end])) ++end;
  std::size_t kept = from_digit.size();
  while (kept > 0 && is_ascii_space(from_digit[kept - 1])) --kept;
  return {current.substr(0, current.size() - from_digit.size()), from_digit.substr(0, end),
          from_digit.substr(end), from_digit.substr(0, kept)};
}

std::string rewritten(const VersionText& text, std::string_view new_version) {
  std::string out(text.prefix);
  out += new_version;
  out += text.rest;
  return out;
}

bool is_package_section(DependencySection section) {
  return static_cast<int>(section) <= static_cast<int>(DependencySection::ProjectDependencies);
}

// Two or more clauses joined by "||", "," or blanks between a version and the next clause. A run of
// blanks (two spaces, a tab, a no-break space) separates as one space does. In an npm range every
// blank after the first version starts another clause ("2.2.3 v9.3.0", "7.1.2+a.b - 0.7.X"): npm
// has no other use for one there. Poetry reads one bar as two ("^1.0 | ^2.0").
bool is_compound_range(std::string_view version, RequirementGrammar grammar, bool npm) {
  if (version.find("||") != std::string_view::npos || version.find(',') != std::string_view::npos)
    return true;
  if (grammar == RequirementGrammar::Poetry && version.find('|') != std::string_view::npos) return true;
  static constexpr std::string_view kClauseStart = "!*-<=>X^x~";
  for (std::size_t i = 1; i < version.size();) {
    std::size_t blanks = core::npm_blank_length(version.substr(i));
    if (blanks == 0) {
      ++i;
      continue;
    }
    std::size_t next = i + blanks;
    while (next < version.size() && (blanks = core::npm_blank_length(version.substr(next))) != 0)
      next += blanks;
    if (next == version.size()) return false;
    if (npm || (is_digit(version[i - 1]) &&
                (is_digit(version[next]) || kClauseStart.find(version[next]) != std::string_view::npos)))
      return true;
    i = next;
  }
  return false;
}

// "1.2.*", "1.x", "2.X", "1.2.+": the requirement admits a whole series; writing a plain number in
// its place would narrow it to one release.
bool has_wildcard_tail(std::string_view version) {
  auto [prefix, rest] = core::split_numeric_prefix(version);
  if (!prefix.ends_with('.') || rest.empty()) return false;
  if (rest[0] != '*' && rest[0] != 'x' && rest[0] != 'X' && rest[0] != '+') return false;
  return rest.size() == 1 || !is_ascii_alnum(rest[1]);
}

// How a requirement operator, kept in front of a version derived from the selected one, relates to
// that selected version.
enum class Admission {
  Always,          // lower bounds and caret/tilde/compatible ranges: a prefix of the selection fits
  IfZerosDropped,  // exact match with zero padding: "==1.5" admits 1.5.0 but not 1.5.3
  IfExact,         // string equality ("==="): only the selected text itself
  Never,           // "<", ">", "!=" and anything unknown: moving the number changes what it means
};

}  // namespace

std::string_view requirement_operator(std::string_view prefix) {
  while (!prefix.empty() && (is_ascii_space(prefix.back()) || prefix.back() == 'v' || prefix.back() == 'V'))
    prefix.remove_suffix(1);
  static constexpr std::string_view kOperatorChars = "<>=!~^";
  std::size_t start = prefix.size();
  while (start > 0 && kOperatorChars.find(prefix[start - 1]) != std::string_view::npos) --start;
  return prefix.substr(start);
}

namespace {

Admission operator_admission(std::string_view prefix, RequirementGrammar grammar) {
  std::string_view op = requirement_operator(prefix);
  // Poetry pins a bare version, and one after a single "=", as "==" does.
  if ((op.empty() || op == "=") && grammar == RequirementGrammar::Poetry) return Admission::IfZerosDropped;
  if (op.empty() || op == "^" || op == "~" || op == "=" || op == "~>" || op == "~=" || op == ">=")
    return Admission::Always;
  if (op == "==") return Admission::IfZerosDropped;
  if (op == "===") return Admission::IfExact;
  // PEP 440 compares "<=1.5" without partial-version widening, so 1.5.3 lies above it; the other
  // grammars read "<=1.5" as "below 1.6".
  if (op == "<=") return core::reads_pep440_versions(grammar) ? Admission::IfZerosDropped : Admission::Always;
  return Admission::Never;
}

// Whether the new requirement admits the selection. Lower bounds and caret, tilde and compatible
// ranges hold a prefix of it, which usually admits it, but not always: a pre-, post- or development
// release lies below or above its own release (">=2.0.0" does not admit 2.0.0.dev1), so they are
// read in the manifest's grammar where it can read them.
bool admits_selected(std::string_view prefix, RequirementGrammar grammar, std::string_view new_version,
                     std::string_view selected) {
  switch (operator_admission(prefix, grammar)) {
    case Admission::Always: {
      std::string_view op = requirement_operator(prefix);
      if (op.empty() || op == "=") return true;
      std::string requirement(core::trim(prefix));
      requirement += new_version;
      return core::requirement_admits(requirement, selected, grammar) != false;
    }
    case Admission::IfExact:
      return new_version == selected;
    case Admission::IfZerosDropped: {
      std::string_view base = cut_at_plus(selected);
      if (new_version.size() >= base.size()) return true;
      std::string_view dropped = base.substr(new_version.size());
      for (std::size_t i = 0; i < dropped.size(); ++i) {
        char c = dropped[i];
        if (c == '.' ? (i + 1 == dropped.size() || dropped[i + 1] == '.') : c != '0') return false;
      }
      return dropped.starts_with('.');
    }
    case Admission::Never:
      return false;
  }
  return false;
}

// The declaration's text with the new version in it, when that text as a whole still admits the
// selection; nothing otherwise. The operator before the version is judged first; the whole text
// then answers for what stands beside the version: a further clause that a run of blanks or a build
// tag set apart (">=1.0.0  <2" must not become ">=2.0.0  <2"), or a spelling that string equality
// never matches ("===v1.0" would become "===v10.0").
std::optional<std::string> admitting_rewrite(const DependencyDeclaration& d, const VersionText& written,
                                             std::string_view new_version, std::string_view selected,
                                             RequirementGrammar grammar) {
  if (!admits_selected(written.prefix, grammar, new_version, selected)) return std::nullopt;
  std::string text = rewritten(written, new_version);
  if (is_package_section(d.section) && core::requirement_admits(core::trim(text), selected, grammar) == false)
    return std::nullopt;
  return text;
}

// How "is it newer" reads a version. The tool sources also answer calendar versions written with
// fixed-width numbers (a Maven 2025.09.01), which are ordered by their numbers.
std::optional<core::SemVer> ordering_version(std::string_view text, DependencySection section) {
  if (core::is_tool_section(section)) return core::parse_numbered_version(text);
  auto v = core::parse_semver(core::pad_to_three(text));
  if (!v) return std::nullopt;
  return std::move(*v);
}

// -1, 0 or 1 as `offered` is older than, equal to or newer than `now`; nothing when either did not read.
template <class Read>
std::optional<int> sign_of_comparison(const Read& offered, const Read& now) {
  if (!now || !offered) return std::nullopt;
  auto order = *offered <=> *now;
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// Versions from a Maven repository's metadata, read whole, their leading "v" a spelling only.
std::optional<core::MavenVersion> maven_version(std::string_view text) {
  return core::MavenVersion::parse(core::strip_leading_v(text));
}

// The declaration's version part read as PEP 440, once for every question asked of it: it may be a
// million characters long.
using Pep440Reading = std::expected<core::Pep440Version, std::string>;

// The sign of `selected` compared with the declaration's version part, in the manifest's grammar
// (a post-release is newer than its release in PEP 440, and no semantic version at all; 33.7.0-jre
// is a release after 33.6.0-jre in Maven's); nothing when either does not read as one version.
// `pep440` is that part's reading where the grammar reads PEP 440 versions.
std::optional<int> compare_with_current(std::string_view selected, std::string_view version,
                                        const Pep440Reading& pep440, RequirementGrammar grammar,
                                        DependencySection section) {
  if (core::reads_pep440_versions(grammar)) return sign_of_comparison(core::parse_pep440(selected), pep440);
  if (core::is_maven_section(section))
    return sign_of_comparison(maven_version(selected), maven_version(version));
  return sign_of_comparison(ordering_version(selected, section), ordering_version(version, section));
}

// The number of release parts of a version as PEP 440 reads it, after any epoch ("1!2.0.5" has 3).
std::size_t release_part_count(std::string_view version) {
  std::size_t bang = version.find('!');
  return core::count_version_components(bang == std::string_view::npos ? version : version.substr(bang + 1));
}

// The version with zeros added to its release up to `parts` parts, before any pre-, post- or
// development suffix ("10.0" -> "10.0.0", "2rc1" -> "2.0rc1"); an epoch ("1!2") stays in front. "~="
// reads the number of parts: "~=10.0" admits every 10.x where "~=10.0.0" admits 10.0.x alone.
std::string with_release_parts(std::string_view version, std::size_t parts) {
  std::size_t bang = version.find('!');
  std::size_t start = bang == std::string_view::npos ? 0 : bang + 1;
  std::string_view release = version.substr(start);
  std::size_t have = core::count_version_components(release);
  if (have >= parts) return std::string(version);
  std::string_view numeric = core::split_numeric_prefix(release).first;
  while (numeric.ends_with('.')) numeric.remove_suffix(1);
  std::string out(version.substr(0, start + numeric.size()));
  for (; have < parts; ++have) out += ".0";
  out += release.substr(numeric.size());
  return out;
}

// A post-release floor cut to its precision falls below itself: ">=2.0.post1" with 2.0.5 selected
// would become ">=2.0", which admits 2.0, a release the requirement kept out. More parts of the
// selection are kept until the text no longer lies below the current version, where the operator
// ends where it did with more parts written; otherwise nothing, and the requirement stays.
std::optional<std::string_view> not_below_current(std::string_view op, const Pep440Reading& now,
                                                  std::string_view selected, std::size_t precision,
                                                  std::string_view cut) {
  auto floor = core::parse_pep440(cut);
  if (!now || !floor || *floor >= *now) return cut;
  // "^" ends at its first non-zero part, "~" at the minor once two parts are written, ">=" nowhere.
  const bool same_end =
      op == ">=" ||
      (op == "^" &&
       std::ranges::any_of(now->release, [](const core::Natural& part) { return !part.is_zero(); })) ||
      (op == "~" && now->release.size() >= 2);
  if (!same_end) return std::nullopt;
  const std::string_view whole = cut_at_plus(selected);
  auto all = core::parse_pep440(whole);
  if (!all || core::split_numeric_prefix(whole).first.size() != whole.size()) {
    // More than a release ("2.0.5rc1"), which is never cut: the whole selection or nothing. A
    // release with an empty part ("1..2") is read a prefix at a time.
    for (std::size_t n = precision + 1;; ++n) {
      std::string_view longer = truncate_to_precision(selected, n);
      auto parsed = core::parse_pep440(longer);
      if (parsed && *parsed >= *now) return longer;
      if (longer == whole) return std::nullopt;
    }
  }
  // The candidates are the selection's first n parts, each at or above the one before. They are
  // compared with the current version from where the two releases first differ, found once: reading
  // each prefix anew costs the square of the parts of a release a million parts long.
  if (!now->epoch.is_zero()) return std::nullopt;
  const std::vector<core::Natural>& parts = all->release;
  const std::vector<core::Natural>& current = now->release;
  static const core::Natural zero;
  auto part = [](const std::vector<core::Natural>& of, std::size_t i) -> const core::Natural& {
    return i < of.size() ? of[i] : zero;
  };
  std::size_t differ = 0;  // the first part where the two differ, missing parts being 0
  while (differ < std::max(parts.size(), current.size()) && part(parts, differ) == part(current, differ))
    ++differ;
  std::size_t nonzero_end = current.size();  // one past the current's last non-zero part
  while (nonzero_end > 0 && current[nonzero_end - 1].is_zero()) --nonzero_end;
  core::Pep440Version same_release;
  same_release.release = current;
  const bool at_or_above_same_release = same_release >= *now;  // "2.0" against "2.0.post1" or "2.0rc1"
  auto prefix_at_or_above = [&](std::size_t taken) {
    if (differ < taken) return part(parts, differ) > part(current, differ);
    // The prefix holds the current release's first parts; the zeros after it lie below any non-zero.
    if (nonzero_end > taken) return false;
    return at_or_above_same_release;
  };
  for (std::size_t n = precision + 1;; ++n) {
    const std::size_t taken = std::min(n, parts.size());
    if (prefix_at_or_above(taken)) return truncate_to_precision(selected, n);
    if (taken == parts.size()) return std::nullopt;
  }
}

void log_skip(std::string_view message, const DependencyDeclaration& d, std::string_view selected) {
  QR_LOG(kTarget, Trace, message, qlog::text("package", d.name), qlog::text("current", d.current),
         qlog::text("selected", selected));
}

// What one declaration is decided with beyond its text and selection: its grammar, whether its
// lookup found the requirement admitting no listed release, and where to list a kept requirement
// that no longer admits the selection.
struct Context {
  RequirementGrammar grammar;
  std::vector<KeptRequirement>* kept_outside;
  bool admits_no_release = false;  // of the lookup at hand
};

// The requirement stays as written; the user hears of it when the selected version lies outside,
// since the row would otherwise claim the declaration is current ("<2" stays "<2" for 2.1.0, and
// "==1.4" for 1.4.3, although nothing in the text changes).
void note_if_outside(const DependencyDeclaration& d, std::size_t index, std::string_view selected,
                     const Context& context) {
  if (context.kept_outside == nullptr || !is_package_section(d.section)) return;
  std::string_view requirement = core::trim(d.current);
  if (core::requirement_admits(requirement, selected, context.grammar) == false)
    context.kept_outside->push_back({index, std::string(selected)});
}

void keep_as_written(std::string_view message, const DependencyDeclaration& d, std::size_t index,
                     std::string_view selected, const Context& context) {
  log_skip(message, d, selected);
  note_if_outside(d, index, selected, context);
}

constexpr std::string_view kWildcardSkip = "skipping: wildcard version requirement (an update would pin it)";
constexpr std::string_view kOperatorSkip =
    "skipping: requirement operator would change meaning or exclude the selected version";

void decide_path_dependency(const DependencyDeclaration& d, std::size_t index, std::string_view selected,
                            const Context& context, std::vector<VersionPatch>& out) {
  const VersionText text = split_version_text(d.current);
  const std::string_view version = text.version;
  if (version.empty()) {
    QR_LOG(kTarget, Trace, "path dep already in sync", qlog::text("package", d.name),
           qlog::text("version", d.current));
    return;
  }
  if (has_wildcard_tail(version)) {
    keep_as_written(kWildcardSkip, d, index, selected, context);
    return;
  }
  std::size_t precision = core::count_version_components(version);
  std::string_view new_version = precision < 3 && is_plain_numeric_version(selected)
                                     ? truncate_to_precision(selected, precision)
                                     : cut_at_plus(selected);
  if (new_version == version) {
    QR_LOG(kTarget, Trace, "path dep already in sync", qlog::text("package", d.name),
           qlog::text("version", d.current));
    note_if_outside(d, index, selected, context);
    return;
  }
  std::optional<std::string> new_text = admitting_rewrite(d, text, new_version, selected, context.grammar);
  if (!new_text) {
    keep_as_written(kOperatorSkip, d, index, selected, context);
    return;
  }
  VersionPatch patch{d.name, d.current, std::move(*new_text), d.section};
  QR_LOG(kTarget, Debug, "path dep sync", qlog::text("name", patch.name), qlog::text("from", patch.current),
         qlog::text("to", patch.new_version));
  out.push_back(std::move(patch));
}

// An image's selection is a whole tag as the registry lists it, its "v" or none included
// ("v20.11" may move to "22.12.0"): it replaces the whole current tag, and only its numbers are
// compared. So does a version from Maven metadata, which is written only as the metadata lists it
// (v0.26.0 moves to 1.1.0 where that is what is published, never to an unpublished v1.1.0).
VersionText written_part(const DependencyDeclaration& d, const VersionText& text) {
  if (d.section != DependencySection::Image && !core::is_maven_section(d.section)) return text;
  return {{}, d.current, {}, d.current};
}

std::string_view compared_part(const DependencyDeclaration& d, std::string_view selected) {
  return d.section == DependencySection::Image ? core::skip_to_first_digit(selected) : selected;
}

void decide_registry_dependency(const DependencyDeclaration& d, std::size_t index, std::string_view selected,
                                const Context& context, std::vector<VersionPatch>& out) {
  const VersionText text = split_version_text(d.current);
  const std::string_view version = text.version;
  if (version.empty()) {
    // Nothing to write; a range without a number ("<X") may still keep the selection out.
    note_if_outside(d, index, selected, context);
    return;
  }
  // Tags and tool pins are no npm ranges, whatever their manifest's grammar.
  const bool npm_range = context.grammar == RequirementGrammar::Npm && is_package_section(d.section);
  if (is_compound_range(text.clauses, context.grammar, npm_range)) {
    keep_as_written("skipping: compound version range (OR/AND clauses not supported)", d, index, selected,
                    context);
    return;
  }
  if (has_wildcard_tail(version)) {
    keep_as_written(kWildcardSkip, d, index, selected, context);
    return;
  }
  Pep440Reading pep440 = std::unexpected(std::string());
  if (core::reads_pep440_versions(context.grammar)) pep440 = core::parse_pep440(version);
  if (auto order =
          compare_with_current(compared_part(d, selected), version, pep440, context.grammar, d.section);
      order && *order <= 0) {
    log_skip("skipping: selected version is not newer than current", d, selected);
    // "!=2.0.3" or ">2.0.3" names the selection and yet keeps it out; ">=18446744073709551616"
    // lies above every release. A requirement above a registry's latest that admits a listed
    // release ("==1.0.0.post1" while the latest is 1.0.0) is no news.
    if (*order == 0 || context.admits_no_release) note_if_outside(d, index, selected, context);
    return;
  }
  if (core::reads_pep440_versions(context.grammar) && version.find('+') != std::string_view::npos) {
    keep_as_written("skipping: local version label (an update would drop it)", d, index, selected, context);
    return;
  }
  std::string_view new_version = selected;
  std::string completed;
  if (is_package_section(d.section)) {
    std::size_t precision = core::count_version_components(version);
    if (precision < 3 && !is_plain_numeric_version(selected)) {
      keep_as_written("skipping: selected version cannot be safely truncated", d, index, selected, context);
      return;
    }
    new_version = truncate_to_precision(selected, precision);
    if (core::reads_pep440_versions(context.grammar)) {
      auto floor =
          not_below_current(requirement_operator(text.prefix), pep440, selected, precision, new_version);
      if (!floor) {
        keep_as_written(
            "skipping: the selected version cut to the declared precision lies below the current one", d,
            index, selected, context);
        return;
      }
      new_version = *floor;
    }
    // "~=" keeps the number of parts it was written with (PEP 440 asks two at least, which a
    // readable one has): "~=1.0.5" with 10.0 selected is "~=10.0.0", not "~=10.0", which would
    // admit every 10.x where the pin admitted 1.0.x alone.
    // npm reads "~=1" as "~1": there the text keeps its precision like any tilde range.
    if (core::reads_pep440_versions(context.grammar) && requirement_operator(text.prefix) == "~=") {
      const std::size_t parts = release_part_count(version);
      // Poetry orders a release of fewer parts below the same release padded to four or more
      // ("~=10.0.0.0" keeps 10.0 out there): such a pin is never padded that far.
      if (context.grammar == RequirementGrammar::Poetry && parts > 3 &&
          release_part_count(new_version) < parts) {
        keep_as_written(kOperatorSkip, d, index, selected, context);
        return;
      }
      completed = with_release_parts(new_version, parts);
      new_version = completed;
    }
  }
  const VersionText written = written_part(d, text);
  // npm drops a build tag from a range before reading it: "<=1.2+b" with 1.2.3 selected says what
  // "<=1.2" would.
  if (new_version == written.version || (npm_range && new_version == cut_at_plus(written.version))) {
    QR_LOG(kTarget, Trace, "already up to date", qlog::text("package", d.name),
           qlog::text("version", d.current));
    note_if_outside(d, index, selected, context);
    return;
  }
  std::optional<std::string> new_text = admitting_rewrite(d, written, new_version, selected, context.grammar);
  if (!new_text) {
    keep_as_written(kOperatorSkip, d, index, selected, context);
    return;
  }
  out.push_back({d.name, d.current, std::move(*new_text), d.section});
}

// An image tag's numbers are compared by value within 64 bits; a longer number is none this program
// can order, so such a tag is never answered with another.
bool tag_numbers_fit(std::string_view tag) {
  std::string_view numeric = core::split_numeric_prefix(core::strip_leading_v(tag)).first;
  static const core::Natural kLargest(std::numeric_limits<std::uint64_t>::max());
  std::size_t start = 0;
  for (std::size_t i = 0; i <= numeric.size(); ++i) {
    if (i < numeric.size() && numeric[i] != '.') continue;
    if (i > start && core::Natural::from_digits(numeric.substr(start, i - start)) > kLargest) return false;
    start = i + 1;
  }
  return true;
}

// Whether the declaration's text is one its ecosystem reads. The whole text, as decoded from its
// file, must read in the manifest's grammar: a digit in a dist-tag ("beta2"), a glued suffix
// ("4.17.20abc", "4.17.20~", "1.0\u202e"), a leading zero or a word after the version is no
// requirement to move, and an edit would carry the rest into the new text. The blanks the grammar
// itself trims are read, and an edit keeps them. A text without a digit names no version to
// replace, unless it stands where only a specifier can: a PEP 508 string names a dist-tag or branch
// nowhere, so "~=a" or "==*.*" is no specifier at all.
bool is_readable(const DependencyDeclaration& d, RequirementGrammar grammar) {
  if (d.section == DependencySection::Image) return tag_numbers_fit(d.current);
  if (!is_package_section(d.section)) return true;
  if (d.unreadable_around) return false;
  if (grammar != RequirementGrammar::Pep440 && core::skip_to_first_digit(d.current).empty()) return true;
  return core::is_readable_requirement(d.current, grammar);
}

}  // namespace

bool is_plain_numeric_version(std::string_view text) {
  std::string_view base = cut_at_plus(text);
  if (base.empty()) return false;
  bool part_empty = true;
  for (char c : base) {
    if (c == '.') {
      if (part_empty) return false;
      part_empty = true;
    } else if (is_digit(c)) {
      part_empty = false;
    } else {
      return false;
    }
  }
  return !part_empty;
}

std::string_view truncate_to_precision(std::string_view text, std::size_t n) {
  std::string_view base = cut_at_plus(text);
  if (n == 0) return base;
  std::string_view numeric = core::split_numeric_prefix(base).first;
  // A pre-, post- or development release is never cut to the release it belongs to: 1.0.0.dev3
  // would become 1.0.0, which it is not.
  if (numeric.size() < base.size()) return base;
  // The first n parts joined again are exactly the prefix up to the n-th dot.
  std::size_t dots = 0;
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    if (numeric[i] == '.' && ++dots == n) return numeric.substr(0, i);
  }
  return base;
}

std::vector<VersionPatch> decide_dependency_update(std::span<const DependencyDeclaration> declarations,
                                                   std::span<const LookupOutcome> outcomes,
                                                   RequirementGrammar grammar,
                                                   std::vector<KeptRequirement>* kept_outside) {
  std::vector<VersionPatch> patches;
  for (const auto& outcome : outcomes) {
    if (outcome.index >= declarations.size())
      core::broken_invariant("lookup outcome index " + std::to_string(outcome.index) + " outside " +
                             std::to_string(declarations.size()) + " declarations");
    const DependencyDeclaration& d = declarations[outcome.index];
    if (!outcome.result) {
      // A declaration kept as written is not looked up at all (Failure): nothing failed to warn about.
      if (outcome.result.error().kind() == core::CoreError::Kind::Failure) {
        QR_LOG(kTarget, Debug, outcome.result.error().display());
      } else {
        QR_LOG(kTarget, Warn, outcome.result.error().display());
      }
      continue;
    }
    // A declaration written in another grammar than its manifest's says so (Poetry's tables).
    const RequirementGrammar own = d.requirement_grammar.value_or(grammar);
    if (!is_readable(d, own)) {
      // Whatever the registry offers, at every target level: there is no version in it to replace.
      QR_LOG(kTarget, Trace, "skipping: not a version or requirement its ecosystem reads",
             qlog::text("package", d.name), qlog::text("current", d.current));
      if (kept_outside != nullptr) kept_outside->push_back({outcome.index, {}, true});
      continue;
    }
    const auto& selected = outcome.result->selected;
    if (!selected) {
      QR_LOG(kTarget, Debug, "no version selected by registry", qlog::text("package", d.name));
      continue;
    }
    const Context context{own, kept_outside, outcome.result->admits_no_release};
    if (d.path_version) {
      decide_path_dependency(d, outcome.index, *selected, context, patches);
    } else {
      decide_registry_dependency(d, outcome.index, *selected, context, patches);
    }
  }
  return patches;
}

}  // namespace quillrake::run
