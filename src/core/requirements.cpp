#include "core/requirements.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/ascii.hpp"
#include "core/pep440.hpp"
#include "core/requirement_syntax.hpp"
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

std::optional<Partial> parse_partial(std::string_view text) {
  Partial p;
  std::optional<std::uint64_t>* parts[] = {&p.major, &p.minor, &p.patch};
  bool wildcard = false;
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
    if (i == start || wildcard || (text[start] == '0' && i - start > 1)) return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data() + start, text.data() + i, value);
    if (ec != std::errc()) return std::nullopt;
    *parts[k] = value;
  }
  if (i == 0) return std::nullopt;
  p.wildcard = wildcard;
  std::string_view rest = text.substr(i);
  if (rest.empty()) return p;
  if (wildcard || !p.full() || (rest.front() != '-' && rest.front() != '+')) return std::nullopt;
  // The tail must read as a version's.
  auto version = parse_semver(text);
  if (!version) return std::nullopt;
  p.pre = std::move(version->pre);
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

bool add_comparator(ComparatorSet& set, std::string_view op, const Partial& p) {
  // Cargo reads a bare version as "^" but a bare series ("1.0.*", "1.x") as that series alone.
  if (op.empty()) op = p.wildcard ? "=" : "^";
  if (p.full() && !p.pre.empty()) set.pre_tuples.push_back(make(*p.major, *p.minor, *p.patch));
  if (!p.major) {
    if (op == "<" || op == ">") set.none = true;
    return true;
  }
  const std::uint64_t major = *p.major;
  if (op == "^") {
    caret(set, p);
  } else if (op == "~") {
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

constexpr std::string_view kCargoOperators[] = {"<", "<=", ">", ">=", "=", "~", "^"};

bool add_written_comparator(ComparatorSet& set, std::string_view text) {
  std::string_view op = longest_prefix(text, kCargoOperators);
  auto partial = parse_partial(trim(text.substr(op.size())));
  return partial && add_comparator(set, op, *partial);
}

// The texts met so far, up to a bound: a clause or an alternative written again is read once while
// it is among the first ones (it holds or fails alike), and a long text of distinct clauses holds no
// index of them all.
class FirstTexts {
 public:
  // False when `text` was met before.
  bool first_time(std::string_view text) {
    std::string key(text);
    if (seen_.contains(key)) return false;
    if (seen_.size() < kBound) seen_.insert(std::move(key));
    return true;
  }

 private:
  static constexpr std::size_t kBound = 1024;
  std::unordered_set<std::string> seen_;
};

// The versions a semver requirement is asked about, each with what the comparator set being read has
// shown so far: a requirement is read once, clause by clause, for all of them, and no clause is kept.
struct SemverCandidate {
  SemVer version;
  bool admitted = false;
  // Every comparator of the set read so far holds.
  bool holds = true;
  // A comparator of the set names the version's own major, minor and patch with a pre-release.
  bool pre_named = false;
};

class SemverSets {
 public:
  explicit SemverSets(std::span<SemverCandidate> candidates) : candidates_(candidates) {}

  void begin_set() {
    none_ = false;
    for (SemverCandidate& c : candidates_) {
      c.holds = true;
      c.pre_named = false;
    }
  }
  // The comparators of `piece` join the set being read.
  void add(const ComparatorSet& piece) {
    none_ = none_ || piece.none;
    for (SemverCandidate& c : candidates_) {
      if (c.admitted || !c.holds) continue;
      for (const Primitive& p : piece.primitives) {
        if (!holds(p, c.version)) {
          c.holds = false;
          break;
        }
      }
      for (const SemVer& t : piece.pre_tuples)
        if (t.major == c.version.major && t.minor == c.version.minor && t.patch == c.version.patch)
          c.pre_named = true;
    }
  }
  void end_set() {
    if (none_) return;
    for (SemverCandidate& c : candidates_)
      if (!c.admitted && c.holds && (!c.version.is_prerelease() || c.pre_named)) c.admitted = true;
  }
  // One written comparator of the set; false when it does not read.
  bool add_written(std::string_view text) {
    ComparatorSet piece;
    if (!add_written_comparator(piece, text)) return false;
    add(piece);
    return true;
  }

 private:
  static bool holds(const Primitive& p, const SemVer& v) {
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

  std::span<SemverCandidate> candidates_;
  bool none_ = false;
};

// One comparator of a range as npm has rewritten it (">=1.2.0", "<2.0.0-0", "=v1.2.3", "1.2.3"); an
// empty one admits any version.
bool add_npm_comparator(ComparatorSet& set, std::string_view comparator) {
  if (comparator.empty()) return true;
  std::size_t n = 0;
  if (comparator[n] == '<' || comparator[n] == '>') ++n;
  if (n < comparator.size() && comparator[n] == '=') ++n;
  const std::string_view op = comparator.substr(0, n);
  std::string_view text = comparator.substr(n);
  if (text.starts_with(' ')) text.remove_prefix(1);
  if (text.starts_with('v')) text.remove_prefix(1);
  auto version = parse_semver(text);
  if (!version) return false;
  if (version->is_prerelease())
    set.pre_tuples.push_back(make(version->major, version->minor, version->patch));
  const Cmp cmp = op == "<"    ? Cmp::Lt
                  : op == "<=" ? Cmp::Le
                  : op == ">"  ? Cmp::Gt
                  : op == ">=" ? Cmp::Ge
                               : Cmp::Eq;
  add(set, cmp, std::move(*version));
  return true;
}

// False when `text` does not read.
bool read_semver_requirement(std::string_view text, bool npm, SemverSets& sets) {
  if (npm) {
    // The comparators npm itself reads the range as, so that every spelling it accepts ("~=1",
    // "^=1.2", "~>=v1.2", "<X", "12.*+b") is judged as npm judges it. An alternative written again
    // is read once while it is among the first ones.
    struct Reader final : NpmComparatorReader {
      explicit Reader(SemverSets& s) : sets(s) {}
      bool begin_set(std::string_view written) override {
        if (!seen.first_time(written)) return false;
        sets.begin_set();
        return true;
      }
      bool comparator(std::string_view comparator) override {
        ComparatorSet piece;
        if (!add_npm_comparator(piece, comparator)) return false;
        sets.add(piece);
        return true;
      }
      void end_set() override { sets.end_set(); }
      SemverSets& sets;
      FirstTexts seen;
    } reader(sets);
    return read_npm_range_comparators(text, reader);
  }
  FirstTexts seen;
  sets.begin_set();
  for (std::string_view comparator : split(text, ",")) {
    comparator = trim(comparator);
    if (comparator.empty()) return false;
    if (!seen.first_time(comparator)) continue;
    if (!sets.add_written(comparator)) return false;
  }
  sets.end_set();
  return true;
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

// The versions a PEP 440 or Poetry requirement is asked about, each with what the clauses of the
// alternative being read have shown so far: a requirement is read once, clause by clause, for all of
// them, and no clause is kept.
struct Pep440Candidate {
  Pep440Version version;
  std::string_view text;
  bool admitted = false;
  // Every clause of the alternative read so far holds.
  bool holds = true;
};

// Clauses that must all hold; a pre-release is admitted only when one of them names one.
class Pep440Alternatives {
 public:
  explicit Pep440Alternatives(std::span<Pep440Candidate> candidates) : candidates_(candidates) {}

  void begin() {
    names_prerelease_ = false;
    for (Pep440Candidate& c : candidates_) c.holds = true;
  }
  void add(const Pep440Clause& clause) {
    names_prerelease_ = names_prerelease_ || clause.names_prerelease;
    for (Pep440Candidate& c : candidates_)
      if (!c.admitted && c.holds && !pep440_clause_holds(clause, c.version, c.text)) c.holds = false;
  }
  void end() {
    for (Pep440Candidate& c : candidates_)
      if (!c.admitted && c.holds && (!c.version.is_prerelease() || names_prerelease_)) c.admitted = true;
  }

 private:
  std::span<Pep440Candidate> candidates_;
  bool names_prerelease_ = false;
};

// False when `requirement` does not read.
bool read_pep440_requirement(std::string_view requirement, Pep440Alternatives& alternatives) {
  FirstTexts seen;
  alternatives.begin();
  for (std::string_view clause : split(requirement, ",")) {
    clause = trim(clause);
    if (!seen.first_time(clause)) continue;
    auto read = read_pep440_clause(clause, false);
    if (!read) return false;
    alternatives.add(*read);
  }
  alternatives.end();
  return true;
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

// Calls `visit` with each clause of one alternative: separated by "," or blanks, an operator standing
// alone (">= 1.2") belonging to the version after it. Stops at the first clause `visit` refuses and
// returns false; true when every clause was taken.
template <class Visit>
bool for_each_poetry_clause(std::string_view alternative, Visit visit) {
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
    if (!visit(pending)) return false;
    pending.clear();
  }
  return pending.empty() || visit(pending);
}

// Poetry's constraints ("^1.2", ">=1.0 <2.0", "1.0.*", "^1 || ^2", and a bare "1.1", which pins
// exactly as "==1.1" does): alternatives split by "||" (or "|"), each a list of clauses that must
// all hold; a pre-release is admitted only through an alternative that names one. False when the
// constraint does not read.
bool read_poetry_constraint(std::string_view requirement, Pep440Alternatives& alternatives) {
  FirstTexts seen_alternatives;
  for (std::string_view bars : split(requirement, "||")) {
    for (std::string_view alternative : split(bars, "|")) {
      alternative = trim(alternative);
      if (!seen_alternatives.first_time(alternative)) continue;
      alternatives.begin();
      FirstTexts seen;
      bool any = false;
      std::string clause;
      const bool read = for_each_poetry_clause(alternative, [&](const std::string& written) {
        any = true;
        if (poetry_any(written) || !seen.first_time(written)) return true;
        clause = written;
        if (auto series = poetry_series(clause)) {
          clause = std::move(*series);
        } else if (longest_prefix(clause, kPep440AndPoetryOperators).empty()) {
          // "1.1" and "=1.1" alike.
          clause.insert(0, clause.starts_with('=') ? "=" : "==");
        }
        auto reading = read_pep440_clause(clause, true);
        if (!reading) return false;
        alternatives.add(*reading);
        return true;
      });
      if (!read || !any) return false;
      alternatives.end();
    }
  }
  return true;
}

template <class Candidate>
std::vector<std::optional<bool>> answers(std::span<const Candidate> candidates,
                                         std::span<const std::uint8_t> parsed, bool read) {
  std::vector<std::optional<bool>> out(parsed.size());
  std::size_t k = 0;
  for (std::size_t i = 0; i < parsed.size(); ++i)
    if (parsed[i]) {
      if (read) out[i] = candidates[k].admitted;
      ++k;
    }
  return out;
}

}  // namespace

std::vector<std::optional<bool>> requirement_admits_each(std::string_view requirement,
                                                         std::span<const std::string> versions,
                                                         RequirementGrammar grammar) {
  // Which versions read in the grammar: the others are answered with nothing.
  std::vector<std::uint8_t> parsed(versions.size(), 0);
  std::vector<std::optional<bool>> none(versions.size());
  if (reads_pep440_versions(grammar)) {
    std::vector<Pep440Candidate> candidates;
    for (std::size_t i = 0; i < versions.size(); ++i)
      if (auto v = parse_pep440(versions[i])) {
        candidates.push_back({.version = std::move(*v), .text = versions[i]});
        parsed[i] = 1;
      }
    if (candidates.empty()) return none;
    Pep440Alternatives alternatives(candidates);
    const bool read = grammar == RequirementGrammar::Poetry
                          ? read_poetry_constraint(requirement, alternatives)
                          : read_pep440_requirement(requirement, alternatives);
    return answers<Pep440Candidate>(candidates, parsed, read);
  }
  std::vector<SemverCandidate> candidates;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    auto v = grammar == RequirementGrammar::Npm ? parse_npm_version(versions[i]) : parse_semver(versions[i]);
    if (!v) continue;
    candidates.push_back({.version = std::move(*v)});
    parsed[i] = 1;
  }
  if (candidates.empty()) return none;
  SemverSets sets(candidates);
  const bool read = read_semver_requirement(requirement, grammar == RequirementGrammar::Npm, sets);
  return answers<SemverCandidate>(candidates, parsed, read);
}

std::optional<bool> requirement_admits(std::string_view requirement, std::string_view version,
                                       RequirementGrammar grammar) {
  const std::string one[] = {std::string(version)};
  return requirement_admits_each(requirement, one, grammar).front();
}

}  // namespace quillrake::core
