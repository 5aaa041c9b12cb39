/*
 * Tests the Cargo manifest adapter in both directions: reading Cargo.toml text into dependency
 * declarations, and writing version patches back into the text. The helpers build expected
 * declarations (decl for readable entries, wrong for values of the wrong type), parse through the
 * adapter while turning a parse error into a test failure, and derive one patch per declaration by
 * appending a suffix to its current requirement. The shared kManifest feeds the reading test and
 * the round-trip test, which patch, reparse and then compare the two texts byte by byte outside
 * their string values. The path-dependency test builds a temporary tree of local crates,
 * workspaces and non-regular files to show which local versions are read.
 */
#include "ecosystems/cargo/cargo_adapter.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/temp_tree.hpp"

namespace quillrake::ecosystems {
// Declared in the declarations' own namespace so that gtest finds it by argument-dependent lookup
// and prints failed comparisons field by field; an empty optional shows as "-", and the section
// prints as its integer value.
void PrintTo(const DependencyDeclaration& d, std::ostream* os) {
  *os << "{" << d.name << ", '" << d.current << "', path_version=" << d.path_version.value_or("-")
      << ", section=" << static_cast<int>(d.section) << ", registry_name=" << d.registry_name.value_or("-")
      << "}";
}
}  // namespace quillrake::ecosystems

namespace qc = quillrake::core;
namespace qe = quillrake::ecosystems;
namespace cargo = quillrake::cargo;
using qc::DependencySection;
using qe::DependencyDeclaration;
using qe::VersionPatch;
using S = DependencySection;

namespace {

// Defaults give a plain [dependencies] entry with no local crate version and no registry name; the
// unsupported reason is left at its default, so these compare equal only to readable entries.
DependencyDeclaration decl(std::string name, std::string current, S section = S::Dependencies,
                           std::optional<std::string> path_version = std::nullopt,
                           std::optional<std::string> registry_name = std::nullopt) {
  return {.name = std::move(name),
          .current = std::move(current),
          .path_version = std::move(path_version),
          .section = section,
          .registry_name = std::move(registry_name)};
}

// The expected-type text used when a whole dependency table is written as another type, passed as
// wrong's last argument.
const std::string kTableWanted = "a table of crate names and version requirements";

// The declaration of a value of a type no requirement has: named with its reason, never looked up.
DependencyDeclaration wrong(std::string name, std::string current, const std::string& found,
                            const std::string& expected = "a version requirement string or a table") {
  // Starts from decl, so the section is always Dependencies; callers that need another section set
  // it afterwards.
  DependencyDeclaration d = decl(std::move(name), std::move(current));
  // For example, wrong("c", "1", "an integer") gives "value is an integer, not a version
  // requirement string or a table; preserved".
  d.unsupported = "value is " + found + ", not " + expected + "; preserved";
  return d;
}

// The default path sits in a directory with no crates, so a path dependency read through this
// helper finds no local manifest unless a caller passes a real location.
std::vector<DependencyDeclaration> parse(std::string_view content,
                                         const std::filesystem::path& path = "/nowhere/Cargo.toml") {
  auto parsed = cargo::CargoAdapter{}.parse_manifest(content, path);
  if (!parsed) {
    // The failure is recorded but an empty list is returned, so the calling test keeps running and
    // its own comparisons report the mismatch as well.
    ADD_FAILURE() << parsed.error().display() << ": " << parsed.error().detail();
    return {};
  }
  return parsed->dependencies;
}

std::vector<VersionPatch> patches_for(const std::vector<DependencyDeclaration>& decls,
                                      std::string_view suffix) {
  std::vector<VersionPatch> out;
  // Each patch goes from the current text to that text plus the suffix, in the same section; with
  // ".9", "1.0" becomes "1.0.9" and ">=0.5, <0.7" becomes ">=0.5, <0.7.9".
  for (const auto& d : decls) out.push_back({d.name, d.current, d.current + std::string(suffix), d.section});
  return out;
}

// Byte spans of every string value, in source order.
std::vector<qc::ByteSpan> string_spans(const std::string& text) {
  std::vector<qc::ByteSpan> spans;
  auto doc = qc::TomlDocument::parse(text);
  if (!doc) {
    ADD_FAILURE() << doc.error().message();
    return spans;
  }
  // Depth-first walk with an explicit stack; children are popped in reverse order, so the visiting
  // order is not source order.
  std::vector<const qc::TomlNode*> stack{&doc->root()};
  while (!stack.empty()) {
    const qc::TomlNode* node = stack.back();
    stack.pop_back();
    // Only string nodes that carry a source span count; keys and other value types are skipped.
    if (node->is_string() && node->span()) spans.push_back(*node->span());
    for (const qc::TomlNode* child : node->children()) stack.push_back(child);
  }
  // The sort restores source order, which expect_only_values_changed needs to pair the n-th value
  // of one text with the n-th of the other.
  std::sort(spans.begin(), spans.end(), [](auto a, auto b) { return a.start < b.start; });
  return spans;
}

// The two texts are the same outside their string values: every byte between values is unchanged.
void expect_only_values_changed(const std::string& before, const std::string& after) {
  auto a = string_spans(before);
  auto b = string_spans(after);
  // Equal counts are required because values are paired by position; ASSERT returns from this void
  // helper at once, so no gaps are compared after a count mismatch.
  ASSERT_EQ(a.size(), b.size());
  std::size_t pa = 0;
  std::size_t pb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Compares the gap from the end of the previous value (or the start of the text) to the start
    // of this value; pa and pb track the two texts separately because rewritten values change
    // length.
    EXPECT_EQ(before.substr(pa, a[i].start - pa), after.substr(pb, b[i].start - pb)) << "before value " << i;
    pa = a[i].end;
    pb = b[i].end;
  }
  // The tail after the last value must also match, which covers a final comment or the presence or
  // absence of a trailing newline.
  EXPECT_EQ(before.substr(pa), after.substr(pb));
}

