#include "core/requirements.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <string>
#include <unordered_set>
#include <variant>
#include <vector>

#include "core/ascii.hpp"
#include "core/pep440.hpp"
#include "core/semver.hpp"
#include "core/white_space.hpp"

namespace quillrake::core {

namespace {

// ---- npm ranges and Cargo requirements ------------------------------------------------------

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// A version as a comparator writes it: trailing parts may be left out or be wildcards.
struct Partial {
  std::optional<std::uint64_t> major, minor, patch;
  std::vector<std::string> pre;
  // A part was written as "*", "x" or "X" (not merely left out).
  bool wildcard = false;
  bool full() const { return major && minor && patch; }
};

// `past_wildcard`: numbers may follow a wildcard and mean nothing. npm reads "~1.x.3", "^1.x.3" and
// the ends of a hyphen range so: a caret, a tilde or a range end stops at the first wildcard, and
// what follows it (numbers, even a pre-release) is read but dropped.
std::optional<Partial> parse_partial(std::string_view text, bool npm, bool past_wildcard = false) {
  if (npm && text.starts_with('v')) text.remove_prefix(1);
  Partial p;
  std::optional<std::uint64_t>* parts[] = {&p.major, &p.minor, &p.patch};
  bool wildcard = false;
  bool dropped = false;  // a number after a wildcard
  std::size_t i = 0;
  for (std::size_t k = 0; k < 3 && i < text.size(); ++k) {
    if (k > 0) {
      if (text[i] != '.') break;
      if (++i == text.size()) return std::nullopt;
    }
    char c = text[i];
    if (c == 'x' || c == 'X' || c == '*') {
      wildcard = true;
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start || (wildcard && !past_wildcard) || (text[start] == '0' && i - start > 1))
      return std::nullopt;
    if (wildcard) {
      dropped = true;
      continue;
    }
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc()) return std::nullopt;
    *parts[k] = value;
  }
  if (i == 0) return std::nullopt;
  p.wildcard = wildcard;
  std::string_view rest = text.substr(i);
  if (rest.empty()) return p;
  if (wildcard && !dropped) return std::nullopt;
  if ((!p.full() && !dropped) || (rest.front() != '-' && rest.front() != '+')) return std::nullopt;
  // The tail must read as a version's; after a wildcard it is read on a stand-in version and dropped.
  auto version = parse_semver(dropped ? "0.0.0" + std::string(rest) : text);
  if (!version) return std::nullopt;
  if (!dropped) p.pre = std::move(version->pre);
  return p;
}

enum class Cmp : std::uint8_t { Lt, Le, Gt, Ge, Eq };

struct Primitive {
  Cmp cmp;
  SemVer version;
};

// One comparator set: every primitive must hold; `none` admits nothing at all. `pre_tuples` are
// the comparators written with a pre-release, the only way a pre-release version is admitted.
struct ComparatorSet {
  std::vector<Primitive> primitives;
  std::vector<SemVer> pre_tuples;
  bool none = false;
};

SemVer make(std::uint64_t major, std::uint64_t minor, std::uint64_t patch, bool below_prereleases = false) {
  SemVer v;
  v.major = major;
  v.minor = minor;
  v.patch = patch;
  // "-0" is the lowest pre-release: "< 2.0.0-0" also keeps out the pre-releases of 2.0.0.
  if (below_prereleases) v.pre = {"0"};
  return v;
}

void add(ComparatorSet& set, Cmp cmp, SemVer version) {
  set.primitives.push_back({cmp, std::move(version)});
}

// "< bound-0" with the bound's parts as given; nothing when a part would overflow, since no
// version lies above the largest number anyway.
void add_upper(ComparatorSet& set, std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  add(set, Cmp::Lt, make(major, minor, patch, true));
}

void caret(ComparatorSet& set, const Partial& p) {
  std::uint64_t major = *p.major;
  if (p.full()) {
    SemVer low = make(major, *p.minor, *p.patch);
    low.pre = p.pre;
    add(set, Cmp::Ge, std::move(low));
  } else {
    add(set, Cmp::Ge, make(major, p.minor.value_or(0), 0));
  }
  if (major > 0 || !p.minor) {
    if (major < kMax) add_upper(set, major + 1, 0, 0);
  } else if (*p.minor > 0 || !p.patch) {
    if (*p.minor < kMax) add_upper(set, 0, *p.minor + 1, 0);
  } else if (*p.patch < kMax) {
    add_upper(set, 0, 0, *p.patch + 1);
  }
}

// "~1.2.3" and "=1.2" alike: the lower bound, and the next minor (or major) as the upper bound.
void tilde(ComparatorSet& set, const Partial& p) {
  SemVer low = make(*p.major, p.minor.value_or(0), p.patch.value_or(0));
  if (p.full()) low.pre = p.pre;
  add(set, Cmp::Ge, std::move(low));
  if (p.minor) {
    if (*p.minor < kMax) add_upper(set, *p.major, *p.minor + 1, 0);
  } else if (*p.major < kMax) {
    add_upper(set, *p.major + 1, 0, 0);
  }
}

bool add_comparator(ComparatorSet& set, std::string_view op, const Partial& p, bool npm) {
  // Cargo reads a bare version as "^" but a bare series ("1.0.*", "1.x") as that series alone.
  if (op.empty()) op = npm || p.wildcard ? "=" : "^";
  if (p.full() && !p.pre.empty()) set.pre_tuples.push_back(make(*p.major, *p.minor, *p.patch));
  if (!p.major) {
    if (op == "<" || op == ">") set.none = true;
    return true;
  }
  const std::uint64_t major = *p.major;
  if (op == "^") {
    caret(set, p);
  } else if (op == "~" || op == "~>") {
    tilde(set, p);
  } else if (op == "=") {
    if (!p.full()) {
      tilde(set, p);
    } else {
      SemVer exact = make(major, *p.minor, *p.patch);
      exact.pre = p.pre;
      add(set, Cmp::Eq, std::move(exact));
    }
  } else if (p.full()) {
    SemVer v = make(major, *p.minor, *p.patch);
    v.pre = p.pre;
    Cmp cmp = op == "<" ? Cmp::Lt : op == "<=" ? Cmp::Le : op == ">" ? Cmp::Gt : Cmp::Ge;
    add(set, cmp, std::move(v));
  } else if (op == ">=") {
    add(set, Cmp::Ge, make(major, p.minor.value_or(0), 0));
  } else if (op == "<") {
    add(set, Cmp::Lt, make(major, p.minor.value_or(0), 0, true));
  } else if (op == ">") {
    // Above every version of the named line.
    if (p.minor ? *p.minor == kMax : major == kMax) {
      set.none = true;
    } else {
      add(set, Cmp::Ge, p.minor ? make(major, *p.minor + 1, 0) : make(major + 1, 0, 0));
    }
  } else if (op == "<=") {
    if (p.minor) {
      if (*p.minor < kMax) add_upper(set, major, *p.minor + 1, 0);
    } else if (major < kMax) {
      add_upper(set, major + 1, 0, 0);
    }
  } else {
    return false;
  }
  return true;
}

constexpr std::string_view kNpmOperators[] = {"<", "<=", ">", ">=", "=", "~", "~>", "^"};
constexpr std::string_view kCargoOperators[] = {"<", "<=", ">", ">=", "=", "~", "^"};

bool add_written_comparator(ComparatorSet& set, std::string_view text, bool npm) {
  std::string_view op = npm ? longest_prefix(text, kNpmOperators) : longest_prefix(text, kCargoOperators);
  const bool past_wildcard = npm && (op == "^" || op == "~" || op == "~>");
  auto partial = parse_partial(trim(text.substr(op.size())), npm, past_wildcard);
  return partial && add_comparator(set, op, *partial, npm);
}

// "1.2.3 - 2.3": both ends inclusive, a partial upper end covering its whole line.
bool add_hyphen_range(ComparatorSet& set, std::string_view low, std::string_view high) {
  auto from = parse_partial(low, true, true);
  auto to = parse_partial(high, true, true);
  if (!from || !to) return false;
  if (from->major && !add_comparator(set, ">=", *from, true)) return false;
  if (!to->major) return true;
  return add_comparator(set, "<=", *to, true);
}

// `text` holds no blank but single spaces (see collapse_npm_blanks).
std::optional<ComparatorSet> parse_npm_set(std::string_view text) {
  ComparatorSet set;
  std::vector<std::string_view> tokens;
  for (std::string_view token : split(text, " ")) {
    if (!token.empty()) tokens.push_back(token);
  }
  if (tokens.size() == 3 && tokens[1] == "-") {
    if (!add_hyphen_range(set, tokens[0], tokens[2])) return std::nullopt;
    return set;
  }
  std::unordered_set<std::string> seen;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    std::string token(tokens[i]);
    // ">= 1.2": an operator standing alone belongs to the version after it.
    if (longest_prefix(token, kNpmOperators).size() == token.size() && i + 1 < tokens.size())
      token += tokens[++i];
    if (seen.contains(token)) continue;
    if (!add_written_comparator(set, token, true)) return std::nullopt;
    seen.insert(std::move(token));
  }
  return set;
}

