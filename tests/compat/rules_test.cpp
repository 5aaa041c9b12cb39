/*
 * Tests the reading and validation of compatibility rule documents and the merge of a user's rule
 * file into the built-in rules. validate_rule_document parses text for a run day and returns
 * CompatibilityRules or a Failure error whose detail starts with a fixed message for each class of
 * fault. load_compatibility_rules with no path gives the built-in rules. With a path, it reads the
 * file within a size limit, following symlinks, validates it and merges it in: new entries are
 * added, but a built-in entry can never be changed. The tests cover the built-in tables,
 * rule-version parsing, each rejection class, error positions, and merge outcomes.
 */
#include "compat/rules.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/provenance.hpp"
#include "core/temp_tree.hpp"

namespace quillrake::compat {
namespace {

// A fixed run day ten days after the built-in verifiedAt, which gives the age of 10 checked below.
const std::int64_t kToday = *parse_gregorian_day("2026-10-11");

// The three header keys every document needs, with a source host that the header check accepts.
constexpr std::string_view kHeader =
    R"("schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://developer.android.com/x"])";

// A document of the header and `rest` (further keys, with their leading comma).
std::string doc(std::string_view rest = "") {
  return "{" + std::string(kHeader) + std::string(rest) + "}";
}

// A Kotlin rule with all seven required fields filled in; only the version range and maxGradle
// vary between tests.
std::string kotlin_rule(std::string_view from, std::string_view to, std::string_view max_gradle = "9.0.0") {
  return R"({"from": ")" + std::string(from) + R"(", "to": ")" + std::string(to) +
         R"(", "minGradle": "7.6.3", "maxGradle": ")" + std::string(max_gradle) +
         R"(", "minAgp": "8.2.2", "maxAgp": "9.0.0", "bytecodeMinAgp": "8.13.2"})";
}

// Gives "ok" on success; otherwise it checks that the error is a Failure about "compatibility
// rules" and returns the detail for comparison.
std::string detail_of(std::string_view text) {
  auto r = validate_rule_document(text, kToday);
  if (r) return "ok";
  EXPECT_EQ(r.error().kind(), core::CoreError::Kind::Failure);
  EXPECT_EQ(r.error().subject(), "compatibility rules");
  return r.error().detail();
}

TEST(RuleDocument, BuiltInLoadsWithItsTables) {
  auto rules = load_compatibility_rules(std::nullopt, kToday);
  ASSERT_TRUE(rules.has_value()) << rules.error().display();
  EXPECT_EQ(rules->schema_version, 1u);
  EXPECT_EQ(rules->verified_at, "2026-10-01");
  ASSERT_EQ(rules->sources.size(), 4u);
  EXPECT_EQ(rules->sources[3], "https://docs.gradle.org/current/userguide/compatibility.html");
  EXPECT_EQ(rules->agp.size(), 19u);
  EXPECT_EQ(rules->agp.at("8.8").min_gradle, "8.10.2");
  EXPECT_EQ(rules->agp.at("9.4").min_gradle, "9.6.0");
  // Every built-in AGP line requires JDK 17.
  for (const auto& [line, rule] : rules->agp) EXPECT_EQ(rule.min_jdk, 17u) << line;
  // Byte order of the line texts, not version order.
  EXPECT_EQ(rules->agp.begin()->first, "8.0");
  EXPECT_EQ(std::next(rules->agp.begin())->first, "8.1");
  EXPECT_EQ(std::next(rules->agp.begin(), 2)->first, "8.10");
  // The SDK table maps each API level to the lowest AGP that supports it.
  EXPECT_EQ(rules->sdk, (NumericRuleTable{{34, "8.1.1"}, {35, "8.6.0"}, {36, "8.9.1"}, {37, "9.1.1"}}));
  EXPECT_EQ(rules->jdk.size(), 11u);
  EXPECT_EQ(rules->jdk.at(24), "8.14");
  ASSERT_EQ(rules->kotlin.size(), 12u);
  EXPECT_EQ(rules->kotlin.front().from, "1.9.20");
  EXPECT_EQ(rules->kotlin[1].bytecode_min_agp, "8.5");
  EXPECT_EQ(rules->kotlin.back().max_agp, "9.3.1");
  // Every pair of built-in Kotlin ranges is compared, so no two of them overlap.
  for (std::size_t i = 0; i < rules->kotlin.size(); ++i)
    for (std::size_t j = i + 1; j < rules->kotlin.size(); ++j)
      EXPECT_FALSE(kotlin_ranges_overlap(rules->kotlin[i], rules->kotlin[j])) << i << " " << j;
  ASSERT_EQ(rules->provenances.size(), 1u);
  EXPECT_FALSE(rules->provenances[0].user_supplied);
  EXPECT_EQ(rules->provenances[0].age_days, 10);
  // Without an extension file, the rules are not marked extended and carry only the built-in
  // provenance.
  EXPECT_FALSE(rules->extended);
}

