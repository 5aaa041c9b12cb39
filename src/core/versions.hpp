// Helpers that recognise, split, complete and measure version texts as manifests and registries
// write them (v1.2, ^1.2, 3.11-slim, commit hashes), and the one rule that picks the version to
// offer for a target level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/pep440.hpp"
#include "core/requirements.hpp"
#include "core/semver.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::core {

// Whether the text can be a version rather than a word or a commit hash: after one optional
// lower-case "v" it starts with a digit, and it is not 7 or more hexadecimal digits without a ".".
bool is_version_like(std::string_view text);

// (leading run of ASCII digits and ".", the rest); both are slices of `text`.
std::pair<std::string_view, std::string_view> split_numeric_prefix(std::string_view text);

// From the first ASCII digit to the end; empty when there is no digit.
std::string_view skip_to_first_digit(std::string_view text);

// Completes a numeric prefix of one or two components to three ("1" -> "1.0.0", "3.11-slim" ->
// "3.11.0-slim"); any other text comes back unchanged. Empty components are dropped ("1..2" ->
// "1.2.0"), leading zeros stay.
std::string pad_to_three(std::string_view text);

// Each number of the numeric prefix without its leading zeros ("22.04" -> "22.4", "2025.09.01-rc"
// -> "2025.9.1-rc", "00" -> "0"); the rest stays as written.
std::string without_leading_zeros(std::string_view text);

// A version read by its numbers: Ubuntu's 22.04 and calendar versions such as 2025.09.01 are
// numbers written with a fixed width, not words. Leading zeros dropped, completed to three parts,
// then parsed strictly.
std::optional<SemVer> parse_numbered_version(std::string_view text);

// Number of non-empty components of the numeric prefix ("v1" has none).
std::size_t count_version_components(std::string_view text);

// A pre-release (a, b, rc) or development release.
bool pep440_any_prerelease(const Pep440Version& version);
// Release component `index` (0, 1 or 2), 0 when the release is shorter.
Natural pep440_release_part(const Pep440Version& version, std::size_t index);
// skip_to_first_digit(text) reads as a PEP 440 pre-release or development release; false when it
// does not read at all.
bool is_pep440_prerelease(std::string_view text);

// The version to offer for `level`, given the current text as written in the manifest, the
// candidates in ascending order and the registry's latest version as the fallback. The result is
// the canonical text of a candidate, or the fallback exactly as given, or nothing; "patch" and
// "minor" never answer with a version outside their level (not even the fallback), nor outside the
// current PEP 440 epoch. For them a current range, wildcard, lone upper bound or exclusion ("4.x.x",
// ">=1.0,<2", "<2", "!=2.0") and the whole of major 0 ("0", "^0", "~0", read as "0.x" is) stand for
// the highest candidate it admits, and for nothing when it admits none or does not read (PEP 440
// requirements in `requirements`, PEP 508's or Poetry's). The three
// grammars differ only in how texts are read and written: strict semantic versions (canonical text
// with build metadata), npm versions (canonical text without build metadata), PEP 440.
std::optional<std::string> select_target_version_cargo(std::string_view current,
                                                       std::span<const SemVer> candidates, TargetLevel level,
                                                       std::optional<std::string_view> fallback);
std::optional<std::string> select_target_version_npm(std::string_view current,
                                                     std::span<const SemVer> candidates, TargetLevel level,
                                                     std::optional<std::string_view> fallback);
std::optional<std::string> select_target_version_pep440(
    std::string_view current, std::span<const Pep440Version> candidates, TargetLevel level,
    std::optional<std::string_view> fallback, RequirementGrammar requirements = RequirementGrammar::Pep440);

// Whether `selected` lies below the version that the requirement `current` names and outside the
// requirement (">=3" and 2.1.0, not "<2" and 1.9.0), read in `grammar`; false when either does not
// read.
bool lies_below_requirement(std::string_view current, std::string_view selected, RequirementGrammar grammar);

// Whether the requirement `current` admits none of `candidates` (a floor above every listed
// release); false when it does not read. The requirement is read once; the candidates are asked
// newest first, up to the first it admits.
bool admits_none_of(std::string_view current, std::span<const SemVer> candidates, RequirementGrammar grammar);
bool admits_none_of(std::string_view current, std::span<const Pep440Version> candidates,
                    RequirementGrammar grammar);

}  // namespace quillrake::core