std::optional<std::vector<ComparatorSet>> parse_semver_requirement(std::string_view text, bool npm) {
  std::vector<ComparatorSet> sets;
  if (npm) {
    // npm reads every run of blanks (tabs, no-break and other Unicode spaces included) as one space.
    const std::string collapsed = collapse_npm_blanks(text);
    std::unordered_set<std::string_view> seen;
    for (std::string_view alternative : split(collapsed, "||")) {
      alternative = trim(alternative);
      if (!seen.insert(alternative).second) continue;
      auto set = parse_npm_set(alternative);
      if (!set) return std::nullopt;
      sets.push_back(std::move(*set));
    }
    return sets;
  }
  ComparatorSet set;
  std::unordered_set<std::string_view> seen;
  for (std::string_view comparator : split(text, ",")) {
    comparator = trim(comparator);
    if (comparator.empty()) return std::nullopt;
    if (!seen.insert(comparator).second) continue;
    if (!add_written_comparator(set, comparator, false)) return std::nullopt;
  }
  sets.push_back(std::move(set));
  return sets;
}

bool holds(const Primitive& p, const SemVer& v) {
  auto order = compare_semver_precedence(v, p.version);
  switch (p.cmp) {
    case Cmp::Lt:
      return order < 0;
    case Cmp::Le:
      return order <= 0;
    case Cmp::Gt:
      return order > 0;
    case Cmp::Ge:
      return order >= 0;
    case Cmp::Eq:
      return order == 0;
  }
  return false;
}