TEST(RuleDocument, RuleVersions) {
  // A rule version is padded to three numeric parts (9 becomes 9.0.0). Pre-release or build
  // suffixes, leading zeros, prefixes, a fourth part, wildcards, spaces and empty text are
  // refused.
  EXPECT_EQ(parse_rule_version("8.0")->to_string(), "8.0.0");
  EXPECT_EQ(parse_rule_version("8.10.2")->to_string(), "8.10.2");
  EXPECT_EQ(parse_rule_version("9")->to_string(), "9.0.0");
  for (std::string_view bad : {"9.1.0-rc01", "8.13+1", "08.0", "v8.0", "8.0.0.1", "", "8.x", " 8.0"})
    EXPECT_FALSE(parse_rule_version(bad)) << bad;
}

TEST(RuleDocument, ValidationErrors) {
  const std::string invalid(kInvalidRuleDocument), header(kRuleHeaderRequired), bounds(kInvalidRuleBounds),
      overlap(kOverlappingKotlinRanges);
  const std::string agp = R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 17}})";
  struct Case {
    std::string text;
    std::string detail;
  };
  // Reading errors include an unknown or repeated field, a wrong type, a fractional or negative
  // number, a malformed numeric key, invalid UTF-8, trailing text and nesting 200 deep. Header
  // errors cover schema versions other than 1, impossible dates, empty sources, non-https URLs,
  // URLs with credentials and unaccepted hosts. Bounds errors cover AGP keys not of two parts, JDK
  // numbers such as 7 or 101, pre-release versions and reversed ranges. Kotlin ranges include both
  // ends, so 2.5.0–2.5.10 overlaps 2.5.10–2.5.20 but not 2.5.11–2.5.20. Hosts match regardless of
  // case, and a document may also be an array of header values and tables.
  const std::vector<Case> cases = {
      // reading
      {"", invalid},
      {"[]", invalid},
      {"{}", invalid},
      {doc(R"(, "extra": 1)"), invalid},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 17, "maxJdk": 21}})"), invalid},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0"}})"), invalid},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minGradle": "8.0", "minJdk": 17}})"), invalid},
      {doc(R"(, "agp": {"8.0": ["8.0", 17, 1]})"), invalid},
      {doc(R"(, "agp": {"8.0": {"minGradle": 8, "minJdk": 17}})"), invalid},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 17.0}})"), invalid},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": -17}})"), invalid},
      {doc(R"(, "kotlin": [{"from": "2.5.0", "to": "2.5.10", "minGradle": "7.6.3", "maxGradle": "9.0.0",)"
           R"( "minAgp": "8.2.2", "maxAgp": "9.0.0"}])"),
       invalid},
      {doc(R"(, "kotlin": [{"from": "2.5.0", "to": "2.5.10", "minGradle": "7.6.3", "maxGradle": "9.0.0",)"
           R"( "minAgp": "8.2.2", "maxAgp": "9.0.0", "bytecodeMinAgp": "8.13.2", "note": ""}])"),
       invalid},
      {doc(R"(, "verifiedAt": "2026-10-01")"), invalid},
      {doc(R"(, "sdk": {"035": "8.1.1"})"), invalid},
      {doc(R"(, "sdk": {"+35": "8.1.1"})"), invalid},
      {doc(R"(, "sdk": {"35.0": "8.1.1"})"), invalid},
      {doc(R"(, "jdk": {"99999999999999999999": "8.1"})"), invalid},
      {doc(R"(, "agp": null)"), invalid},
      {doc(", \"sdk\": {\"34\": \"8.1.1\xff\"}"), invalid},
      {doc(", \"agp\": {\"8.0\xc3\": [\"8.0\", 17]}"), invalid},
      {R"({"schemaVersion": "1", "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"]})",
       invalid},
      {R"({"schemaVersion": 4294967296, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"]})",
       invalid},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01"})", invalid},
      {doc() + " x", invalid},
      {doc() + "{}", invalid},
      {doc() + std::string("\0garbage", 8), invalid},
      {doc(R"(, "kotlin": )" + std::string(200, '[') + std::string(200, ']')), invalid},
      // header
      {R"({"schemaVersion": 2, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"]})", header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-02-29", "sources": ["https://kotlinlang.org/"]})", header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": []})", header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["http://kotlinlang.org/"]})", header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://u@kotlinlang.org/"]})",
       header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://u:p@kotlinlang.org/"]})",
       header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://example.com/"]})", header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org.example.com/"]})",
       header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["kotlinlang.org/docs"]})", header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org\u0000.evil/"]})",
       header},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/", "ftp://x/"]})",
       header},
      // versions and bounds
      {doc(R"(, "agp": {"8": {"minGradle": "8.0", "minJdk": 17}})"), bounds},
      {doc(R"(, "agp": {"8.0.1": {"minGradle": "8.0", "minJdk": 17}})"), bounds},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 7}})"), bounds},
      {doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 101}})"), bounds},
      {doc(R"(, "agp": {"8.0": {"minGradle": "9.0.0-rc01", "minJdk": 17}})"), bounds},
      {doc(R"(, "sdk": {"0": "8.1.1"})"), bounds},
      {doc(R"(, "sdk": {"38": "v9.0"})"), bounds},
      {doc(R"(, "jdk": {"7": "7.3"})"), bounds},
      {doc(R"(, "jdk": {"101": "9.9"})"), bounds},
      {doc(R"(, "kotlin": [)" + kotlin_rule("2.5.10", "2.5.0") + "]"), bounds},
      {doc(R"(, "kotlin": [)" + kotlin_rule("2.5.0", "2.5.10", "7.0") + "]"), bounds},
      {doc(R"(, "kotlin": [)" + kotlin_rule("2.5.0", "2.5.10.1") + "]"), bounds},
      // overlaps within one document
      {doc(R"(, "kotlin": [)" + kotlin_rule("2.5.0", "2.5.10") + "," + kotlin_rule("2.5.10", "2.5.20") + "]"),
       overlap},
      // accepted
      {doc(), "ok"},
      {doc(agp), "ok"},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://DOCS.Gradle.org:8443/x?y#z"]})",
       "ok"},
      {R"([1, "2026-10-01", ["https://developer.android.com/"]])", "ok"},
      {R"([1, "2026-10-01", ["https://developer.android.com/"], {"8.0": ["8.0", 17]}, {"34": "8.1.1"}])",
       "ok"},
      {doc(R"(, "kotlin": [)" + kotlin_rule("2.5.0", "2.5.10") + "," + kotlin_rule("2.5.11", "2.5.20") + "]"),
       "ok"},
      {" \n" + doc(R"(, "sdk": {}, "jdk": {}, "kotlin": [])") + " \n", "ok"},
  };
  for (const auto& c : cases) {
    // A reading error goes on to say what is wrong and where (below).
    std::string detail = detail_of(c.text);
    // Only a detail that starts with the invalid prefix plus ": " and names a line is collapsed to
    // the bare prefix; the other classes are compared whole.
    if (c.detail == invalid && detail.starts_with(invalid + ": ") &&
        detail.find(" at line ") != std::string::npos)
      detail = invalid;
    EXPECT_EQ(detail, c.detail) << c.text;
  }
}

