// Whether a version requirement, as a manifest writes it, admits a given version: npm ranges
// (package.json), Cargo requirements (Cargo.toml), PEP 440 specifier sets (pyproject.toml's PEP 508
// strings, where Poetry's "^" and "~" are read too) and Poetry's constraints (pyproject.toml's
// Poetry tables).
// Used to tell the user when a requirement that an update keeps as written no longer admits the
// version the registry offers.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::core {

// Poetry reads PEP 440 versions and clauses, and also a bare version as an exact pin ("1.1" is
// "==1.1"), clauses separated by blanks (">=1.0 <2.0"), series without an operator ("1.0.*") and
// alternatives ("^1.0 || ^2.0").
enum class RequirementGrammar : std::uint8_t { Npm, Cargo, Pep440, Poetry };

// Versions of the grammar are PEP 440 versions.
constexpr bool reads_pep440_versions(RequirementGrammar grammar) {
  return grammar == RequirementGrammar::Pep440 || grammar == RequirementGrammar::Poetry;
}

// True or false when both texts read in the grammar; nothing when either does not (a tag, a URL, a
// syntax of another tool), so that callers claim nothing they cannot tell. Pre-releases follow each
// grammar's own rule: npm and Cargo admit one only through a comparator of the same major, minor
// and patch that has a pre-release; PEP 440 admits one only when a clause names a pre-release.
std::optional<bool> requirement_admits(std::string_view requirement, std::string_view version,
                                       RequirementGrammar grammar);

// The answers of requirement_admits for each of `versions` (the newest one a range admits, among
// hundreds of releases), from one reading of the requirement: clause by clause for all the versions
// at once, so that a requirement of a million clauses is neither read again for each version nor held
// as a list of its clauses.
std::vector<std::optional<bool>> requirement_admits_each(std::string_view requirement,
                                                         std::span<const std::string> versions,
                                                         RequirementGrammar grammar);

// Whether one trimmed clause of a PEP 440 specifier set ("~=1.4", "==1.2.*", "!=2.0+cpu") reads as
// the clauses requirement_admits judges: a ".*" prefix match right after the release and a local label
// only after "==" and "!=", two release parts at least after "~=". Poetry's "^" and "~" read too;
// "===" reads before any text.
bool reads_as_pep440_clause(std::string_view clause);

}  // namespace quillrake::core