bool set_admits(const ComparatorSet& set, const SemVer& v) {
  if (set.none) return false;
  for (const auto& p : set.primitives) {
    if (!holds(p, v)) return false;
  }
  if (!v.is_prerelease()) return true;
  for (const auto& t : set.pre_tuples) {
    if (t.major == v.major && t.minor == v.minor && t.patch == v.patch) return true;
  }
  return false;
}

// ---- PEP 440 ---------------------------------------------------------------------------------

Pep440Version public_of(Pep440Version v) {
  v.local.clear();
  return v;
}

bool same_base(const Pep440Version& a, const Pep440Version& b) {
  Pep440Version x, y;
  x.epoch = a.epoch;
  x.release = a.release;
  y.epoch = b.epoch;
  y.release = b.release;
  return x == y;
}

// "==1.2.*": the candidate's release, padded with zeros, begins with the prefix's release.
bool prefix_matches(const Pep440Version& v, const Pep440Version& prefix) {
  if (v.epoch != prefix.epoch) return false;
  for (std::size_t i = 0; i < prefix.release.size(); ++i) {
    Natural part = i < v.release.size() ? v.release[i] : Natural();
    if (part != prefix.release[i]) return false;
  }
  return true;
}

// "^" and "~" are Poetry's, which pyproject.toml holds beside PEP 508 strings; PEP 440 has neither.
constexpr std::string_view kPep440AndPoetryOperators[] = {
    "===", "~=", "==", "!=", "<=", ">=", "<", ">", "^", "~"};

// The exclusive upper end of Poetry's "^" (the first non-zero part, or the last part written, goes
// up by one) and "~" (the minor, or the major when only that is written).
Pep440Version poetry_upper(const Pep440Version& bound, bool caret) {
  std::size_t last = 0;
  if (caret) {
    while (last + 1 < bound.release.size() && bound.release[last].is_zero()) ++last;
  } else {
    last = bound.release.size() > 1 ? 1 : 0;
  }
  Pep440Version upper;
  upper.epoch = bound.epoch;
  upper.release.assign(bound.release.begin(), bound.release.begin() + static_cast<std::ptrdiff_t>(last) + 1);
  upper.release.back() = upper.release.back().next();
  return upper;
}

