/*
 * Checks the single-file entry points of the Gradle project-file layer, each test on a fresh
 * ProjectFileScan so no state carries between them. record_tool_pin records one declaration and
 * picks its reason from the version text, its section and whether a byte span was given.
 * quoted_literal_equals returns the inner byte range of a quoted literal only when it holds
 * exactly the expected text. scan_project_file gives an empty scan for kinds it has no scanner
 * for, and scan_declarations filters a scan down to its eligible declarations, keeping their
 * order.
 */
#include <gtest/gtest.h>

#include "gradle/project_file.hpp"

namespace qr = quillrake;
using qr::core::DependencySection;
using qr::gradle::ByteRange;
using qr::gradle::ProjectFileScan;

namespace {

// Each row is a version text, whether a span is passed, the expected reason and a section. Without
// a span, even a pinned text such as "1.9.24" turns dynamic. Channel names keep the channel reason
// with or without a span, as "nightly" shows. Case matters: "Stable" is dynamic, not a channel.
// Leading zeros such as "2025.09.01" count as pinned only in the Maven and Plugins sections, and
// dynamic in Toolchain or AndroidSdk.
TEST(RecordToolPin, DecidesTheReasonFromVersionAndSpan) {
  using enum DependencySection;
  struct Case {
    const char* version;
    bool with_span;
    std::optional<std::string_view> reason;
    // Defaults to Toolchain, so the first rows need only three fields.
    DependencySection section = Toolchain;
  };
  const Case cases[] = {
      {"20", true, std::nullopt},
      {"v20.1.0", true, std::nullopt},
      {"1.9.24", true, std::nullopt},
      {"20.x", true, qr::gradle::kReasonDynamic},
      {"1.9.24", false, qr::gradle::kReasonDynamic},
      {"lts/iron", true, qr::gradle::kReasonChannel},
      {"lts/*", true, qr::gradle::kReasonChannel},
      {"--lts", true, qr::gradle::kReasonChannel},
      {"stable", true, qr::gradle::kReasonChannel},
      {"nightly", false, qr::gradle::kReasonChannel},
      {"nightly-2024-01-01", true, qr::gradle::kReasonDynamic},
      {"Stable", true, qr::gradle::kReasonDynamic},
      // Calendar versions with fixed-width numbers, as Maven repositories list them.
      {"2025.09.01", true, std::nullopt, Maven},
      {"2025.09.01", true, std::nullopt, Plugins},
      {"1.02.0-rc01", true, std::nullopt, Maven},
      {"2025.09.01", false, qr::gradle::kReasonDynamic, Maven},
      {"2025.09.+", true, qr::gradle::kReasonDynamic, Maven},
      // Maven versions as Maven reads them, a leading "v" being a spelling.
      {"v2025.09.01", true, std::nullopt, Maven},
      {"6.4.4.Final", true, std::nullopt, Maven},
      {"1.2.3.4", true, std::nullopt, Plugins},
      {"v0.26.0", true, std::nullopt, Maven},
      {"1.0@aar", true, qr::gradle::kReasonDynamic, Maven},
      {"latest.release", true, qr::gradle::kReasonDynamic, Maven},
      {"[1.0,2.0)", true, qr::gradle::kReasonDynamic, Maven},
      {"6.4.4.Final", true, qr::gradle::kReasonDynamic},
      // Elsewhere leading zeros stay unread.
      {"2025.09.01", true, qr::gradle::kReasonDynamic},
      {"034", true, qr::gradle::kReasonDynamic, AndroidSdk},
  };
  for (const auto& c : cases) {
    ProjectFileScan scan;
    std::optional<ByteRange> span;
    // The span covers the whole version text from offset 0, for example {0, 6} for "1.9.24".
    if (c.with_span) span = ByteRange{0, std::string_view(c.version).size()};
    qr::gradle::record_tool_pin(scan, "node", c.version, span, c.section);
    ASSERT_EQ(scan.declarations.size(), 1u);
    const auto& d = scan.declarations[0];
    // The expected string_view reason is turned into an owned string so it compares with the
    // declaration's optional string. The version and the section as a number are streamed to name
    // a failing row.
    EXPECT_EQ(d.reason, c.reason ? std::optional<std::string>(std::string(*c.reason)) : std::nullopt)
        << c.version << " " << static_cast<int>(c.section);
    // Every row stays eligible whatever its reason, so a reason alone does not exclude a
    // declaration.
    EXPECT_TRUE(d.eligible);
    EXPECT_EQ(d.declaration.current, c.version);
  }
}

// The span {5, 19} covers the 14 bytes of "temurin-21.0.1". Dropping the 8-byte "temurin-" prefix
// moves the start to 13 and keeps the end at 19. The remaining "21.0.1" then counts as pinned.
TEST(RecordToolPin, TemurinPrefixOfAJdkIsDroppedFromTextAndSpan) {
  ProjectFileScan scan;
  qr::gradle::record_tool_pin(scan, "jdk", "temurin-21.0.1", ByteRange{5, 19}, DependencySection::Toolchain);
  const auto& d = scan.declarations.at(0);
  EXPECT_EQ(d.declaration.current, "21.0.1");
  EXPECT_EQ(d.span, (ByteRange{13, 19}));
  EXPECT_EQ(d.reason, std::nullopt);
}

TEST(QuotedLiteralEquals, FindsTheInnerRangeOnlyForAnUnescapedLiteral) {
  std::string_view text = R"(a = "1.0" b = '''2.0''' c = "1\u002e0" d = ")";
  // The range {4, 9} is "1.0" with its two quotes. The inner range drops one quote byte on each
  // side, giving {5, 8}.
  EXPECT_EQ(qr::gradle::quoted_literal_equals(text, {4, 9}, "1.0"), (ByteRange{5, 8}));
  // Triple single quotes are stripped three bytes a side, so {14, 23} becomes {17, 20}.
  EXPECT_EQ(qr::gradle::quoted_literal_equals(text, {14, 23}, "2.0"), (ByteRange{17, 20}));
  // A literal holding an escape sequence gives no range, even though "1.0" is the expected text.
  EXPECT_EQ(qr::gradle::quoted_literal_equals(text, {28, 38}, "1.0"), std::nullopt);
  // The lone quote at byte 43, the last of the 44-byte text, is no complete literal, so even an
  // empty expected text finds nothing.
  EXPECT_EQ(qr::gradle::quoted_literal_equals(text, {43, 44}, ""), std::nullopt);
  // A reversed range and a range past the end of the text both give no range.
  EXPECT_EQ(qr::gradle::quoted_literal_equals(text, {9, 4}, "1.0"), std::nullopt);
  EXPECT_EQ(qr::gradle::quoted_literal_equals(text, {4, 900}, "1.0"), std::nullopt);
}

