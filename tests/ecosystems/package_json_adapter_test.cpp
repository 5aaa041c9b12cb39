/*
 * Tests PackageJsonAdapter in both directions. Reading turns the four dependency sections into
 * DependencyDeclaration rows in a fixed order. It keeps only specifiers a registry could answer,
 * reports values of the wrong type as unsupported, and fails unparseable text with ManifestParse.
 * Writing applies VersionPatch edits that change only the bytes of the version text. It drops
 * patches whose entry is absent or changed, and re-reads the result so that a patch producing
 * invalid or restructured JSON fails with PatchFailed. The helpers flatten declarations to strings
 * so a whole result compares in one EXPECT_EQ.
 */
#include "ecosystems/npm/package_json_adapter.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecosystems/adapter.hpp"

namespace npm = quillrake::npm;
namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
using qc::DependencySection;
using qe::DependencyDeclaration;
using qe::VersionPatch;
using S = qc::DependencySection;

namespace {

// A package.json as npm init and a few years of tooling leave it: nested configuration objects
// (one with its own "dependencies" key, before the real section), every specifier form, and
// non-string values.
const std::string kRealistic = R"({
  "name": "@acme/web",
  "version": "2.4.0",
  "private": true,
  "packageManager": "pnpm@9.1.0",
  "workspaces": ["packages/*"],
  "scripts": {
    "build": "tsc -p . && vite build",
    "test": "vitest run"
  },
  "renovate": {
    "dependencies": { "react": "^0.1.0" }
  },
  "dependencies": {
    "react": "^18.2.0",
    "react-dom": "^18.2.0",
    "@types/node": "~20.11.5",
    "lodash": ">=4.17.0 <5",
    "left-pad": "1.3.0",
    "shared": "workspace:^",
    "alias": "npm:string-width@^4",
    "local": "file:../local",
    "gh": "github:user/repo",
    "git-dep": "git+https://github.com/user/repo.git#v1",
    "tarball": "https://example.com/x.tgz",
    "tag": "next",
    "any": "*",
    "newest": "latest",
    "range": "1.2.3 - 2.3.4",
    "either": "^1.0.0 || ^2.0.0",
    "number": 1,
    "object": { "version": "1.0.0" }
  },
  "devDependencies": {
    "typescript": "~5.3.3",
    "vite": "5.0.x",
    "eslint": " ^8.56.0 "
  },
  "peerDependencies": {
    "react": ">=17"
  },
  "optionalDependencies": {
    "fsevents": "^2.3.3"
  },
  "engines": { "node": ">=18" }
}
)";

// Renders each declaration as "<section as int> name=current", followed by the unsupported reason
// in parentheses when present. It also asserts that no package.json declaration ever carries a
// path_version.
std::vector<std::string> rows(const std::vector<DependencyDeclaration>& ds) {
  std::vector<std::string> out;
  for (const auto& d : ds) {
    out.push_back(std::to_string(static_cast<int>(d.section)) + " " + d.name + "=" + d.current +
                  (d.unsupported ? " (" + *d.unsupported + ")" : ""));
    EXPECT_FALSE(d.path_version.has_value());
  }
  return out;
}

// The expected form of a supported declaration, with the same layout as rows() and no reason.
std::string row(S section, std::string name, std::string current) {
  return std::to_string(static_cast<int>(section)) + " " + name + "=" + current;
}

// The row of a value of a type no requirement has: named, never looked up.
std::string wrong(S section, std::string name, std::string current, std::string found) {
  // The reason text must equal the adapter's message byte for byte. Found is the JSON type as the
  // adapter names it, such as "a number" or "an object", and current is the raw JSON text of the
  // value.
  return row(section, std::move(name), std::move(current)) + " (value is " + found +
         ", not a version requirement string; preserved)";
}

