// The version grammars against tables written by the reference implementations (npm's semver
// package, python3-packaging, the semver crate of Cargo); tests/fixtures/versions/generate.sh made
// them.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/pep440.hpp"
#include "core/requirement_syntax.hpp"
#include "core/requirements.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"

namespace qc = quillrake::core;
using nlohmann::json;

namespace {

json load_table(const char* name) {
  std::ifstream in(std::string(QR_FIXTURES) + "/versions/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return json::parse(in);
}

int sign(int x) {
  return (x > 0) - (x < 0);
}
template <class O>
int sign_of(O o) {
  return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

// Collects disagreements so that one run shows them all, not only the first.
struct Mismatches {
  std::vector<std::string> lines;
  void add(const std::string& input, const std::string& what) {
    lines.push_back(qc::debug_quote(input) + ": " + what);
  }
  std::string summary() const {
    std::ostringstream out;
    for (std::size_t i = 0; i < lines.size() && i < 25; ++i) out << "  " << lines[i] << "\n";
    return out.str();
  }
};

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? "." : "") + ids[i];
  return out;
}

}  // namespace

TEST(SemverGolden, ParsesLikeNpmSemver) {
  json table = load_table("semver.json");
  ASSERT_GT(table["parse"].size(), 1000u);
  Mismatches bad;
  std::size_t strict_checked = 0;
  for (const auto& row : table["parse"]) {
    std::string input = row["input"];
    bool valid = row["valid"];
    auto npm = qc::parse_npm_version(input);
    if (npm.has_value() != valid) {
      bad.add(input,
              std::string("npm reading ") + (valid ? "rejected a valid text: " + npm.error() : "accepted"));
      continue;
    }
    std::string canonical;
    if (valid) {
      std::string text = row["text"], build = row["build"];
      if (npm->to_string_without_build() != text)
        bad.add(input, "npm text " + npm->to_string_without_build());
      if (join(npm->build) != build) bad.add(input, "build " + join(npm->build));
      if (npm->is_prerelease() != row["prerelease"].get<bool>()) bad.add(input, "pre-release flag");
      canonical = build.empty() ? text : text + "+" + build;
    }
    // Where npm's reading adds nothing (no blanks, no "v", short numbers), the strict grammar agrees.
    if (row["plain"].get<bool>()) {
      ++strict_checked;
      auto strict = qc::parse_semver(input);
      if (strict.has_value() != valid)
        bad.add(input, "strict reading disagrees");
      else if (valid && strict->to_string() != canonical)
        bad.add(input, "strict text " + strict->to_string());
    }
  }
  EXPECT_GT(strict_checked, 1000u);
  EXPECT_TRUE(bad.lines.empty()) << bad.lines.size() << " mismatches:\n" << bad.summary();
}

TEST(SemverGolden, OrdersLikeNpmSemver) {
  json table = load_table("semver.json");
  ASSERT_GT(table["compare"].size(), 1000u);
  Mismatches bad;
  for (const auto& row : table["compare"]) {
    std::string a_text = row["a"], b_text = row["b"];
    auto a = qc::parse_semver(a_text);
    auto b = qc::parse_semver(b_text);
    ASSERT_TRUE(a && b) << a_text << " " << b_text;
    int precedence = sign_of(qc::compare_semver_precedence(*a, *b));
    if (precedence != sign(row["precedence"].get<int>()))
      bad.add(a_text + " <=> " + b_text, "precedence " + std::to_string(precedence));
    int total = sign_of(*a <=> *b);
    int expected = sign(row["build"].get<int>());
    // npm reads numeric build identifiers as numbers, so +01 and +1 tie there; we order them by
    // length to keep the order total and in step with ==.
    bool numeric_tie = expected == 0 && a_text != b_text;
    if (numeric_tie ? precedence != 0 : total != expected)
      bad.add(a_text + " <=> " + b_text, "with build " + std::to_string(total));
    if ((*a == *b) != (a_text == b_text)) bad.add(a_text + " == " + b_text, "equality");
  }
  EXPECT_TRUE(bad.lines.empty()) << bad.lines.size() << " mismatches:\n" << bad.summary();
}

