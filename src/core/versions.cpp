#include "core/versions.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "core/ascii.hpp"
#include "core/requirements.hpp"

namespace quillrake::core {

namespace {

// The non-empty components of a numeric prefix: how many, and the first two (all that padding reads),
// so that a prefix of a million components costs no list of them.
struct NumericComponents {
  std::size_t count = 0;
  std::array<std::string_view, 2> first{};
};

NumericComponents numeric_components(std::string_view prefix) {
  NumericComponents parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= prefix.size(); ++i) {
    if (i == prefix.size() || prefix[i] == '.') {
      if (i > start) {
        if (parts.count < parts.first.size()) parts.first[parts.count] = prefix.substr(start, i - start);
        ++parts.count;
      }
      start = i + 1;
    }
  }
  return parts;
}

// pad_to_three's text where it differs from `text`; nothing where padding leaves the text as it is,
// which is then read in place: a current text may be as long as its manifest.
std::optional<std::string> padded_to_three(std::string_view text) {
  auto [prefix, rest] = split_numeric_prefix(text);
  auto parts = numeric_components(prefix);
  std::string out;
  if (parts.count == 1) {
    out.append(parts.first[0]).append(".0.0").append(rest);
  } else if (parts.count == 2) {
    out.append(parts.first[0]).append(".").append(parts.first[1]).append(".0").append(rest);
  } else {
    return std::nullopt;
  }
  return out;
}

// A character that separates clauses or writes an operator, which no version holds: such a text reads
// as a version neither as written nor padded, and a requirement of a million clauses is not copied to
// learn that.
bool holds_requirement_syntax(std::string_view text) {
  return text.find_first_of(",;|<>=~^") != std::string_view::npos;
}

struct SemverGrammar {
  bool npm;
  RequirementGrammar requirements() const {
    return npm ? RequirementGrammar::Npm : RequirementGrammar::Cargo;
  }
  static bool same_epoch(const SemVer&, const SemVer&) { return true; }
  std::optional<SemVer> read(std::string_view text) const {
    auto v = npm ? parse_npm_version(text) : parse_semver(text);
    return v ? std::optional<SemVer>(std::move(*v)) : std::nullopt;
  }
  // A range such as "^1.2" names its base with fewer than three numbers. Cargo reads "1.0.0 " as
  // "1.0.0" (npm's reading trims by itself).
  std::optional<SemVer> read_current(std::string_view text) const {
    if (!npm) text = trim(text, " ");
    if (holds_requirement_syntax(text)) return std::nullopt;
    if (auto padded = padded_to_three(text)) return read(*padded);
    return read(text);
  }
  static bool is_pre(const SemVer& v) { return v.is_prerelease(); }
  static std::array<std::uint64_t, 3> triple(const SemVer& v) { return {v.major, v.minor, v.patch}; }
  std::string render(const SemVer& v) const { return npm ? v.to_string_without_build() : v.to_string(); }
};

struct Pep440Grammar {
  // PEP 508 strings, or Poetry's constraints.
  RequirementGrammar requirement_grammar = RequirementGrammar::Pep440;
  static std::optional<Pep440Version> read(std::string_view text) {
    auto v = parse_pep440(text);
    return v ? std::optional<Pep440Version>(std::move(*v)) : std::nullopt;
  }
  // "1.2" already reads here; padding is only a second chance, since it would break an epoch
  // ("1!2.0" must not become "1.0.0!2.0").
  static std::optional<Pep440Version> read_current(std::string_view text) {
    if (auto v = read(text)) return v;
    if (holds_requirement_syntax(text)) return std::nullopt;
    return read(pad_to_three(text));
  }
  RequirementGrammar requirements() const { return requirement_grammar; }
  // An epoch restarts the numbering: 1!1.0.5 is no patch release of 1.0.0.
  static bool same_epoch(const Pep440Version& a, const Pep440Version& b) { return a.epoch == b.epoch; }
  static bool is_pre(const Pep440Version& v) { return pep440_any_prerelease(v); }
  static std::array<Natural, 3> triple(const Pep440Version& v) {
    return {pep440_release_part(v, 0), pep440_release_part(v, 1), pep440_release_part(v, 2)};
  }
  static std::string render(const Pep440Version& v) { return v.to_string(); }
};

// The texts of `candidates`, to ask a requirement about them all at once.
template <class V, class Grammar>
std::vector<std::string> rendered(std::span<const V> candidates, const Grammar& grammar) {
  std::vector<std::string> out;
  out.reserve(candidates.size());
  for (const V& v : candidates) out.push_back(grammar.render(v));
  return out;
}

// A range or wildcard ("4.x.x", ">= 3.1.1 <5.0.0", "==1.2.*") names no single version; "patch" and
// "minor" then start from the highest candidate it admits, as an install of it would.
template <class V, class Grammar>
std::optional<V> highest_admitted(std::string_view requirement, std::span<const V> candidates,
                                  const Grammar& grammar) {
  const std::vector<std::optional<bool>> admitted =
      requirement_admits_each(trim(requirement), rendered(candidates, grammar), grammar.requirements());
  for (std::size_t i = admitted.size(); i-- > 0;) {
    if (!admitted[i]) return std::nullopt;
    if (*admitted[i]) return candidates[i];
  }
  return std::nullopt;
}

// The operator before a requirement's version ("^", ">= ", "v" dropped), and that version.
std::pair<std::string_view, std::string_view> operator_and_version(std::string_view requirement) {
  requirement = trim(requirement);
  std::string_view version = skip_to_first_digit(requirement);
  std::string_view op = requirement.substr(0, requirement.size() - version.size());
  while (!op.empty() && (is_ascii_space(op.back()) || op.back() == 'v' || op.back() == 'V'))
    op.remove_suffix(1);
  return {op, version};
}

// "<2" and "<=1.5" name where a requirement ends, not a version it stands on: 2 is the first version
// it keeps out. "!=2019.12.17" names the one version it keeps out.
bool names_no_version_to_stand_on(std::string_view requirement) {
  std::string_view op = operator_and_version(requirement).first;
  return op == "<" || op == "<=" || op == "!=";
}

// "0", "^0", "~0" (and "=0" where "=" is no exact pin): the whole of major 0, as "0.x" is. Each
// 0.x minor is a line of its own, and 0.0.0, the base a padded "0" would name, is seldom published:
// like "0.x", such a requirement starts from the highest release it admits. "1" keeps its base
// 1.0.0. A bare or "=" version pins exactly in Poetry, and PEP 508 has no such range.
bool names_major_zero_series(std::string_view requirement, RequirementGrammar grammar) {
  auto [op, version] = operator_and_version(requirement);
  if (version != "0") return false;
  switch (grammar) {
    case RequirementGrammar::Npm:
    case RequirementGrammar::Cargo:
      return op.empty() || op == "^" || op == "~" || op == "=";
    case RequirementGrammar::Poetry:
      return op == "^" || op == "~";
    case RequirementGrammar::Pep440:
      return false;
  }
  return false;
}

template <class V, class Grammar>
std::optional<std::string> select_target(std::string_view current_text, std::span<const V> candidates,
                                         TargetLevel level, std::optional<std::string_view> fallback,
                                         const Grammar& grammar) {
  auto fallback_text = [&]() -> std::optional<std::string> {
    if (!fallback) return std::nullopt;
    return std::string(*fallback);
  };
  const bool bounded = level == TargetLevel::Patch || level == TargetLevel::Minor;
  std::optional<V> current;
  if (bounded && names_major_zero_series(current_text, grammar.requirements()))
    current = highest_admitted(current_text, candidates, grammar);
  if (!current && (!bounded || !names_no_version_to_stand_on(current_text)))
    current = grammar.read_current(skip_to_first_digit(current_text));
  if (!current && bounded) current = highest_admitted(current_text, candidates, grammar);

  auto qualifies = [&](const V& candidate) {
    auto now = Grammar::triple(*current);
    auto t = Grammar::triple(candidate);
    if (bounded && !Grammar::same_epoch(candidate, *current)) return false;
    if (level == TargetLevel::Patch && (t[0] != now[0] || t[1] != now[1])) return false;
    if (level == TargetLevel::Minor && t[0] != now[0]) return false;
    if (!Grammar::is_pre(candidate)) return true;
    // A pre-release is offered only to a user already on a pre-release of the same release.
    return Grammar::is_pre(*current) && t == now;
  };

  if (candidates.empty()) {
    if (!bounded) return fallback_text();
    // The registry's latest may be a new major: under "patch" and "minor" it must pass the same test
    // as a listed candidate, which needs a readable current version.
    if (!fallback || !current) return std::nullopt;
    auto latest = grammar.read(*fallback);
    if (!latest || !qualifies(*latest)) return std::nullopt;
    return fallback_text();
  }

  if (level == TargetLevel::Newest || level == TargetLevel::Greatest)
    return grammar.render(candidates.back());
  if (!current) return bounded ? std::nullopt : fallback_text();
  if (level == TargetLevel::Latest && !Grammar::is_pre(*current)) return fallback_text();

  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it)
    if (qualifies(*it)) return grammar.render(*it);
  return std::nullopt;
}