// For a section whose value is not an object, the row's name is the section key itself (for
// example "dependencies") and current is that value's raw JSON.
std::string wrong_section(S section, std::string name, std::string current, std::string found) {
  return row(section, std::move(name), std::move(current)) + " (value is " + found +
         ", not an object of package names and version requirements; preserved)";
}

// A fresh default adapter per call. The failure tests expect its errors to report the path
// "package.json".
std::expected<std::string, qc::CoreError> apply_to(std::string_view content,
                                                   std::vector<VersionPatch> patches) {
  return npm::PackageJsonAdapter{}.apply_patches(content, patches);
}

}  // namespace

// The nested "renovate" dependencies are not read, so no react "^0.1.0" row appears. Workspace,
// alias, file, git, repository and URL specifiers, "*" and "latest" are all skipped. A number or
// object value is kept with a reason and its raw text. The spaces around eslint's range stay in
// current. React appears twice because sections are kept apart.
TEST(PackageJsonAdapter, ReadsTheFourSectionsInOrderAndKeepsRegistryVersionsOnly) {
  auto adapter = qe::make_stateless_adapter(qc::ManifestKind::PackageJson);
  ASSERT_NE(adapter, nullptr);
  // The path argument is returned unchanged as manifest.path; nothing is read from disk.
  auto parsed = adapter->parse_manifest(kRealistic, "web/package.json");
  ASSERT_TRUE(parsed) << parsed.error().display();
  EXPECT_EQ(parsed->manifest.path, std::filesystem::path("web/package.json"));
  EXPECT_EQ(parsed->manifest.kind, qc::ManifestKind::PackageJson);
  EXPECT_EQ(rows(parsed->dependencies),
            (std::vector<std::string>{
                row(S::Dependencies, "react", "^18.2.0"),
                row(S::Dependencies, "react-dom", "^18.2.0"),
                row(S::Dependencies, "@types/node", "~20.11.5"),
                row(S::Dependencies, "lodash", ">=4.17.0 <5"),
                row(S::Dependencies, "left-pad", "1.3.0"),
                row(S::Dependencies, "tag", "next"),
                row(S::Dependencies, "range", "1.2.3 - 2.3.4"),
                row(S::Dependencies, "either", "^1.0.0 || ^2.0.0"),
                wrong(S::Dependencies, "number", "1", "a number"),
                wrong(S::Dependencies, "object", R"({ "version": "1.0.0" })", "an object"),
                row(S::DevDependencies, "typescript", "~5.3.3"),
                row(S::DevDependencies, "vite", "5.0.x"),
                row(S::DevDependencies, "eslint", " ^8.56.0 "),
                row(S::PeerDependencies, "react", ">=17"),
                row(S::OptionalDependencies, "fsevents", "^2.3.3"),
            }));
}