// One clause of a specifier set ("~=1.4", "==1.2.*", Poetry's "^1.2"), read once for all the versions
// it is asked about.
struct Pep440Clause {
  std::string_view op;
  std::string_view text;  // after the operator, trimmed; "===" compares it as written
  bool wildcard = false;
  Pep440Version bound;
  // The clause names a pre-release, the only way a pre-release is admitted.
  bool names_prerelease = false;
  // Poetry's "~=": the exclusive upper end, as Poetry reads it (see read_pep440_clause).
  std::optional<Pep440Version> poetry_compatible_upper;
};

// Nothing when the clause does not read. `poetry`: the clause is Poetry's, which takes a local label
// after any operator.
std::optional<Pep440Clause> read_pep440_clause(std::string_view clause, bool poetry) {
  Pep440Clause c;
  c.op = longest_prefix(clause, kPep440AndPoetryOperators);
  if (c.op.empty()) return std::nullopt;
  c.text = trim(clause.substr(c.op.size()));
  const std::string_view op = c.op;
  if (op == "===") {
    // Python lets any blank it knows stand after the operator ("===\u20091.0" compares "1.0").
    c.text = trim_start_python_blanks(c.text);
    if (auto named = parse_pep440(c.text); named && named->is_prerelease()) c.names_prerelease = true;
    return c;
  }
  std::string_view text = c.text;
  c.wildcard = (op == "==" || op == "!=") && text.ends_with(".*");
  if (c.wildcard) text.remove_suffix(2);
  auto bound = parse_pep440(text);
  if (!bound) return std::nullopt;
  const bool bound_has_local = !bound->local.empty();
  if (c.wildcard && (bound->pre || bound->post || bound->dev || bound_has_local)) return std::nullopt;
  // Poetry's "~2.0.0+cpu" or "<=2.0.0+cpu" bounds its range at the local build; PEP 440 allows a
  // local label in "==" and "!=" only.
  if (bound_has_local && !poetry && op != "==" && op != "!=" && op != "^" && op != "~") return std::nullopt;
  if ((op == "==" || op == ">=" || op == "<=" || op == "~=" || op == "^" || op == "~") &&
      bound->is_prerelease())
    c.names_prerelease = true;
  if (op == "~=" && poetry) {
    // Poetry ends "~=" below the next major when two parts are written ("~=1.0" as PEP 440 does),
    // and below the next minor otherwise: "~=1" admits 1.0.x, "~=1.0.5.2" every 1.0.x from 1.0.5.2.
    Pep440Version upper;
    upper.epoch = bound->epoch;
    if (bound->release.size() == 2) {
      upper.release = {bound->release[0].next()};
    } else {
      const Natural minor = bound->release.size() > 1 ? bound->release[1] : Natural();
      upper.release = {bound->release[0], minor.next()};
    }
    c.poetry_compatible_upper = std::move(upper);
  } else if (op == "~=" && bound->release.size() < 2) {
    return std::nullopt;
  }
  c.bound = std::move(*bound);
  return c;
}

// The clause applied to `v`, whose text is `version_text`.
bool pep440_clause_holds(const Pep440Clause& c, const Pep440Version& v, std::string_view version_text) {
  const std::string_view op = c.op;
  if (op == "===") return ascii_lower(c.text) == ascii_lower(trim(version_text));
  const Pep440Version& bound = c.bound;
  const Pep440Version candidate = bound.local.empty() ? public_of(v) : v;
  if (op == "==" || op == "!=") {
    bool equal = c.wildcard ? prefix_matches(v, bound) : candidate == bound;
    return (op == "==") == equal;
  }
  if (c.poetry_compatible_upper) {
    const Pep440Version& upper = *c.poetry_compatible_upper;
    return candidate >= bound && candidate < upper && (!v.is_prerelease() || !same_base(v, upper));
  }
  if (op == "~=") {
    Pep440Version prefix;
    prefix.epoch = bound.epoch;
    prefix.release.assign(bound.release.begin(), bound.release.end() - 1);
    return candidate >= bound && prefix_matches(v, prefix);
  }
  if (op == "^" || op == "~") {
    Pep440Version upper = poetry_upper(bound, op == "^");
    // Below the upper end as "<" reads it: its own pre-releases stay out.
    return candidate >= bound && candidate < upper && (!v.is_prerelease() || !same_base(v, upper));
  }
  if (op == "<=") return candidate <= bound;
  if (op == ">=") return candidate >= bound;
  if (op == "<")
    return candidate < bound && (bound.is_prerelease() || !v.is_prerelease() || !same_base(v, bound));
  return candidate > bound && (bound.post || !v.post || !same_base(v, bound)) &&
         (v.local.empty() || !same_base(v, bound));
}