// As editors leave them: byte-order mark, CRLF, comments, every way of writing an entry, sections out
// of their reading order, a target table.
const std::string kManifest =
    "\xEF\xBB\xBF# Cr\xC3\xA9\x61te \xE2\x80\x94 demo\r\n"
    "[package]\r\n"
    "name = \"demo\"\r\n"
    "version = \"0.1.0\"\r\n"
    "description = \"\"\"\r\nspans \"lines\"\r\n\"\"\"\r\n"
    "\r\n"
    "[workspace.dependencies]\r\n"
    "anyhow = { version = \"1.0.75\" }\r\n"
    "\r\n"
    "[dev-dependencies]\r\n"
    "pretty = \"0.9\"\t# tab before the comment\r\n"
    "\r\n"
    "[dependencies]\r\n"
    "serde = { version = \"1.0\", features = [\"derive\"] } # keep\r\n"
    "widget = '1.0' # pinned\r\n"
    "\"quoted-name\" = \"0.3\"\r\n"
    "gadget.workspace = true\r\n"
    "regex . version = '''~1.10'''\r\n"
    "multi = \"\"\"\r\n^2\"\"\"\r\n"
    "alias = { package = \"real-crate\", version = \"=2.0.1\" }\r\n"
    "tokio = { version = \"1\", features = [\r\n"
    "    \"rt\",\r\n"
    "    \"macros\", # comment in an array\r\n"
    "] }\r\n"
    "\r\n"
    "[target.'cfg(unix)'.dependencies]\r\n"
    "nix = \"0.27\"\r\n"
    "\r\n"
    "[dependencies.headed]\r\n"
    "# a comment inside the table\r\n"
    "version = \">=0.5, <0.7\"\r\n"
    "optional = true\r\n"
    "\r\n"
    "[build-dependencies]\r\n"
    "cc = \"1.0.83\"";

}  // namespace

TEST(CargoAdapter, ReadsTheFourTablesInOrderWithEveryEntryForm) {
  // Entries come out grouped by table (dependencies, then dev, build and workspace), each in
  // source order, whatever order the tables have in the file; nix in the target table and gadget,
  // which only sets workspace = true, give no declaration.
  auto decls = parse(kManifest);
  std::vector<DependencyDeclaration> expected = {
      decl("serde", "1.0"),
      decl("widget", "1.0"),
      decl("quoted-name", "0.3"),
      decl("regex", "~1.10"),
      decl("multi", "^2"),
      decl("alias", "=2.0.1", S::Dependencies, std::nullopt, "real-crate"),
      decl("tokio", "1"),
      decl("headed", ">=0.5, <0.7"),
      decl("pretty", "0.9", S::DevDependencies),
      decl("cc", "1.0.83", S::BuildDependencies),
      decl("anyhow", "1.0.75", S::WorkspaceDependencies),
  };
  EXPECT_EQ(decls, expected);
  // lookup_name prefers the registry name from package = "real-crate" over the key, and falls back
  // to the key when no registry name is set.
  EXPECT_EQ(decls[5].lookup_name(), "real-crate");
  EXPECT_EQ(decls[0].lookup_name(), "serde");
}