template <class V, class Grammar>
bool selection_below(std::string_view current_text, std::string_view selected, const Grammar& grammar) {
  auto now = grammar.read_current(skip_to_first_digit(trim(current_text)));
  auto offered = grammar.read(selected);
  if (!now || !offered || !(*offered < *now)) return false;
  return requirement_admits(trim(current_text), selected, grammar.requirements()) == false;
}

template <class V, class Grammar>
bool none_admitted(std::string_view current_text, std::span<const V> candidates, const Grammar& grammar) {
  const std::vector<std::optional<bool>> admitted =
      requirement_admits_each(trim(current_text), rendered(candidates, grammar), grammar.requirements());
  return std::ranges::all_of(admitted, [](std::optional<bool> a) { return a == false; });
}

}  // namespace

bool lies_below_requirement(std::string_view current, std::string_view selected, RequirementGrammar grammar) {
  if (reads_pep440_versions(grammar))
    return selection_below<Pep440Version>(current, selected, Pep440Grammar{grammar});
  return selection_below<SemVer>(current, selected, SemverGrammar{grammar == RequirementGrammar::Npm});
}

bool admits_none_of(std::string_view current, std::span<const SemVer> candidates,
                    RequirementGrammar grammar) {
  return none_admitted(current, candidates, SemverGrammar{grammar == RequirementGrammar::Npm});
}

