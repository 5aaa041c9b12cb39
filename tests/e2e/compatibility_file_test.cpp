// --compatibility-file: the rules are read before anything else of the run, and a bad file ends it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// A rules document the first test expects to be accepted: schema number, verification date and
// source list, which the refused cases show are checked, plus one `agp` entry and one `sdk` entry.
constexpr const char* kValidRules = R"({
  "schemaVersion": 1,
  "verifiedAt": "2026-10-01",
  "sources": ["https://developer.android.com/build/releases/about-agp"],
  "agp": {"9.5": {"minGradle": "9.7.0", "minJdk": 17}},
  "sdk": {"38": "9.2.0"}
})";

// A project the run can finish without asking any registry.
struct Project : e2e::Project {
  Project() : e2e::Project(e2e::Files{{"Cargo.toml", "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n"}}) {}
};

// Builds the exact stderr a refused rules file must produce. `file` is the full path, so a
// relative argument is expected back resolved against the working directory.
std::string rules_error(const std::filesystem::path& file, const std::string& detail) {
  return "Error: compatibility rules " + file.string() + ": " + detail + "\n";
}

}  // namespace

TEST(CompatibilityFile, ValidExtensionIsAccepted) {
  Project p;
  p.dir.write("config/rules.json", kValidRules);
  // The same file is given once relative to the working directory and once as an absolute path;
  // both must end with exit 0.
  for (const std::string& path :
       {std::string("config/rules.json"), (p.dir.path() / "config/rules.json").string()}) {
    auto r = e2e::run_quillrake({"--compatibility-file", path}, {.cwd = p.dir.path()});
    EXPECT_TRUE(r.exited(0)) << r.describe();
    // An accepted rules file adds nothing to stderr, not even a warning.
    EXPECT_EQ(r.err, "") << path;
  }
}

TEST(CompatibilityFile, InvalidExtensionEndsTheRun) {
  struct Case {
    std::string text;
    std::string detail;
  };
  const Case cases[] = {
      // What does not read is named, with where.
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"], "x": 1})",
       "invalid rule document: unknown field `x` at line 1 column 90"},
      {"{\"schemaVersion\": 1, \"verifiedAt\": \"2026-10-01\", \"sources\": [\"https://kotlinlang.org/\"],\n"
       " \"agp\": []}",
       "invalid rule document: `agp`: invalid type: sequence, expected a map at line 2 column 9"},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://example.com/"]})",
       "schema 1, verification date and official source URLs required"},
      {R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"],)"
       R"( "sdk": {"34": "8.2.0"}})",
       "extension cannot replace built-in conditions"},
      {std::string(
           R"({"schemaVersion": 1, "verifiedAt": "2026-10-01", "sources": ["https://kotlinlang.org/"]})") +
           std::string("\0garbage", 8),
       "invalid rule document: trailing characters at line 1 column 89"},
      {std::string(1024 * 1024 + 1, ' '), "file exceeds size limit"},
  };
  for (const auto& c : cases) {
    // No manifest at all: the rules are read, and refused, before discovery.
    e2e::TempDir dir;
    // write takes the whole std::string, so two cases reach the file unchanged: the embedded NUL
    // of the trailing-characters case, built with an explicit length of 8, and the 1,048,577
    // blanks, one byte past 1 MiB.
    dir.write("rules.json", c.text);
    auto r = e2e::run_quillrake({"--compatibility-file", "rules.json"}, {.cwd = dir.path()});
    // A refused file ends the run with exit code 1, a single error line naming the path and the
    // exact detail, and empty stdout.
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.err, rules_error(dir.path() / "rules.json", c.detail));
    EXPECT_EQ(r.out, "");
  }
}

TEST(CompatibilityFile, MissingFileIsNamedWithTheSystemsReason) {
  Project p;
  auto r = e2e::run_quillrake({"--compatibility-file", "absent.json"}, {.cwd = p.dir.path()});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  // The relative name comes back as an absolute path, followed by the operating system's own
  // reason and error number.
  EXPECT_EQ(r.err, "Error: failed to read compatibility rules " + (p.dir.path() / "absent.json").string() +
                       ": No such file or directory (os error 2)\n");
}