TEST(CargoAdapter, RoundTripChangesOnlyTheValueBytes) {
  cargo::CargoAdapter adapter;
  auto decls = parse(kManifest);
  ASSERT_FALSE(decls.empty());
  // Every declaration, including the renamed and multi-line ones, is patched, so each way of
  // writing an entry is rewritten once.
  auto patches = patches_for(decls, ".9");
  auto written = adapter.apply_patches(kManifest, patches);
  ASSERT_TRUE(written) << written.error().detail();

  // Reparsing the written text checks that the new values land in the same entries and sections,
  // in the same order, with only the version text changed.
  auto again = parse(*written);
  ASSERT_EQ(again.size(), decls.size());
  for (std::size_t i = 0; i < decls.size(); ++i) {
    DependencyDeclaration want = decls[i];
    want.current += ".9";
    EXPECT_EQ(again[i], want);
  }
  expect_only_values_changed(kManifest, *written);

  // Spot checks of the exact bytes: the comment after the value, the CRLF ends and the mark stay.
  EXPECT_TRUE(written->starts_with("\xEF\xBB\xBF# Cr"));
  // A single-quoted literal is written back as a double-quoted basic string, and the comment after
  // it stays on the line.
  EXPECT_NE(written->find("widget = \"1.0.9\" # pinned\r\n"), std::string::npos);
  // A triple-quoted literal becomes a one-line basic string, while the spaces around the dot in
  // the dotted key stay as written.
  EXPECT_NE(written->find("regex . version = \"~1.10.9\"\r\n"), std::string::npos);
  // The multi-line value becomes a one-line string without its leading line break, and the next
  // entry follows directly after the CRLF.
  EXPECT_NE(written->find("multi = \"^2.9\"\r\nalias = { package = \"real-crate\", version = \"=2.0.1.9\" }"),
            std::string::npos);
  // The target table was never read, so its value keeps its original bytes.
  EXPECT_NE(written->find("nix = \"0.27\"\r\n"), std::string::npos);
  // The last value had no line end after it, and none is added.
  EXPECT_TRUE(written->ends_with("cc = \"1.0.83.9\""));
}