bool admits_none_of(std::string_view current, std::span<const Pep440Version> candidates,
                    RequirementGrammar grammar) {
  return none_admitted(current, candidates, Pep440Grammar{grammar});
}

bool is_version_like(std::string_view text) {
  if (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty() || !is_digit(text.front())) return false;
  if (text.size() < 7) return true;
  if (text.find('.') != std::string_view::npos) return true;
  for (char c : text)
    if (!is_hex_digit(c)) return true;
  // Seven or more hexadecimal digits: a commit hash, even when every digit is decimal.
  return false;
}

std::pair<std::string_view, std::string_view> split_numeric_prefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (is_digit(text[i]) || text[i] == '.')) ++i;
  return {text.substr(0, i), text.substr(i)};
}

std::string_view skip_to_first_digit(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i)
    if (is_digit(text[i])) return text.substr(i);
  return text.substr(text.size());
}

std::string pad_to_three(std::string_view text) {
  if (auto padded = padded_to_three(text)) return std::move(*padded);
  return std::string(text);
}

std::string without_leading_zeros(std::string_view text) {
  auto [numeric, rest] = split_numeric_prefix(text);
  std::string out;
  out.reserve(text.size());
  bool component_start = true;
  for (std::size_t i = 0; i < numeric.size(); ++i) {
    char c = numeric[i];
    bool next_is_digit = i + 1 < numeric.size() && numeric[i + 1] != '.';
    if (component_start && c == '0' && next_is_digit) continue;
    out += c;
    component_start = c == '.';
  }
  out.append(rest);
  return out;
}

std::optional<SemVer> parse_numbered_version(std::string_view text) {
  auto v = parse_semver(pad_to_three(without_leading_zeros(text)));
  if (!v) return std::nullopt;
  return std::move(*v);
}

std::size_t count_version_components(std::string_view text) {
  return numeric_components(split_numeric_prefix(text).first).count;
}

bool pep440_any_prerelease(const Pep440Version& version) {
  return version.is_prerelease();
}

Natural pep440_release_part(const Pep440Version& version, std::size_t index) {
  return index < version.release.size() ? version.release[index] : Natural();
}

bool is_pep440_prerelease(std::string_view text) {
  auto v = parse_pep440(skip_to_first_digit(text));
  return v && pep440_any_prerelease(*v);
}

std::optional<std::string> select_target_version_cargo(std::string_view current,
                                                       std::span<const SemVer> candidates, TargetLevel level,
                                                       std::optional<std::string_view> fallback) {
  return select_target(current, candidates, level, fallback, SemverGrammar{false});
}

std::optional<std::string> select_target_version_npm(std::string_view current,
                                                     std::span<const SemVer> candidates, TargetLevel level,
                                                     std::optional<std::string_view> fallback) {
  return select_target(current, candidates, level, fallback, SemverGrammar{true});
}

std::optional<std::string> select_target_version_pep440(std::string_view current,
                                                        std::span<const Pep440Version> candidates,
                                                        TargetLevel level,
                                                        std::optional<std::string_view> fallback,
                                                        RequirementGrammar requirements) {
  return select_target(current, candidates, level, fallback, Pep440Grammar{requirements});
}

}  // namespace quillrake::core