// A document that does not read names the field, what is wrong with it, and the line and column.
TEST(RuleDocument, ReadingErrorsNameTheFieldAndWhere) {
  const std::string header =
      R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"])";
  // Positions are a line and a column. Nested fields are named by path, and an unknown key of 300
  // characters is cut to 185 with an ellipsis in the message.
  const std::pair<std::string, std::string> cases[] = {
      {header + R"(, "agp": []})", "`agp`: invalid type: sequence, expected a map at line 1 column 97"},
      {header + R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": "17"}}})",
       "`agp[\"8.0\"].minJdk`: invalid type: string \"17\", expected an unsigned integer at line 1 column "
       "136"},
      {header + R"(, "agp": {"8.0": {"minGradle": "8.0"}}})",
       "`agp[\"8.0\"]`: missing field `minJdk` at line 1 column 124"},
      {header + R"(, "sdk": {"x": "8.1"}})", "`sdk[\"x\"]`: invalid numeric key at line 1 column 98"},
      {header + R"(, "kotlin": [{}]})", "`kotlin[0]`: missing field `from` at line 1 column 102"},
      {R"({"schemaVersion": "1", "verifiedAt": "2026-10-01", "sources": []})",
       "`schemaVersion`: invalid type: string \"1\", expected an unsigned integer at line 1 column 19"},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": [1]})",
       "`sources[0]`: invalid type: integer `1`, expected a string at line 1 column 62"},
      {header + R"(, "note": 1})", "unknown field `note` at line 1 column 90"},
      {"{\n  \"schemaVersion\": 1,\n}", "trailing comma at line 3 column 1"},
      {header + "}, ", "trailing characters at line 1 column 89"},
      {header + R"(, ")" + std::string(300, 'k') + R"(": 1})",
       "unknown field `" + std::string(185, 'k') + "\u2026 at line 1 column 90"},
  };
  for (const auto& [text, where] : cases)
    EXPECT_EQ(detail_of(text), "invalid rule document: " + where) << text;
}