TEST(CargoAdapter, WhichEntriesAreDeclared) {
  struct Case {
    const char* toml;
    std::vector<DependencyDeclaration> want;
  };
  const Case cases[] = {
      {"[dependencies]\nwidget = '1.0'", {decl("widget", "1.0")}},
      {"[dev-dependencies]\nwidget = '1.0'", {decl("widget", "1.0", S::DevDependencies)}},
      {"[workspace.dependencies]\nwidget = '1.0'", {decl("widget", "1.0", S::WorkspaceDependencies)}},
      // "Any version" is not compared; only the untrimmed text is tested for emptiness.
      {"[dependencies]\na = '*'\nb = ' * '\nc = ''\nd = ' '\ne = '\xE2\x80\x83*'", {decl("d", " ")}},
      {"[dependencies]\na = { version = '*' }\nb = { version = '' }", {}},
      {"[dependencies]\nwidget = { version = '1', features = ['full'] }", {decl("widget", "1")}},
      {"[dependencies.widget]\nversion = '1'", {decl("widget", "1")}},
      {"[dependencies]\ng = { workspace = true }\nh.workspace = true\ni = { workspace = false, version = '1' "
       "}",
       {decl("i", "1")}},
      {"[dependencies]\na = { git = 'ssh-remote', version = '1' }\nb = { git = false, version = '1' }", {}},
      // Crates of other registries are not the public registry's to answer for.
      {"[dependencies]\na = { registry = 'corp', version = '1' }\nb = { registry-index = 'sparse+https://x', "
       "version = '1' }",
       {}},
      {"[dependencies]\nalias = { package = 'other-name', version = '2' }",
       {decl("alias", "2", S::Dependencies, std::nullopt, "other-name")}},
      {"[dependencies]\nalias = { package = 3, version = '2' }", {}},
      // A table without a version names a path or repository; a value of another type is no
      // requirement at all, and its row says so.
      {"[dependencies]\na = { features = ['x'] }\nb = { version = 1 }\nc = 1\nd = true\ne = ['1']\nf = 1.5",
       {wrong("b", "1", "an integer", "a version requirement string"), wrong("c", "1", "an integer"),
        wrong("d", "true", "a boolean"), wrong("e", "[...]", "an array"), wrong("f", "1.5", "a float")}},
      {"[target.'cfg(unix)'.dependencies]\nwidget = '1'", {}},
      {"dependencies = { widget = '1' }", {}},
      {"workspace = { dependencies = { widget = '1' } }", {}},
      {"dependencies.widget = '1'", {decl("widget", "1")}},
      // A dependency table written as another type declares nothing Cargo reads: its row says so.
      {"dependencies = ['serde']\ndev-dependencies = 'x'\nbuild-dependencies = 1\n[workspace]\ndependencies "
       "= []",
       {wrong("dependencies", "[...]", "an array", kTableWanted),
        [] {
          // The lambdas are needed because wrong always yields the Dependencies section; each one
          // overrides the section for the table the text named.
          auto d = wrong("dev-dependencies", "x", "a string", kTableWanted);
          d.section = S::DevDependencies;
          return d;
        }(),
        [] {
          auto d = wrong("build-dependencies", "1", "an integer", kTableWanted);
          d.section = S::BuildDependencies;
          return d;
        }(),
        [] {
          auto d = wrong("dependencies", "[...]", "an array", kTableWanted);
          d.section = S::WorkspaceDependencies;
          return d;
        }()}},
      {"workspace = ['x']", {}},
      // Without a directory there is nothing to read the local crate from.
      {"[dependencies]\nlocal = { path = '../local', version = '0.1' }", {}},
  };
  for (const Case& c : cases) {
    // With no directory, a path dependency cannot be resolved, which is why the local-crate case
    // at the end of the table declares nothing.
    auto parsed = cargo::parse_cargo_manifest(c.toml, std::nullopt);
    ASSERT_TRUE(parsed) << c.toml;
    EXPECT_EQ(parsed->dependencies, c.want) << c.toml;
  }
}

TEST(CargoAdapter, ParseFailureNamesThePathAndTheReader) {
  auto parsed = cargo::CargoAdapter{}.parse_manifest("[dependencies\nx = 1", "some/dir/Cargo.toml");
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().kind(), qc::CoreError::Kind::ManifestParse);
  EXPECT_EQ(parsed.error().path(), "some/dir/Cargo.toml");
  EXPECT_TRUE(parsed.error().detail().starts_with("failed to parse Cargo.toml: ")) << parsed.error().detail();
  EXPECT_NE(parsed.error().detail().find("line 1"), std::string::npos) << parsed.error().detail();

  // Empty text is a valid manifest: no dependencies, with the kind and the path recorded just as
  // they were given.
  auto ok = cargo::CargoAdapter{}.parse_manifest("", "rel/Cargo.toml");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->manifest.path, "rel/Cargo.toml");
  EXPECT_EQ(ok->manifest.kind, qc::ManifestKind::CargoToml);
  EXPECT_TRUE(ok->dependencies.empty());
}

