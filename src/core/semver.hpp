// Semantic versions: major.minor.patch with optional pre-release identifiers and build metadata.
//
// Two readings of the one grammar: `parse_semver` is the strict form (exactly the text of a version,
// numeric parts up to 64 bits), as the Cargo registry publishes them; `parse_npm_version` is the form
// the npm registry uses (surrounding blanks and one leading "v" ignored, at most 256 characters,
// numeric parts up to 2^53 - 1). Both yield the same record.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::core {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  // Identifiers as written, without the separating dots.
  std::vector<std::string> pre;
  std::vector<std::string> build;

  bool is_prerelease() const { return !pre.empty(); }

  // "1.2.3-rc.1+build.5": the canonical text, build metadata included.
  std::string to_string() const;
  // "1.2.3-rc.1": the canonical text of npm, which never shows build metadata.
  std::string to_string_without_build() const;

  friend bool operator==(const SemVer&, const SemVer&) = default;
  // Precedence first; build metadata decides only between otherwise equal versions, so that the
  // order is total and agrees with ==.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
};

// The error text says what is wrong; callers that only need "parses or not" drop it.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);
[[nodiscard]] std::expected<SemVer, std::string> parse_npm_version(std::string_view text);

// Byte length of the JavaScript blank (white space or line end) that `text` starts with; 0 when it
// starts with none. npm trims its texts of these and reads a run of them as one space.
std::size_t npm_blank_length(std::string_view text);

// `text` as npm reads a range before anything else: trimmed of those blanks, every run of them
// inside made one space.
std::string collapse_npm_blanks(std::string_view text);

// Whether collapse_npm_blanks would change `text`: a reader that only looks can then keep to the text
// itself instead of a copy of it.
bool has_npm_blanks_to_collapse(std::string_view text);

// Precedence as semantic versioning defines it: build metadata is ignored, so 1.0.0+a and 1.0.0+b
// are equivalent.
std::strong_ordering compare_semver_precedence(const SemVer& a, const SemVer& b);

// Order of build metadata alone: none sorts first; identifiers compare one by one, numeric ones by
// value (then by written length, so 1 < 01), numeric before alphanumeric, alphanumeric by bytes; a
// shorter list that is a prefix of the other sorts first.
std::strong_ordering compare_semver_build(const SemVer& a, const SemVer& b);

}  // namespace quillrake::core