// Inside one table a repeated key keeps the later entry, while a field repeated inside one rule
// object is refused, as the duplicate minGradle case above shows.
TEST(RuleDocument, RepeatedTableKeysKeepTheLaterEntry) {
  auto rules = validate_rule_document(
      doc(R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 17}, "8.0": {"minGradle": "8.1", "minJdk": 21}},)"
          R"( "sdk": {"40": "9.0", "40": "9.1"})"),
      kToday);
  ASSERT_TRUE(rules.has_value());
  EXPECT_EQ(rules->agp.at("8.0"), (AgpRule{"8.1", 21}));
  EXPECT_EQ(rules->sdk.at(40), "9.1");
}

class RuleExtension : public ::testing::Test {
 protected:
  // Writes `text` to rules.json in the test's temporary tree and loads it as an extension for
  // kToday.
  std::expected<CompatibilityRules, core::CoreError> load(std::string_view text) {
    return load_compatibility_rules(tree_.file("rules.json", text), kToday);
  }
  std::string detail(std::string_view text) {
    auto r = load(text);
    if (r) return "ok";
    // The refusal names the file it refuses.
    EXPECT_EQ(r.error().subject(), "compatibility rules " + (tree_ / "rules.json").string());
    return r.error().detail();
  }
  test::TempTree tree_;
};

// A header-only file adds nothing to the tables but sets the extended flag and appends a second,
// user-supplied provenance with its own sources.
TEST_F(RuleExtension, HeaderOnlyExtendsNothingButIsRecorded) {
  auto rules = load(doc());
  ASSERT_TRUE(rules.has_value()) << rules.error().display();
  EXPECT_TRUE(rules->extended);
  ASSERT_EQ(rules->provenances.size(), 2u);
  EXPECT_FALSE(rules->provenances[0].user_supplied);
  EXPECT_TRUE(rules->provenances[1].user_supplied);
  EXPECT_EQ(rules->provenances[1].sources, std::vector<std::string>{"https://developer.android.com/x"});
  EXPECT_EQ(rules->agp.size(), 19u);
  EXPECT_EQ(rules->kotlin.size(), 12u);
  // The built-in document's header stays the record's header.
  EXPECT_EQ(rules->sources.size(), 4u);
}

TEST_F(RuleExtension, MergeNeverReplacesABuiltInCondition) {
  const std::string replace(kCannotReplaceBuiltIn), kotlin(kKotlinCannotReplaceBuiltIn);
  struct Case {
    std::string rest;
    std::string detail;
  };
  // An entry equal to the built-in one is accepted. A minGradle spelled "8.0.0" where the built-in
  // rule has "8.0" counts as a replacement. A Kotlin rule with the same range but another
  // maxGradle, or one whose range partly overlaps a built-in range, is refused.
  const std::vector<Case> cases = {
      {R"(, "agp": {"8.0": {"minGradle": "8.0.0", "minJdk": 17}})", replace},
      {R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 21}})", replace},
      {R"(, "agp": {"8.0": {"minGradle": "8.0", "minJdk": 17}})", "ok"},
      {R"(, "sdk": {"34": "8.1.1"})", "ok"},
      {R"(, "sdk": {"34": "8.2.0"})", replace},
      {R"(, "jdk": {"21": "8.5.0"})", replace},
      {R"(, "kotlin": [)" + kotlin_rule("2.3.10", "2.3.10") + "]", "ok"},
      {R"(, "kotlin": [)" + kotlin_rule("2.3.10", "2.3.10", "9.1.0") + "]", kotlin},
      {R"(, "kotlin": [)" + kotlin_rule("2.3.5", "2.3.15") + "]", kotlin},
      // One refused entry refuses the whole extension, whatever else it adds.
      {R"(, "sdk": {"38": "9.2.0"}, "jdk": {"28": "9.9.0"}, "agp": {"8.0": {"minGradle": "8.1", "minJdk": 17}})",
       replace},
  };
  for (const auto& c : cases) EXPECT_EQ(detail(doc(c.rest)), c.detail) << c.rest;
}