// Each value is checked twice: directly with is_registry_version_text, and through a one-entry
// document, so both paths must agree. A skipped value yields no row at all, not an unsupported
// one.
TEST(PackageJsonAdapter, VersionTextsTheRegistryCannotAnswerAreSkipped) {
  struct Case {
    std::string value;
    bool kept;
  };
  const Case cases[] = {
      {"", false},
      {"   ", false},
      {"*", false},
      {"x", false},
      {"X", false},
      {"latest", false},
      {" latest\xE2\x80\x83", false},
      {"\xC2\xA0*\xE3\x80\x80", false},  // no-break and ideographic spaces count as white space
      {"workspace:*", false},
      {"npm:other-name", false},
      {"git+ssh://git@github.com/a/b.git", false},
      {"git://github.com/a/b.git", false},
      {"github:user/repo", false},
      {"bitbucket:user/repo", false},
      {"gitlab:user/repo", false},
      {"gist:11081aaa", false},
      {"http://example.com/x.tgz", false},
      {"https://example.com/x.tgz", false},
      {"file:../x", false},
      {"link:../x", false},
      {"catalog:", false},
      {"portal:../x", false},
      {"patch:x@1.0.0#./p.patch", false},
      // What npm itself reads as a repository, a path, a tarball or a URL, in any case.
      {"user/repo", false},
      {"watson/ci-info#f43f6a1cefff47fb361c88cf4b943fdbcaafe540", false},
      {"lodash/lodash#4.17.21", false},
      {"~/x", false},
      {"../vendored/debug-2.6.9", false},
      {"./x", false},
      {"/x", false},
      {".", false},
      {"c:x", false},
      {"NPM:x", false},
      {"Npm:foo@1.2.3", false},
      {"HTTPS://example.com/x-1.2.3.tgz", false},
      {"GIT+SSH://git@example.com/a/b#v1.2.3", false},
      {"jsr:@std/x@1.2", false},
      {"foo-1.2.3.tgz", false},
      {"foo-1.2.3.TAR.GZ", false},
      {"LATEST", true},
      {"Latest", true},
      {"next", true},
      {"beta2", true},
      {"4.17.20abc", true},
      {"1.x", true},
      {"^1.2.0", true},
      {">=1 <2", true},
      {"1.0.0 - 2.0.0", true},
      {"<1 || >=3", true},
      {"**", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(npm::is_registry_version_text(c.value), c.kept) << "\"" << c.value << "\"";
    // The value is pasted into the JSON raw, which works because no case contains a quote or a
    // backslash.
    auto ds = npm::read_package_json(R"({"dependencies":{"p":")" + c.value + "\"}}");
    ASSERT_TRUE(ds) << c.value;
    EXPECT_EQ(ds->size(), c.kept ? 1u : 0u) << c.value;
  }
}