TEST(CargoAdapter, ApplyWritesFreshStringsAndKeepsTheRest) {
  cargo::CargoAdapter adapter;
  const std::string text =
      "[dependencies]\n"
      "widget = '1.0' # pinned\n"
      "other = { version = '0.1', default-features = false }\n"
      "[dependencies.headed]\nversion = \"1\"\nfeatures = ['a']\n";
  // Patches apply in turn and each one matches the text then present: the second widget patch
  // looks for "1.1", which only the first patch wrote.
  std::vector<VersionPatch> patches = {
      {"widget", "1.0", "1.1", S::Dependencies},
      {"widget", "1.1", "1.2", S::Dependencies},  // applied in turn: the last wins
      {"other", "0.1", "^0.3", S::Dependencies},
      {"headed", "1", "2.0.0", S::Dependencies},
      {"widget", "1.0", "9", S::Image},                  // not a Cargo section: no change
      {"widget", "1.0", "9", S::DevDependencies},        // no such table: no change
      {"widget", "1.0", "9", S::WorkspaceDependencies},  // no such table: no change
  };
  auto written = adapter.apply_patches(text, patches);
  ASSERT_TRUE(written) << written.error().detail();
  // Each rewritten value becomes a double-quoted string, while the other keys, including the
  // single-quoted features array, keep their bytes.
  EXPECT_EQ(*written,
            "[dependencies]\n"
            "widget = \"1.2\" # pinned\n"
            "other = { version = \"^0.3\", default-features = false }\n"
            "[dependencies.headed]\nversion = \"2.0.0\"\nfeatures = ['a']\n");
}

TEST(CargoAdapter, ApplyFailuresWriteNothing) {
  cargo::CargoAdapter adapter;
  struct Case {
    std::string text;
    VersionPatch patch;
    std::string detail_prefix;
  };
  // Every case fails after the good widget patch has already matched, so the result is a single
  // error with no partly written text.
  const Case cases[] = {
      {"[dependencies]\nwidget = '1'\n", {"gizmo", "1", "2", S::Dependencies}, "dependency not found: gizmo"},
      {"[dependencies]\nwidget = { features = ['a'] }\n",
       {"widget", "1", "2", S::Dependencies},
       "dependency has no version string: widget"},
      {"[dependencies\n", {"widget", "1", "2", S::Dependencies}, "failed to parse Cargo.toml: "},
      {"[dependencies]\nwidget = '1'\n", {"widget", "1", "\xFF", S::Dependencies}, ""},
  };
  for (const Case& c : cases) {
    // A failing patch after a good one still fails the whole file.
    std::vector<VersionPatch> patches = {{"widget", "1", "3", S::Dependencies}, c.patch};
    auto written = adapter.apply_patches(c.text, patches);
    ASSERT_FALSE(written) << c.text;
    EXPECT_EQ(written.error().kind(), qc::CoreError::Kind::PatchFailed);
    // apply_patches takes no path, and its errors name "Cargo.toml".
    EXPECT_EQ(written.error().path(), "Cargo.toml");
    EXPECT_TRUE(written.error().detail().starts_with(c.detail_prefix)) << written.error().detail();
  }
}

