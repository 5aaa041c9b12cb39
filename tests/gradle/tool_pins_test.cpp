/*
 * Checks how tool pin files and the packageManager field of package.json become toolchain
 * declarations. Most tests run a text through scan_text and compare seen() of the result with a
 * list of Seen values. Each Seen holds the tool, the version text, a second text that is none
 * where the pin is not rewritten in place, and a reason. Other tests cover the integrity suffix
 * and its range, TOML pin files that fail as manifest parse errors, broken package.json that
 * yields no pin, and pins too long to update.
 */
#include <gtest/gtest.h>

#include "gradle/tool_pins.hpp"
#include "scan_support.hpp"

namespace qr = quillrake;
using qr::test::kChannel;
using qr::test::kDynamic;
using qr::test::none;
using qr::test::scan_text;
using qr::test::Seen;
using qr::test::seen;

namespace {

// The dated-channel reason is copied into a std::string so it can fill a Seen's reason slot, as
// kChannel and kDynamic do.
const std::string kDated(qr::gradle::kReasonDatedChannel);

// One input file, named as the scanner sees it, with the declarations expected from it in order;
// an empty list means the file gives no pin.
struct PinCase {
  const char* file;
  std::string text;
  std::vector<Seen> expected;
};

TEST(ToolPins, EachPinFileFormat) {
  // Worth noting: in .nvmrc, comment and blank lines are skipped and spaces trimmed, while two
  // words or an empty file give nothing. TOML text in a plain rust-toolchain file is read as a
  // one-line pin ("[toolchain]") and marked dynamic. In .tool-versions, python is dropped, a
  // trailing comment is cut, java's temurin- prefix is stripped and the tool is named jdk. A mise
  // array or a non-string channel gives a fixed message with no editable text, and an escaped
  // string gives the decoded version, also with no editable text. Only a zero-padded dated name on
  // a rust pin gets kDated.
  const PinCase cases[] = {
      {".nvmrc", "20.11.1\n", {{"node", "20.11.1", "20.11.1", none}}},
      {".nvmrc", "# pinned for CI\n\n  lts/iron  \n", {{"node", "lts/iron", "lts/iron", kChannel}}},
      {".nvmrc", "v20\n", {{"node", "v20", "v20", none}}},
      {".nvmrc", "20 22\n", {}},
      {".nvmrc", "", {}},
      {".node-version", "20.x\n", {{"node", "20.x", "20.x", kDynamic}}},
      {"rust-toolchain", "1.77.2\n", {{"rust", "1.77.2", "1.77.2", none}}},
      {"rust-toolchain",
       "[toolchain]\nchannel = \"1.77\"\n",
       {{"rust", "[toolchain]", "[toolchain]", kDynamic}}},
      {".tool-versions",
       "nodejs 20.11.1 # LTS\npython 3.12.1\njava temurin-21.0.1\npnpm 8.15.0 9.0.0\nrust stable\n",
       {{"node", "20.11.1", "20.11.1", none},
        {"jdk", "21.0.1", "21.0.1", none},
        {"pnpm", "8.15.0 9.0.0", "8.15.0 9.0.0", kDynamic},
        {"rust", "stable", "stable", kChannel}}},
      {"mise.toml",
       "[tools]\nnode = \"20.11.1\"\npython = \"3.12\"\nbun = [\"1.0.0\", \"1.1.0\"]\nyarn = 'lts'\n"
       "npm = \"10\\u002e0.0\"\n",
       {{"node", "20.11.1", "20.11.1", none},
        {"bun", "multiple versions or complex tool configuration", none, kDynamic},
        {"yarn", "lts", "lts", kChannel},
        {"npm", "10.0.0", none, kDynamic}}},
      {".mise.toml", "tools = { java = \"temurin-17.0.9\" }\n", {{"jdk", "17.0.9", "17.0.9", none}}},
      {"mise.toml", "[env]\nX = \"1\"\n", {}},
      {"rust-toolchain.toml",
       "[toolchain]\nchannel = \"stable\"\ncomponents = [\"clippy\"]\n",
       {{"rust", "stable", "stable", kChannel}}},
      {"rust-toolchain.toml", "[toolchain]\nchannel = \"1.77.2\"\n", {{"rust", "1.77.2", "1.77.2", none}}},
      {"rust-toolchain.toml", "[toolchain]\ncomponents = [\"clippy\"]\n", {}},
      // A dated channel is the build of one day: there is no version to check.
      {"rust-toolchain",
       "nightly-2026-05-04\n",
       {{"rust", "nightly-2026-05-04", "nightly-2026-05-04", kDated}}},
      {"rust-toolchain.toml",
       "[toolchain]\nchannel = \"beta-2026-05-04-x86_64-unknown-linux-gnu\"\n",
       {{"rust", "beta-2026-05-04-x86_64-unknown-linux-gnu", "beta-2026-05-04-x86_64-unknown-linux-gnu",
         kDated}}},
      {".tool-versions",
       "rust stable-2026-05-04\n",
       {{"rust", "stable-2026-05-04", "stable-2026-05-04", kDated}}},
      {"rust-toolchain", "nightly-2026-5-4\n", {{"rust", "nightly-2026-5-4", "nightly-2026-5-4", kDynamic}}},
      {"rust-toolchain",
       "nightly-2026-05-04x\n",
       {{"rust", "nightly-2026-05-04x", "nightly-2026-05-04x", kDynamic}}},
      {".nvmrc", "nightly-2026-05-04\n", {{"node", "nightly-2026-05-04", "nightly-2026-05-04", kDynamic}}},
      {"rust-toolchain.toml",
       "[toolchain]\nchannel = 1\n",
       {{"rust", "multiple versions or complex tool configuration", none, kDynamic}}},
  };
  for (const auto& c : cases) {
    auto scan = scan_text(c.file, c.text);
    // The file and text are streamed so a failing row of the table can be found.
    EXPECT_EQ(seen(scan), c.expected) << c.file << ": " << c.text;
    // Every declaration, whatever file it came from, must land in the Toolchain section.
    for (const auto& d : scan.declarations)
      EXPECT_EQ(d.declaration.section, qr::core::DependencySection::Toolchain);
  }
}

TEST(ToolPins, PackageManagerField) {
  // A hash suffix after '+' is cut from the version. bun with a suffix gets its own reason, and a
  // suffix without an algorithm and a dot gets kReasonIntegrityFormat. deno is reported as dynamic
  // with no editable text. A value with no '@', or one that is not a string, gives nothing. An
  // escaped '@' or key, or two identical members, gives the version with no editable text. Members
  // of nested objects are ignored, even when a string in the object holds a brace, and of two
  // differing members the last one is taken.
  const PinCase cases[] = {
      {"package.json",
       R"({"name": "x", "packageManager": "pnpm@9.1.0"})",
       {{"pnpm", "9.1.0", "9.1.0", none}}},
      {"package.json", R"({"packageManager": "yarn@4.1.0+sha512.abc"})", {{"yarn", "4.1.0", "4.1.0", none}}},
      {"package.json",
       R"({"packageManager": "bun@1.1.0+sha256.abc"})",
       {{"bun", "1.1.0", "1.1.0", std::string(qr::gradle::kReasonBunIntegrity)}}},
      {"package.json",
       R"({"packageManager": "pnpm@9.1.0+abc"})",
       {{"pnpm", "9.1.0", "9.1.0", std::string(qr::gradle::kReasonIntegrityFormat)}}},
      {"package.json", R"({"packageManager": "deno@1.0.0"})", {{"deno", "1.0.0", none, kDynamic}}},
      {"package.json", R"({"packageManager": "pnpm"})", {}},
      {"package.json", R"({"packageManager": 7})", {}},
      {"package.json",
       R"({"packageManager": "pnpm\u00409.1.0"})",
       {{"pnpm", "9.1.0", none, std::string(qr::gradle::kReasonEscapedPackageManager)}}},
      {"package.json",
       R"({"packageManager": "pnpm@9.1.0", "packageManager": "pnpm@9.1.0"})",
       {{"pnpm", "9.1.0", none, std::string(qr::gradle::kReasonEscapedPackageManager)}}},
      // The same key inside a nested object never counts.
      {"package.json",
       R"({"x": {"packageManager": "pnpm@9.1.0"}, "packageManager": "pnpm@9.1.0"})",
       {{"pnpm", "9.1.0", "9.1.0", none}}},
      {"package.json", R"({"x": {"packageManager": "pnpm@9.1.0"}})", {}},
      {"package.json", R"({"x": "{", "packageManager": "pnpm@9.1.0"})", {{"pnpm", "9.1.0", "9.1.0", none}}},
      // The last member is the value; only a member written as it reads can be edited.
      {"package.json",
       R"({"packageManager": "pnpm@8.0.0", "packageManager": "pnpm@9.1.0"})",
       {{"pnpm", "9.1.0", "9.1.0", none}}},
      {"package.json",
       R"({"package\u004danager": "pnpm@9.1.0"})",
       {{"pnpm", "9.1.0", none, std::string(qr::gradle::kReasonEscapedPackageManager)}}},
      // Ranges count from the start of the file, byte order mark included.
      {"package.json",
       "\xEF\xBB\xBF{\"packageManager\": \"pnpm@9.1.0\"}",
       {{"pnpm", "9.1.0", "9.1.0", none}}},
  };
  for (const auto& c : cases) {
    auto scan = scan_text(c.file, c.text);
    EXPECT_EQ(seen(scan), c.expected) << c.text;
  }
}

TEST(ToolPins, IntegritySuffixIsRecordedWithItsAlgorithmAndRange) {
  // The digest is longer than the version, so a span that measured from the wrong place would cut
  // or overrun it.
  auto scan = scan_text("package.json", R"({"packageManager": "pnpm@8.15.0+sha512.deadbeef"})");
  ASSERT_EQ(scan.declarations.size(), 1u);
  // The integrity record belongs to the declaration and is optional; it is present only when the
  // value has a suffix.
  const auto& integrity = scan.declarations[0].integrity;
  ASSERT_TRUE(integrity.has_value());
  EXPECT_EQ(integrity->algorithm, "sha512");
  // The span covers the algorithm, the dot and the digest after '+', not the version before it.
  EXPECT_EQ(qr::test::range_text(scan, integrity->span), "sha512.deadbeef");
}

// A pin file that does not parse is a manifest that does not parse, not a failed lookup.
TEST(ToolPins, UnparsableFilesFailAsManifestsThatDoNotParse) {
  struct Case {
    const char* file;
    const char* text;
  };
  // One malformed text for each TOML pin file name, so each of the three parsers must turn its
  // failure into the same error kind.
  const Case cases[] = {
      {"mise.toml", "[tools\n"},
      {".mise.toml", "tools = {"},
      {"rust-toolchain.toml", "channel = = 1"},
  };
  for (const auto& c : cases) {
    // scan_project_file is called directly, not through scan_text, so that the failing expected
    // value can be inspected.
    auto r = qr::gradle::scan_project_file(c.text, c.file);
    ASSERT_FALSE(r.has_value()) << c.file;
    EXPECT_EQ(r.error().kind(), qr::core::CoreError::Kind::ManifestParse);
    // The display names the file as it was passed; the parser's own explanation goes in detail,
    // which must not be empty.
    EXPECT_EQ(r.error().display(), std::string("failed to parse manifest at ") + c.file);
    EXPECT_FALSE(r.error().detail().empty());
  }
}

TEST(ToolPins, BrokenPackageJsonHoldsNoPinAndLeavesTheErrorToItsReader) {
  using namespace std::string_view_literals;
  for (std::string_view text :
       {"{\"packageManager\": "sv, "{\"packageManager\": \"pnpm@9.1.0\"}\0garbage"sv}) {
    auto r = qr::gradle::scan_project_file(std::string(text), "package.json");
    // Both texts scan successfully with no declarations, so a broken package.json is not reported
    // as an error here.
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_TRUE(r->declarations.empty()) << text.size();
  }
}

// A pin file with megabytes on its one line: its text is kept by its start, and never updated.
TEST(ToolPins, APinLongerThanAnyVersionIsKeptWholeButNeverUpdated) {
  // That is 1 << 20 = 1,048,576 ones after the 'v', far longer than any version text.
  const std::string huge = "v" + std::string(1 << 20, '1');
  for (const char* file : {".nvmrc", ".tool-versions", "mise.toml"}) {
    std::string text = huge + "\n";
    // The same huge pin is written in the form each file expects.
    if (std::string_view(file) == ".tool-versions") text = "nodejs " + huge + "\n";
    if (std::string_view(file) == "mise.toml") text = "[tools]\nnode = \"" + huge + "\"\n";
    // The whole text is kept as the version, but it has no editable text and is marked dynamic, so
    // it is never rewritten.
    EXPECT_EQ(seen(scan_text(file, text)), (std::vector<Seen>{{"node", huge, none, kDynamic}})) << file;
  }
  // A text of 200 characters is still a version text like any other.
  const std::string longest = "1.0.0-" + std::string(194, 'a');
  EXPECT_EQ(seen(scan_text(".nvmrc", longest + "\n")), (std::vector<Seen>{{"node", longest, longest, none}}));
}

}  // namespace