// Input is read without error whatever its top-level shape. A non-object document yields no rows,
// and a null section or value is treated as absent.
TEST(PackageJsonAdapter, UnusualShapesAreReadWithoutError) {
  struct Case {
    std::string text;
    std::vector<std::string> rows;
  };
  // For a repeated key, the row sits at the key's first position and holds its last value. If that
  // last value is not a registry specifier, the entry disappears even though an earlier value was
  // one. With b, a:"1.0.0", a:"file:../a", a:"1.5.0", the rows are b then a=1.5.0.
  const std::vector<Case> cases = {
      // A section or a value of a type npm reads no dependency from is named, not passed over; null
      // is no dependency at all.
      {R"({"dependencies": []})", {wrong_section(S::Dependencies, "dependencies", "[]", "an array")}},
      {R"({"dependencies": ["react"]})",
       {wrong_section(S::Dependencies, "dependencies", R"(["react"])", "an array")}},
      {R"({"dependencies": "react"})",
       {wrong_section(S::Dependencies, "dependencies", R"("react")", "a string")}},
      {R"({"devDependencies": {"react": 18, "vue": true, "x": null, "y": [1]}})",
       {wrong(S::DevDependencies, "react", "18", "a number"),
        wrong(S::DevDependencies, "vue", "true", "a boolean"),
        wrong(S::DevDependencies, "y", "[1]", "an array")}},
      {R"({"dependencies": null, "devDependencies": {"a": "1.0.0"}})",
       {row(S::DevDependencies, "a", "1.0.0")}},
      {R"(["dependencies", {"a": "1"}])", {}},
      {R"("just a string")", {}},
      {"  42  \n", {}},
      {R"({})", {}},
      // Escapes in keys and values are resolved.
      {R"({"dependencies": {"\u0072eact": "\u005e18.2.0", "caf\u00e9": "1.0.0"}})",
       {row(S::Dependencies, "react", "^18.2.0"), row(S::Dependencies, "caf\xC3\xA9", "1.0.0")}},
      // A key written twice counts once, at its first place, with its last value.
      {R"({"dependencies": {"a": "1.0.0", "b": "2.0.0", "a": "1.5.0"}})",
       {row(S::Dependencies, "a", "1.5.0"), row(S::Dependencies, "b", "2.0.0")}},
      {R"({"dependencies": {"a": "1.0.0", "a": 3}})", {wrong(S::Dependencies, "a", "3", "a number")}},
      // Also where the other value is one no declaration is made of.
      {R"({"dependencies": {"a": "file:../a", "b": "2.0.0", "a": "1.5.0"}})",
       {row(S::Dependencies, "a", "1.5.0"), row(S::Dependencies, "b", "2.0.0")}},
      {R"({"dependencies": {"a": 3, "b": "2.0.0", "c": "file:../c", "a": "1.5.0", "c": "3.0.0"}})",
       {row(S::Dependencies, "a", "1.5.0"), row(S::Dependencies, "b", "2.0.0"),
        row(S::Dependencies, "c", "3.0.0")}},
      {R"({"dependencies": {"a": "1.0.0", "b": "2.0.0", "a": "file:../a"}})",
       {row(S::Dependencies, "b", "2.0.0")}},
      {R"({"dependencies": {"b": "2.0.0", "a": "1.0.0", "a": "file:../a", "a": "1.5.0"}})",
       {row(S::Dependencies, "b", "2.0.0"), row(S::Dependencies, "a", "1.5.0")}},
      {R"({"dependencies": {"a": "file:../a", "b": "2.0.0"}, "devDependencies": {"a": "1.0.0"}})",
       {row(S::Dependencies, "b", "2.0.0"), row(S::DevDependencies, "a", "1.0.0")}},
      // So does a section written twice: the later one is the section.
      {R"({"dependencies": {"a": "1.0.0"}, "dependencies": {"b": "2.0.0"}})",
       {row(S::Dependencies, "b", "2.0.0")}},
      {R"({"dependencies": {"a": "1.0.0"}, "dependencies": []})",
       {wrong_section(S::Dependencies, "dependencies", "[]", "an array")}},
      // Sections come in the fixed order, whatever the file's order.
      {R"({"optionalDependencies": {"o": "1"}, "devDependencies": {"d": "1"}, "dependencies": {"p": "1"}})",
       {row(S::Dependencies, "p", "1"), row(S::DevDependencies, "d", "1"),
        row(S::OptionalDependencies, "o", "1")}},
      // Keys are case-sensitive.
      {R"({"Dependencies": {"a": "1"}, "devdependencies": {"b": "1"}})", {}},
  };
  for (const Case& c : cases) {
    auto ds = npm::read_package_json(c.text);
    ASSERT_TRUE(ds) << c.text << "\n" << ds.error().display();
    EXPECT_EQ(rows(*ds), c.rows) << c.text;
  }
}

// Text that is not exactly one JSON value fails with ManifestParse and the given path. That covers
// empty input, trailing commas or characters, single quotes, an invalid UTF-8 byte, a raw line
// feed in a string, comments, and 200 nested arrays.
TEST(PackageJsonAdapter, TextThatIsNotOneJsonValueFailsToParse) {
  struct Case {
    std::string text;
    std::string detail;  // the reader's message follows the fixed prefix
  };
  const std::vector<Case> cases = {
      {"", "failed to parse package.json: EOF while parsing a value at line 1 column 0"},
      {"{\n  \"dependencies\": {\n    \"a\": \"1\",\n  }\n}\n",
       "failed to parse package.json: trailing comma"},
      {R"({"dependencies": {"a": "1"}} {})", "failed to parse package.json: trailing characters"},
      {R"({"a": 1,})", "failed to parse package.json: trailing comma"},
      {R"({"dependencies": {"a": '1'}})", "failed to parse package.json: "},
      {"{\"dependencies\": {\"a\": \"1\xFF\"}}", "failed to parse package.json: "},
      {"{\"dependencies\": {\"a\": \"1\n\"}}", "failed to parse package.json: "},
      {"// comment\n{}", "failed to parse package.json: "},
      {std::string(200, '[') + std::string(200, ']'),
       "failed to parse package.json: recursion limit exceeded"},
  };
  npm::PackageJsonAdapter adapter;
  for (const Case& c : cases) {
    auto parsed = adapter.parse_manifest(c.text, "pkg/package.json");
    ASSERT_FALSE(parsed) << c.text;
    EXPECT_EQ(parsed.error().kind(), qc::CoreError::Kind::ManifestParse);
    EXPECT_EQ(parsed.error().path(), std::filesystem::path("pkg/package.json"));
    EXPECT_TRUE(parsed.error().detail().starts_with(c.detail)) << parsed.error().detail();
    // The detail must be longer than the fixed prefix, so the reader's own message is never empty.
    EXPECT_GT(parsed.error().detail().size(), std::string("failed to parse package.json: ").size());
  }
}