TEST_F(RuleExtension, NewEntriesAreAddedInTableOrder) {
  // The 8.0 AGP rule, given in array form, and the SDK 34 entry repeat built-in entries unchanged.
  // Only 9.5, SDK 38, JDK 28 and Kotlin 2.5.0 are new, so the AGP table grows from 19 to 20 and
  // the SDK table from 4 to 5.
  auto rules = load(doc(R"(, "agp": {"9.5": {"minGradle": "9.7.0", "minJdk": 21}, "8.0": ["8.0", 17]},)"
                        R"( "sdk": {"38": "9.2.0", "34": "8.1.1"}, "jdk": {"28": "9.9.0"}, "kotlin": [)" +
                        kotlin_rule("2.5.0", "2.5.10") + "," + kotlin_rule("2.3.10", "2.3.10") + "]"));
  ASSERT_TRUE(rules.has_value()) << rules.error().display();
  EXPECT_EQ(rules->agp.size(), 20u);
  EXPECT_EQ(rules->agp.at("9.5"), (AgpRule{"9.7.0", 21}));
  EXPECT_EQ(rules->sdk.size(), 5u);
  EXPECT_EQ(rules->sdk.rbegin()->first, 38u);
  EXPECT_EQ(rules->jdk.at(28), "9.9.0");
  ASSERT_EQ(rules->kotlin.size(), 13u);  // the identical 2.3.10 rule is dropped
  // The new Kotlin rule goes after the built-in ones even though it came first in the file.
  EXPECT_EQ(rules->kotlin.back().from, "2.5.0");
}

TEST_F(RuleExtension, NumericMergeLeavesTheTableUnchangedOnRefusal) {
  NumericRuleTable current{{34, "8.1.1"}};
  // The new level 33 is not added either: a single refused entry leaves `current` exactly as it
  // was.
  auto refused = merge_numeric_rule_table(current, {{33, "8.0"}, {34, "8.1.2"}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().detail(), kCannotReplaceBuiltIn);
  EXPECT_EQ(current, (NumericRuleTable{{34, "8.1.1"}}));
}

TEST_F(RuleExtension, SizeLimitIsCheckedBeforeReading) {
  std::string exact = doc();
  // Padding a valid document with spaces to exactly kRuleFileMaxBytes still loads; a single
  // further byte is refused on size.
  exact.resize(kRuleFileMaxBytes, ' ');
  EXPECT_EQ(detail(exact), "ok");
  exact.push_back(' ');
  EXPECT_EQ(detail(exact), kRuleFileTooLarge);
}

TEST_F(RuleExtension, UnreadableFileIsNamedWithTheSystemsReason) {
  // A missing file is reported with its path and the operating system's message and error code.
  auto missing = load_compatibility_rules(tree_ / "absent.json", kToday);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "failed to read compatibility rules " +
                                           (tree_ / "absent.json").string() +
                                           ": No such file or directory (os error 2)");
  // For a directory, only the prefix is checked, since the system's reason follows it.
  auto directory = load_compatibility_rules(tree_.dir("rules.d"), kToday);
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().display().starts_with("failed to read compatibility rules " +
                                                      (tree_ / "rules.d").string() + ": "))
      << directory.error().display();
}

TEST_F(RuleExtension, SymlinkIsFollowed) {
  tree_.file("real.json", doc());
  // Loading through a symlink reads the target, so the rules come back extended.
  auto rules = load_compatibility_rules(tree_.symlink("real.json", "link.json"), kToday);
  ASSERT_TRUE(rules.has_value());
  EXPECT_TRUE(rules->extended);
}

}  // namespace
}  // namespace quillrake::compat
