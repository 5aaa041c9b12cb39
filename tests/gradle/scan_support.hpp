// Helpers for scanner tests: scan a text as a named file and look at what was recorded.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "gradle/project_model.hpp"

namespace quillrake::test {

inline gradle::ProjectFileScan scan_text(std::string_view name, std::string_view text) {
  auto scan = gradle::scan_project_file(std::string(text), std::string(name));
  EXPECT_TRUE(scan.has_value()) << name << ": " << (scan ? "" : scan.error().display());
  return scan ? std::move(*scan) : gradle::ProjectFileScan{};
}

// The bytes a declaration's span covers, or nothing without a span.
inline std::optional<std::string> span_text(const gradle::ProjectFileScan& scan,
                                            const gradle::GradleDeclaration& d) {
  if (!d.span) return std::nullopt;
  return scan.content.substr(d.span->first, d.span->second - d.span->first);
}

inline std::optional<std::string> range_text(const gradle::ProjectFileScan& scan,
                                             std::optional<gradle::ByteRange> range) {
  if (!range) return std::nullopt;
  return scan.content.substr(range->first, range->second - range->first);
}

// Name, current text, located text and reason of one declaration, for table comparisons.
struct Seen {
  std::string name;
  std::string current;
  std::optional<std::string> located;
  std::optional<std::string> reason;
  friend bool operator==(const Seen&, const Seen&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Seen& s) {
    return os << "{" << s.name << ", " << s.current << ", " << s.located.value_or("<none>") << ", "
              << s.reason.value_or("<none>") << "}";
  }
};

inline std::vector<Seen> seen(const gradle::ProjectFileScan& scan) {
  std::vector<Seen> out;
  for (const auto& d : scan.declarations)
    out.push_back({d.declaration.name, d.declaration.current, span_text(scan, d), d.reason});
  return out;
}

inline constexpr std::nullopt_t none = std::nullopt;
inline const std::string kDynamic{gradle::kReasonDynamic};
inline const std::string kChannel{gradle::kReasonChannel};

}  // namespace quillrake::test
