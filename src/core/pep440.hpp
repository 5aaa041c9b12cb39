// PEP 440 versions, as PyPI publishes them: [N!]N(.N)*[{a|b|rc}N][.postN][.devN][+local], read in
// every spelling the standard allows (any case, "-", "_" or "." as separators, alpha/beta/c/pre/
// preview, rev/r and the implicit "-N" post-release, omitted numbers, a leading "v", surrounding
// blanks) and written back in the normalised form ("2.0.0-RC1" becomes "2.0.0rc1").
#pragma once

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/natural.hpp"

namespace quillrake::core {

struct Pep440Version {
  // In this order: a < b < rc.
  enum class PreKind : std::uint8_t { Alpha, Beta, Rc };
  struct Pre {
    PreKind kind = PreKind::Alpha;
    Natural number;
  };
  // One dot-separated piece of a local version: a number (digits without leading zeros, any size)
  // or lower-case letters and digits.
  struct LocalSegment {
    bool numeric = false;
    std::string text;
  };

  // PEP 440 sets no limit on its numbers: none of them is bounded by a machine word.
  Natural epoch;
  std::vector<Natural> release;  // at least one component once parsed
  std::optional<Pre> pre;
  std::optional<Natural> post;
  std::optional<Natural> dev;
  std::vector<LocalSegment> local;

  // A pre-release or a development release; post-releases and local versions are not.
  bool is_prerelease() const { return pre.has_value() || dev.has_value(); }

  // The normalised text: "1!2.0rc1.post3.dev4+ubuntu.1"; the release is written as given (1.0 stays
  // 1.0), numbers without leading zeros.
  std::string to_string() const;

  // PEP 440 ordering: trailing zeros of the release do not count (1.0 == 1.0.0), dev < a < b < rc
  // < final < post, a local version sorts after its public version.
  friend std::weak_ordering operator<=>(const Pep440Version& a, const Pep440Version& b);
  friend bool operator==(const Pep440Version& a, const Pep440Version& b) { return (a <=> b) == 0; }
};

// Numbers of the epoch, release, pre-, post- and development parts may have any number of digits, as
// in Python's own reading.
[[nodiscard]] std::expected<Pep440Version, std::string> parse_pep440(std::string_view text);

}  // namespace quillrake::core