// Every case changes react from "^18.2.0" to "^18.3.1" and must leave layout, CRLF, tabs and a
// byte order mark untouched. Only the real top-level entry changes, and for a repeated key only
// the last occurrence, which is the one the reader uses.
TEST(PackageJsonAdapter, PatchesReplaceExactlyTheOldVersionBytes) {
  VersionPatch react{"react", "^18.2.0", "^18.3.1", S::Dependencies};
  struct Case {
    std::string name;
    std::string before;
    std::string after;
  };
  const std::vector<Case> cases = {
      {"final newline", "{\n  \"dependencies\": {\n    \"react\": \"^18.2.0\"\n  }\n}\n",
       "{\n  \"dependencies\": {\n    \"react\": \"^18.3.1\"\n  }\n}\n"},
      {"no final newline", R"({"dependencies":{"react":"^18.2.0"}})",
       R"({"dependencies":{"react":"^18.3.1"}})"},
      {"CRLF and tabs", "{\r\n\t\"dependencies\" :\t{\r\n\t\t\"react\"  :  \"^18.2.0\"\r\n\t}\r\n}\r\n",
       "{\r\n\t\"dependencies\" :\t{\r\n\t\t\"react\"  :  \"^18.3.1\"\r\n\t}\r\n}\r\n"},
      {"byte order mark", "\xEF\xBB\xBF{\"dependencies\": {\"react\": \"^18.2.0\"}}\n",
       "\xEF\xBB\xBF{\"dependencies\": {\"react\": \"^18.3.1\"}}\n"},
      // The nested "dependencies" of a tool's configuration and a string value "react" come first in
      // the text; only the real entry changes.
      {"nested look-alikes",
       R"({"renovate": {"dependencies": {"react": "^18.2.0"}}, "description": "react", )"
       R"("dependencies": {"preact": "react", "react": "^18.2.0"}})",
       R"({"renovate": {"dependencies": {"react": "^18.2.0"}}, "description": "react", )"
       R"("dependencies": {"preact": "react", "react": "^18.3.1"}})"},
      // The entry JavaScript reads is the last of a repeated key.
      {"repeated key", R"({"dependencies": {"react": "^17.0.0", "react": "^18.2.0"}})",
       R"({"dependencies": {"react": "^17.0.0", "react": "^18.3.1"}})"},
      // Only the version's bytes change: escapes around it stay as written, and an escape inside
      // the changed part is replaced whole.
      {"escaped operator", R"({"dependencies": {"\u0072eact": "\u005e18.2.0"}})",
       R"({"dependencies": {"\u0072eact": "\u005e18.3.1"}})"},
      {"escaped digits", R"({"dependencies": {"react": "^18.\u0032.0"}})",
       R"({"dependencies": {"react": "^18.3.1"}})"},

      {"unicode around",
       "{\"description\": \"caf\xC3\xA9 \\ud83d\\ude00\", \"dependencies\": {\"react\": \"^18.2.0\"}}",
       "{\"description\": \"caf\xC3\xA9 \\ud83d\\ude00\", \"dependencies\": {\"react\": \"^18.3.1\"}}"},
  };
  for (const Case& c : cases) {
    auto out = apply_to(c.before, {react});
    ASSERT_TRUE(out) << c.name << ": " << out.error().display();
    EXPECT_EQ(*out, c.after) << c.name;
  }
}