// Clauses that must all hold; a pre-release is admitted only when one of them names one.
struct Pep440Clauses {
  std::vector<Pep440Clause> clauses;
  bool names_prerelease = false;

  void add(Pep440Clause clause) {
    names_prerelease = names_prerelease || clause.names_prerelease;
    clauses.push_back(std::move(clause));
  }
  bool admits(const Pep440Version& v, std::string_view version_text) const {
    if (v.is_prerelease() && !names_prerelease) return false;
    for (const Pep440Clause& c : clauses)
      if (!pep440_clause_holds(c, v, version_text)) return false;
    return true;
  }
};

std::optional<Pep440Clauses> read_pep440_requirement(std::string_view requirement) {
  Pep440Clauses all;
  std::unordered_set<std::string_view> seen;
  for (std::string_view clause : split(requirement, ",")) {
    clause = trim(clause);
    if (!seen.insert(clause).second) continue;
    auto read = read_pep440_clause(clause, false);
    if (!read) return std::nullopt;
    all.add(std::move(*read));
  }
  return all;
}

}  // namespace

bool reads_as_pep440_clause(std::string_view clause) {
  return read_pep440_clause(clause, false).has_value();
}

namespace {

// ---- Poetry constraints ----------------------------------------------------------------------

// Poetry's "1.2.*", "1.x", "==1.2.*", "!=1.*": the series that starts with the written numbers, as
// the PEP 440 prefix clause spells it; nothing for any other text.
std::optional<std::string> poetry_series(std::string_view clause) {
  std::string_view op = clause.starts_with("==") || clause.starts_with("!=") ? clause.substr(0, 2) : "";
  std::string_view text = trim(clause.substr(op.size()));
  if (text.starts_with('v')) text.remove_prefix(1);
  std::size_t digits_end = 0;
  while (digits_end < text.size() && (is_digit(text[digits_end]) || text[digits_end] == '.')) ++digits_end;
  std::string_view numbers = text.substr(0, digits_end);
  std::string_view tail = text.substr(digits_end);
  if (numbers.empty() || !is_digit(numbers.front()) || !numbers.ends_with('.') || tail.empty())
    return std::nullopt;
  // ".*" / ".x" repeated: "1.x.x" is the series of 1.
  for (std::size_t i = 0; i < tail.size(); i += 2) {
    char c = tail[i];
    if (c != '*' && c != 'x' && c != 'X') return std::nullopt;
    if (i + 1 < tail.size() && tail[i + 1] != '.') return std::nullopt;
    if (i + 1 == tail.size() - 1) return std::nullopt;  // a trailing "."
  }
  numbers.remove_suffix(1);
  if (numbers.find("..") != std::string_view::npos) return std::nullopt;
  std::string out(op.empty() ? "==" : op);
  out.append(numbers).append(".*");
  return out;
}

// Poetry's "*", "x", "*.*": any version.
bool poetry_any(std::string_view clause) {
  if (clause.starts_with('v')) clause.remove_prefix(1);
  if (clause.empty()) return false;
  for (std::size_t i = 0; i < clause.size(); ++i) {
    char c = clause[i];
    bool wild = c == '*' || c == 'x' || c == 'X';
    if (i % 2 == 0 ? !wild : c != '.') return false;
  }
  return clause.size() % 2 == 1;
}

// The clauses of one alternative: separated by "," or blanks, an operator standing alone (">= 1.2")
// belonging to the version after it.
std::vector<std::string> poetry_clauses(std::string_view alternative) {
  std::vector<std::string> clauses;
  std::string pending;
  for (std::size_t i = 0; i < alternative.size();) {
    if (is_ascii_space(alternative[i]) || alternative[i] == ',') {
      ++i;
      continue;
    }
    std::size_t start = i;
    while (i < alternative.size() && !is_ascii_space(alternative[i]) && alternative[i] != ',') ++i;
    std::string_view token = alternative.substr(start, i - start);
    pending += token;
    if (longest_prefix(token, kPep440AndPoetryOperators).size() == token.size()) continue;
    clauses.push_back(std::move(pending));
    pending.clear();
  }
  if (!pending.empty()) clauses.push_back(std::move(pending));
  return clauses;
}

// Poetry's constraints ("^1.2", ">=1.0 <2.0", "1.0.*", "^1 || ^2", and a bare "1.1", which pins
// exactly as "==1.1" does): alternatives split by "||" (or "|"), each a list of clauses that must
// all hold; a pre-release is admitted only through an alternative that names one. The clause texts
// made here ("==1.1" for "1.1") are kept in `written`, which the clauses read from.
struct PoetryConstraint {
  std::vector<std::unique_ptr<std::string>> written;
  std::vector<Pep440Clauses> alternatives;
};

std::optional<PoetryConstraint> read_poetry_constraint(std::string_view requirement) {
  PoetryConstraint constraint;
  std::unordered_set<std::string_view> seen_alternatives;
  for (std::string_view bars : split(requirement, "||")) {
    for (std::string_view alternative : split(bars, "|")) {
      alternative = trim(alternative);
      if (!seen_alternatives.insert(alternative).second) continue;
      std::vector<std::string> clauses = poetry_clauses(alternative);
      if (clauses.empty()) return std::nullopt;
      Pep440Clauses all;
      std::unordered_set<std::string_view> seen;
      for (const std::string& written : clauses) {
        if (poetry_any(written) || !seen.insert(written).second) continue;
        // A copy: `seen` holds views of the texts as written.
        auto clause = std::make_unique<std::string>(written);
        if (auto series = poetry_series(*clause)) {
          *clause = std::move(*series);
        } else if (longest_prefix(*clause, kPep440AndPoetryOperators).empty()) {
          // "1.1" and "=1.1" alike.
          clause->insert(0, clause->starts_with('=') ? "=" : "==");
        }
        auto read = read_pep440_clause(*clause, true);
        if (!read) return std::nullopt;
        all.add(std::move(*read));
        constraint.written.push_back(std::move(clause));
      }
      constraint.alternatives.push_back(std::move(all));
    }
  }
  return constraint;
}

// What a requirement reads as, in one of the grammars; nothing when it does not read. A clause or an
// alternative written again is read once: it holds or fails alike, and a long text made of a few
// clauses repeated costs no more than those few.
using Reading = std::variant<std::monostate, std::vector<ComparatorSet>, Pep440Clauses, PoetryConstraint>;

Reading read_requirement(std::string_view requirement, RequirementGrammar grammar) {
  Reading reading;
  switch (grammar) {
    case RequirementGrammar::Npm:
    case RequirementGrammar::Cargo:
      if (auto sets = parse_semver_requirement(requirement, grammar == RequirementGrammar::Npm))
        reading = std::move(*sets);
      break;
    case RequirementGrammar::Pep440:
      if (auto clauses = read_pep440_requirement(requirement)) reading = std::move(*clauses);
      break;
    case RequirementGrammar::Poetry:
      if (auto constraint = read_poetry_constraint(requirement)) reading = std::move(*constraint);
      break;
  }
  return reading;
}

}  // namespace