TEST(CargoAdapter, PathDependenciesCarryTheLocalCrateVersion) {
  quillrake::test::TempTree tree;
  tree.file("local/Cargo.toml", "[package]\nname = 'local'\nversion = '0.2.0'\n");
  tree.file("noversion/Cargo.toml", "[package]\nname = 'noversion'\n");
  tree.file("broken/Cargo.toml", "[package\n");
  tree.file("empty-version/Cargo.toml", "[package]\nversion = ''\n");
  tree.file("numeric/Cargo.toml", "[package]\nversion = 3\n");
  // Inherits from the grandparent's workspace, past a nearer manifest without the table.
  tree.file("ws/Cargo.toml", "[workspace.package]\nversion = '3.1.0'\n");
  tree.file("ws/crates/Cargo.toml", "[workspace]\nmembers = []\n");
  tree.file("ws/crates/member/Cargo.toml", "[package]\nname = 'member'\nversion.workspace = true\n");
  tree.file("ws/crates/inline/Cargo.toml", "[package]\nversion = { workspace = true }\n");
  tree.file("orphan/Cargo.toml", "[package]\nversion.workspace = true\n");
  tree.dir("dirmanifest/Cargo.toml");
  // The FIFO and the /dev/zero link give manifests that are not regular files; like a directory
  // named Cargo.toml, they yield no declaration below.
  ASSERT_EQ(::mkfifo((tree / "fifo").c_str(), 0600), 0);
  tree.dir("fifo-crate");
  std::filesystem::create_symlink(tree / "fifo", tree / "fifo-crate/Cargo.toml");
  tree.dir("device");
  std::filesystem::create_symlink("/dev/zero", tree / "device/Cargo.toml");
  // The header plus kLocalManifestLimit bytes of comment exceeds the limit, so this crate drops
  // out even though its version is readable.
  tree.file("huge/Cargo.toml",
            "[package]\nversion = '1.0.0'\n" + std::string(cargo::kLocalManifestLimit, '#'));
  tree.file("abs/Cargo.toml", "[package]\nversion = '7.0.0'\n");
  // Cargo reads every manifest as TOML 1.1, the local crates' and the workspace's too.
  tree.file("eleven/Cargo.toml", "[package]\nversion = \"\\x38.0.0\"\nmetadata = {\n  built = 07:32,\n}\n");
  tree.file("ws11/Cargo.toml", "[workspace]\npackage = {\n  version = '4.0.0', # shared\n}\n");
  tree.file("ws11/member/Cargo.toml", "[package]\nversion = { workspace = true, }\n");
  tree.dir("app");

  // An absolute path is used as written rather than joined to the manifest's directory, and still
  // resolves to "7.0.0".
  const std::string abs_path = (tree / "abs").string();
  const std::string manifest =
      "[dependencies]\n"
      "local = { path = '../local', version = '0.1' }\n"
      "star = { path = '../local', version = '*' }\n"
      "nover = { path = '../local' }\n"
      "noversion = { path = '../noversion', version = '1' }\n"
      "broken = { path = '../broken', version = '1' }\n"
      "missing = { path = '../missing', version = '1' }\n"
      "empty-version = { path = '../empty-version', version = '1' }\n"
      "numeric = { path = '../numeric', version = '1' }\n"
      "member = { path = '../ws/crates/member', version = '3' }\n"
      "inline = { path = '../ws/crates/inline', version = '3' }\n"
      "orphan = { path = '../orphan', version = '1' }\n"
      "dirmanifest = { path = '../dirmanifest', version = '1' }\n"
      "fifo = { path = '../fifo-crate', version = '1' }\n"
      "device = { path = '../device', version = '1' }\n"
      "huge = { path = '../huge', version = '1' }\n"
      "abs = { path = '" +
      abs_path +
      "', version = '7' }\n"
      "renamed = { path = '../local', package = 'local', version = '0.2' }\n"
      "eleven = { path = '../eleven', version = '8' }\n"
      "ws11-member = { path = '../ws11/member', version = '4' }\n";
  // Parsing at app/Cargo.toml makes '../local' resolve to the tree's local crate.
  auto decls = parse(manifest, tree / "app/Cargo.toml");
  // Of the path entries, only those whose local manifest gives a string version stay; "star" stays
  // even with '*', and "empty-version" keeps an empty path version, while nover, noversion,
  // broken, missing, numeric, orphan and the files that are not regular give nothing.
  std::vector<DependencyDeclaration> expected = {
      decl("local", "0.1", S::Dependencies, "0.2.0"),
      decl("star", "*", S::Dependencies, "0.2.0"),
      decl("empty-version", "1", S::Dependencies, ""),
      decl("member", "3", S::Dependencies, "3.1.0"),
      decl("inline", "3", S::Dependencies, "3.1.0"),
      decl("abs", "7", S::Dependencies, "7.0.0"),
      decl("renamed", "0.2", S::Dependencies, "0.2.0", "local"),
      decl("eleven", "8", S::Dependencies, "8.0.0"),
      decl("ws11-member", "4", S::Dependencies, "4.0.0"),
  };
  EXPECT_EQ(decls, expected);

  // Writing never reads the local crates: the same patch works with the tree gone.
  auto written = cargo::CargoAdapter{}.apply_patches(
      manifest, std::vector<VersionPatch>{{"local", "0.1", "0.2", S::Dependencies}});
  ASSERT_TRUE(written);
  // Only the version value is rewritten; the single-quoted path beside it in the same inline table
  // keeps its quotes.
  EXPECT_NE(written->find("local = { path = '../local', version = \"0.2\" }"), std::string::npos);
}

TEST(CargoAdapter, ServedByTheAdapterTable) {
  // The table's Cargo adapter must behave like a directly built CargoAdapter on the same text.
  auto adapter = qe::make_stateless_adapter(qc::ManifestKind::CargoToml);
  ASSERT_NE(adapter, nullptr);
  auto parsed = adapter->parse_manifest("[dependencies]\nw = '1'\n", "Cargo.toml");
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->dependencies, std::vector<DependencyDeclaration>{decl("w", "1")});
}