// The update keeps what follows the version in the value; written with escapes, it stays escaped
// (a raw line feed inside a JSON string would not even be JSON).
TEST(PackageJsonAdapter, EscapedTextAroundTheVersionStaysEscaped) {
  struct Case {
    const char* before;
    VersionPatch patch;
    const char* after;
  };
  // The patch's old and new texts are the decoded value. Here only "18.2.0" versus "19.0.0"
  // differs, so the escapes before and after that run are written back as they were.
  const Case cases[] = {
      {R"({"dependencies": {"react": "^18.2.0\n\t"}})",
       {"react", "^18.2.0\n\t", "^18.3.1\n\t", S::Dependencies},
       R"({"dependencies": {"react": "^18.3.1\n\t"}})"},
      {R"({"dependencies": {"react": "\u0020\ud83d\ude00 18.2.0 \u00e9\\"}})",
       {"react", " \xF0\x9F\x98\x80 18.2.0 \xC3\xA9\\", " \xF0\x9F\x98\x80 19.0.0 \xC3\xA9\\",
        S::Dependencies},
       R"({"dependencies": {"react": "\u0020\ud83d\ude00 19.0.0 \u00e9\\"}})"},
  };
  for (const Case& c : cases) {
    auto out = apply_to(c.before, {c.patch});
    ASSERT_TRUE(out) << c.before << ": " << out.error().display();
    EXPECT_EQ(*out, c.after);
  }
}

// The round trip gives every supported entry the suffix "-next.1" and then re-reads the result. It
// checks that each declaration comes back equal with the suffix, that unsupported rows come back
// unchanged, and that deleting the suffixes restores kRealistic byte for byte.
TEST(PackageJsonAdapter, PatchedFileReadsBackWithTheNewVersions) {
  npm::PackageJsonAdapter adapter;
  auto parsed = adapter.parse_manifest(kRealistic, "package.json");
  ASSERT_TRUE(parsed);
  std::vector<VersionPatch> patches;
  // Values of a wrong type are never planned.
  for (const auto& d : parsed->dependencies)
    if (!d.unsupported) patches.push_back({d.name, d.current, d.current + "-next.1", d.section});
  auto out = adapter.apply_patches(kRealistic, patches);
  ASSERT_TRUE(out) << out.error().display();
  auto again = adapter.parse_manifest(*out, "package.json");
  ASSERT_TRUE(again);
  ASSERT_EQ(again->dependencies.size(), parsed->dependencies.size());
  for (std::size_t i = 0; i < parsed->dependencies.size(); ++i) {
    DependencyDeclaration expected = parsed->dependencies[i];
    if (!expected.unsupported) expected.current += "-next.1";
    EXPECT_EQ(again->dependencies[i], expected);
  }
  // Every byte outside the version strings is the same: only the suffixes were inserted.
  std::string stripped = *out;
  // Erases 7 bytes, the length of "-next.1", until none is left.
  for (std::size_t at; (at = stripped.find("-next.1")) != std::string::npos;) stripped.erase(at, 7);
  EXPECT_EQ(stripped, kRealistic);
  // The nested look-alike and the skipped entries are untouched.
  EXPECT_NE(out->find(R"("dependencies": { "react": "^0.1.0" })"), std::string::npos);
  EXPECT_NE(out->find(R"("shared": "workspace:^")"), std::string::npos);
}