// Through scan_project_file these kinds give a successful, empty scan that still holds the whole
// content. The model tests, in contrast, get a packageManager pin from package.json through
// scan_gradle_project.
TEST(ScanProjectFile, KindsWithoutAScannerGiveAnEmptyScan) {
  auto cargo = qr::gradle::scan_project_file("[dependencies]\nserde = \"1\"\n", "Cargo.toml");
  ASSERT_TRUE(cargo.has_value());
  EXPECT_TRUE(cargo->declarations.empty());
  EXPECT_EQ(cargo->content, "[dependencies]\nserde = \"1\"\n");
  auto pkg = qr::gradle::scan_project_file(R"({"name": "x"})", "package.json");
  ASSERT_TRUE(pkg.has_value());
  EXPECT_TRUE(pkg->declarations.empty());
}

// The second of three declarations is marked ineligible by hand. The result keeps a and c in
// recording order, and c, recorded without a span, keeps its Plugins section. Once all are
// ineligible, the result is empty.
TEST(ToManifestDeclarations, KeepsOnlyEligibleDeclarationsInOrder) {
  ProjectFileScan scan;
  qr::gradle::record_tool_pin(scan, "a", "1.0.0", ByteRange{0, 5}, DependencySection::Maven);
  qr::gradle::record_tool_pin(scan, "b", "2.0.0", ByteRange{0, 5}, DependencySection::Maven);
  qr::gradle::record_tool_pin(scan, "c", "x", std::nullopt, DependencySection::Plugins);
  scan.declarations[1].eligible = false;
  auto out = qr::gradle::scan_declarations(scan);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "a");
  EXPECT_EQ(out[1].name, "c");
  EXPECT_EQ(out[1].section, DependencySection::Plugins);
  for (auto& d : scan.declarations) d.eligible = false;
  EXPECT_TRUE(qr::gradle::scan_declarations(scan).empty());
}

}  // namespace