namespace {

// Each row of the table's `key` list is a text and whether the reference reads it; `reads` must agree.
void expect_same_reading(const char* table_name, const char* key, bool (*reads)(std::string_view)) {
  json table = load_table(table_name);
  ASSERT_GT(table[key].size(), 1000u);
  Mismatches bad;
  for (const auto& row : table[key]) {
    std::string input = row["input"];
    bool valid = row["valid"];
    if (reads(input) != valid) bad.add(input, valid ? "rejected a valid one" : "accepted");
  }
  EXPECT_TRUE(bad.lines.empty()) << bad.lines.size() << " mismatches:\n" << bad.summary();
}

}  // namespace

TEST(RequirementGolden, ReadsRangesLikeNpmSemver) {
  expect_same_reading("npm_ranges.json", "ranges", qc::is_npm_range);
}

// Every range npm reads admits what npm's semver admits: a kept requirement's row can then say when
// it does not admit the selected version, whatever spelling npm accepts it in ("~=1", "^=1.2",
// "~>=v1.2", "<X", "12.*+b", "9 - 3.5+a.b").
TEST(RequirementGolden, AdmitsVersionsLikeNpmSemver) {
  json table = load_table("npm_admits.json");
  ASSERT_GT(table["ranges"].size(), 1000u);
  Mismatches bad;
  for (const auto& row : table["ranges"]) {
    std::string range = row["range"];
    if (!qc::is_npm_range(range)) {
      bad.add(range, "not read as a range");
      continue;
    }
    for (const char* key : {"admits", "refuses"}) {
      const bool expected = std::string_view(key) == "admits";
      const std::vector<std::string> versions = row[key];
      const auto answers = qc::requirement_admits_each(range, versions, qc::RequirementGrammar::Npm);
      for (std::size_t i = 0; i < versions.size(); ++i) {
        const auto& got = answers[i];
        if (got != expected)
          bad.add(range, versions[i] + (got ? (*got ? " admitted" : " refused") : " not judged"));
      }
    }
  }
  EXPECT_TRUE(bad.lines.empty()) << bad.lines.size() << " mismatches:\n" << bad.summary();
}

TEST(RequirementGolden, ReadsRequirementsLikeTheSemverCrate) {
  expect_same_reading("cargo_requirements.json", "requirements", qc::is_cargo_requirement);
}

TEST(Pep440Golden, ParsesAndNormalisesLikePackaging) {
  json table = load_table("pep440.json");
  ASSERT_GT(table["parse"].size(), 1000u);
  Mismatches bad;
  for (const auto& row : table["parse"]) {
    std::string input = row["input"];
    bool valid = row["valid"];
    auto v = qc::parse_pep440(input);
    if (v.has_value() != valid) {
      bad.add(input, valid ? "rejected: " + v.error() : "accepted as " + v->to_string());
      continue;
    }
    if (!valid) continue;
    if (v->to_string() != row["text"].get<std::string>()) bad.add(input, "text " + v->to_string());
    if (v->is_prerelease() != row["prerelease"].get<bool>()) bad.add(input, "pre-release flag");
    if (v->epoch != qc::Natural(row["epoch"].get<std::uint64_t>())) bad.add(input, "epoch");
    std::vector<qc::Natural> release;
    for (const auto& part : row["release"]) release.emplace_back(part.get<std::uint64_t>());
    if (v->release != release) bad.add(input, "release");
  }
  EXPECT_TRUE(bad.lines.empty()) << bad.lines.size() << " mismatches:\n" << bad.summary();
}

TEST(Pep440Golden, OrdersLikePackaging) {
  json table = load_table("pep440.json");
  ASSERT_GT(table["compare"].size(), 1000u);
  Mismatches bad;
  for (const auto& row : table["compare"]) {
    std::string a_text = row["a"], b_text = row["b"];
    auto a = qc::parse_pep440(a_text);
    auto b = qc::parse_pep440(b_text);
    ASSERT_TRUE(a && b) << a_text << " " << b_text;
    int got = sign_of(*a <=> *b);
    if (got != row["cmp"].get<int>()) bad.add(a_text + " <=> " + b_text, "got " + std::to_string(got));
    if ((*a == *b) != (got == 0)) bad.add(a_text + " == " + b_text, "equality");
  }
  EXPECT_TRUE(bad.lines.empty()) << bad.lines.size() << " mismatches:\n" << bad.summary();
}