// A patch is dropped, and the text returned unchanged with success, when its name is absent, its
// old text is not the exact current value, its section differs, or its value is not a string. The
// same holds for a section package.json does not have, such as Toolchain, and for an empty patch
// list.
TEST(PackageJsonAdapter, PatchesThatFindNoEntryAreDropped) {
  const std::string text =
      R"({"dependencies": {"react": "^18.2.0", "n": 1}, "devDependencies": {"vite": "5.0.0"}})";
  const std::vector<std::vector<VersionPatch>> cases = {
      {{"absent", "1.0.0", "2.0.0", S::Dependencies}},
      {{"react", "^18.1.0", "^18.3.1", S::Dependencies}},  // the file no longer says that
      {{"react", "^18.2", "^18.3", S::Dependencies}},      // a prefix of the text is not the text
      {{"react", "^18.2.0", "^18.3.1", S::DevDependencies}},
      {{"n", "1", "2", S::Dependencies}},
      {{"react", "^18.2.0", "^18.3.1", S::Toolchain}},
      {},
  };
  for (const auto& patches : cases) {
    auto out = apply_to(text, patches);
    ASSERT_TRUE(out) << out.error().display();
    EXPECT_EQ(*out, text);
  }
  // A name written twice is patched where its last value stands, and only when that value is the
  // one the patch replaces.
  const std::string twice = R"({"dependencies": {"a": "1.0.0", "b": "file:../b", "a": "1.5.0"}})";
  // Matches the last "a", whose value is "1.5.0"; the earlier "1.0.0" is left alone.
  auto last = apply_to(twice, {{"a", "1.5.0", "2.0.0", S::Dependencies}});
  ASSERT_TRUE(last) << last.error().display();
  EXPECT_EQ(*last, R"({"dependencies": {"a": "1.0.0", "b": "file:../b", "a": "2.0.0"}})");
  // The old text names the shadowed first value, so the patch finds no entry and the text stays as
  // it was.
  auto first = apply_to(twice, {{"a", "1.0.0", "2.0.0", S::Dependencies}});
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, twice);
  // A dropped patch does not keep the others from applying.
  auto mixed =
      apply_to(text, {{"absent", "1", "2", S::Dependencies}, {"vite", "5.0.0", "5.1.0", S::DevDependencies}});
  ASSERT_TRUE(mixed);
  EXPECT_EQ(*mixed,
            R"({"dependencies": {"react": "^18.2.0", "n": 1}, "devDependencies": {"vite": "5.1.0"}})");
}

// Two patches on one span fail as overlapping. A new version that breaks the JSON fails after
// re-reading. A new version containing a quote or backslash is rejected before writing, with the
// value quoted in JSON form, even when the result would still parse. The output is re-validated
// even with no patches.
TEST(PackageJsonAdapter, PatchesThatWouldCorruptTheFileFailIt) {
  const std::string text = R"({"dependencies": {"react": "^18.2.0"}})";
  struct Case {
    std::string name;
    std::string content;
    std::vector<VersionPatch> patches;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"same span twice",
       text,
       {{"react", "^18.2.0", "^18.3.0", S::Dependencies}, {"react", "^18.2.0", "^18.3.1", S::Dependencies}},
       "overlapping patches detected"},
      {"quote breaks the JSON",
       text,
       {{"react", "^18.2.0", "18\"", S::Dependencies}},
       "patched output is not valid JSON: "},
      {"control character",
       text,
       {{"react", "^18.2.0", "18\n", S::Dependencies}},
       "patched output is not valid JSON: "},
      // Valid JSON, but no longer the same document: a new key would slip in.
      {"injected key",
       text,
       {{"react", "^18.2.0", R"(1.0.0", "postinstall": "x)", S::Dependencies}},
       R"(new version of `react` is not a plain JSON string: "1.0.0\", \"postinstall\": \"x")"},
      {"escape sequence",
       text,
       {{"react", "^18.2.0", R"(18\u0030)", S::Dependencies}},
       R"(new version of `react` is not a plain JSON string: "18\\u0030")"},
      // With nothing to change, an invalid file still fails.
      {"invalid file", "{\"dependencies\": {", {}, "patched output is not valid JSON: "},
      {"invalid file with patch",
       "{\"dependencies\": {\"react\": \"^18.2.0\"}",
       {{"react", "^18.2.0", "^18.3.1", S::Dependencies}},
       "patched output is not valid JSON: "},
  };
  for (const Case& c : cases) {
    auto out = apply_to(c.content, c.patches);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().kind(), qc::CoreError::Kind::PatchFailed) << c.name;
    EXPECT_EQ(out.error().path(), std::filesystem::path("package.json")) << c.name;
    EXPECT_TRUE(out.error().detail().starts_with(c.detail)) << c.name << ": " << out.error().detail();
  }
}