struct Requirement::Read {
  Reading reading;
};

Requirement::Requirement(std::string_view text, RequirementGrammar grammar)
    : grammar_(grammar), read_(std::make_unique<Read>(Read{read_requirement(text, grammar)})) {}

Requirement::~Requirement() = default;
Requirement::Requirement(Requirement&&) noexcept = default;
Requirement& Requirement::operator=(Requirement&&) noexcept = default;

std::optional<bool> Requirement::admits(std::string_view version) const {
  if (reads_pep440_versions(grammar_)) {
    auto v = parse_pep440(version);
    if (!v) return std::nullopt;
    if (const auto* clauses = std::get_if<Pep440Clauses>(&read_->reading))
      return clauses->admits(*v, version);
    const auto* constraint = std::get_if<PoetryConstraint>(&read_->reading);
    if (constraint == nullptr) return std::nullopt;
    return std::ranges::any_of(constraint->alternatives, [&](const Pep440Clauses& alternative) {
      return alternative.admits(*v, version);
    });
  }
  auto parsed = grammar_ == RequirementGrammar::Npm ? parse_npm_version(version) : parse_semver(version);
  if (!parsed) return std::nullopt;
  const auto* sets = std::get_if<std::vector<ComparatorSet>>(&read_->reading);
  if (sets == nullptr) return std::nullopt;
  return std::ranges::any_of(*sets, [&](const ComparatorSet& set) { return set_admits(set, *parsed); });
}

std::optional<bool> requirement_admits(std::string_view requirement, std::string_view version,
                                       RequirementGrammar grammar) {
  return Requirement(requirement, grammar).admits(version);
}

}  // namespace quillrake::core