// The pin's own edits (made at byte ranges by another writer) go in with the version patches, and the
// result is read back whole: a pin edit that breaks the document fails the file as a patch would.
TEST(PackageJsonAdapter, OtherEditsOfTheFileGoInTheSamePass) {
  // Edits are qc::Patch values built as the replacement text followed by start and end byte
  // offsets. Here pin + 6 spans "8.15.0" and hash + 10 spans "sha512.abc".
  const std::string text =
      R"({"packageManager": "pnpm@8.15.0+sha512.abc", "dependencies": {"react": "^18.2.0"}})";
  const std::size_t pin = text.find("8.15.0");
  const std::size_t hash = text.find("sha512.abc");
  const std::vector<VersionPatch> patches = {{"react", "^18.2.0", "^18.3.1", S::Dependencies}};
  npm::PackageJsonAdapter adapter;

  auto out = adapter.apply_patches_with_edits(
      text, patches, std::vector<qc::Patch>{{"9.1.0", pin, pin + 6}, {"sha512.def", hash, hash + 10}});
  ASSERT_TRUE(out) << out.error().display();
  EXPECT_EQ(*out, R"({"packageManager": "pnpm@9.1.0+sha512.def", "dependencies": {"react": "^18.3.1"}})");
  // Only edits, or only patches.
  out = adapter.apply_patches_with_edits(text, {}, std::vector<qc::Patch>{{"9.1.0", pin, pin + 6}});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, R"({"packageManager": "pnpm@9.1.0+sha512.abc", "dependencies": {"react": "^18.2.0"}})");
  out = adapter.apply_patches_with_edits(text, patches, {});
  ASSERT_TRUE(out);
  // With no edits, the result must equal plain apply_patches.
  EXPECT_EQ(*out, *apply_to(text, patches));

  auto broken =
      adapter.apply_patches_with_edits(text, patches, std::vector<qc::Patch>{{"9\"", pin, pin + 6}});
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind(), qc::CoreError::Kind::PatchFailed);
  EXPECT_TRUE(broken.error().detail().starts_with("patched output is not valid JSON: "))
      << broken.error().detail();
}

// Spans are ordered by section (Dependencies before DevDependencies), then by the patch list
// within a section, so c comes before a and the file's order is ignored. Each range covers only
// the text inside the quotes: at("\"3\"") + 1 to + 2 is the single byte "3".
TEST(PackageJsonAdapter, SpansComeSectionBySectionInListOrder) {
  const std::string text = R"({"devDependencies": {"b": "2"}, "dependencies": {"a": "1", "c": "3"}})";
  std::vector<VersionPatch> patches = {{"b", "2", "2.1", S::DevDependencies},
                                       {"c", "3", "3.1", S::Dependencies},
                                       {"a", "1", "1.1", S::Dependencies}};
  auto spans = npm::patch_package_json(text, patches);
  auto at = [&](std::string_view needle) { return text.find(needle); };
  EXPECT_EQ(spans, (std::vector<npm::PackageJsonSpan>{
                       {"c", S::Dependencies, {at("\"3\"") + 1, at("\"3\"") + 2}},
                       {"a", S::Dependencies, {at("\"1\"") + 1, at("\"1\"") + 2}},
                       {"b", S::DevDependencies, {at("\"2\"") + 1, at("\"2\"") + 2}},
                   }));
  // Text that does not parse yields no spans rather than an error.
  EXPECT_TRUE(npm::patch_package_json("{oops", patches).empty());
}
