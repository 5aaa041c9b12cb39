/*
 * Tests TomlDocument, which parses TOML text into a tree of TomlNode values that keep byte spans
 * into that text, and which edits string values so that render() changes only the edited bytes. A
 * test parses a document, walks it with get() and children(), and reads a node's value bytes and
 * key bytes with slice() over span() and key_span(). Edits go through replace_toml_string_value,
 * replace_with_string or replace_string_part and stay pending until render(). Other tests cover
 * error positions, the TOML 1.0 and 1.1 grammars, a limit on key nesting, and whether the plain
 * reader and parse_toml_generally agree on the same input.
 */
#include "core/toml_spans.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qc = quillrake::core;
using qc::TomlDocument;
using qc::TomlForm;
using qc::TomlKind;
using qc::TomlNode;

namespace {

// A Cargo.toml as editors leave them: byte-order mark, CRLF line ends, comments, non-ASCII text, every
// way of writing a dependency.
const std::string kCargo =
    "\xEF\xBB\xBF# L\xC3\xA4uft \xC3\xBC"
    "berall \xE2\x80\x94 a workspace member\r\n"
    "[package]\r\n"
    "name = \"d\xC3\xA9mo\"\r\n"
    "version = \"0.1.0\"\r\n"
    "description = \"\"\"\r\n"
    "Multi-line text with \"quotes\", \xF0\x9F\xA6\x80 and \xC3\xBC\r\n"
    "\"\"\"\r\n"
    "authors = ['Zo\xC3\xAB <z@example.com>']\r\n"
    "\r\n"
    "[dependencies]\r\n"
    "serde = { version = \"1.0\", features = [\"derive\"] } # keep\r\n"
    "widget = '1.0' # pinned\r\n"
    "\"quoted-name\" = \"0.3\"\r\n"
    "gadget.workspace = true\r\n"
    "regex . version = \"1.10\"\r\n"
    "tokio = { version = \"1\", features = [\r\n"
    "    \"rt\",\r\n"
    "    \"macros\", # comment in an array\r\n"
    "] }\r\n"
    "\r\n"
    "[dependencies.local]\r\n"
    "path = '../l\xC3\xB6"
    "cal'\r\n"
    "version = '0.2'\r\n"
    "\r\n"
    "[dev-dependencies]\r\n"
    "pretty = \"0.9\"\t# tab before the comment\r\n"
    "\r\n"
    "[target.'cfg(unix)'.dependencies]\r\n"
    "nix = \"0.27\"\r\n"
    "\r\n"
    "[workspace.dependencies]\r\n"
    "anyhow = { version = \"1.0.75\" }\r\n"
    "\r\n"
    "[[bin]]\r\n"
    "name = \"d\xC3\xA9mo\"\r\n"
    "path = 'src\\main.rs'\r\n"
    "\r\n"
    "[[bin]]\r\n"
    "name = \"tool\"\r\n";

// Dependencies appear here in several places: an array of requirement strings, optional groups, a
// group that holds an inline table, and keyed tables. The document also holds an integer version
// (old = 5), a multi-line literal string and a multi-line basic string with a line-ending
// backslash. The edit tests rewrite each of these.
const std::string kPyproject =
    "[build-system]\n"
    "requires = [\"hatchling\"]\n"
    "\n"
    "[project]\n"
    "name = \"\xC3\xBCnicode-pkg\"  # \xE2\x80\x9Cquoted\xE2\x80\x9D comment\n"
    "dependencies = [\n"
    "    \"requests>=2.0\",  # http\n"
    "    'Django[argon2] ~= 4.2 ; python_version>=\"3.9\"',\n"
    "    \"numpy\",\n"
    "]\n"
    "\n"
    "[project.optional-dependencies]\n"
    "dev = [\"pytest>=7\", \"black==23.1.0\"]\n"
    "\n"
    "[dependency-groups]\n"
    "test = [\"coverage>=7.0\", {include-group = \"dev\"}]\n"
    "\n"
    "[tool.poetry.dependencies]\n"
    "python = \"^3.9\"\n"
    "flask = { version = \"^2.0\", extras = [\"async\"] }\n"
    "old = { version = 5 }\n"
    "\"Weird.Name\" = '''^1.0'''\n"
    "long = \"\"\"\n"
    ">=1,\\\n"
    "   <2\"\"\"\n";

// Values in every syntax the reader accepts, on lines with multi-byte characters before them.
const std::string kOddities =
    "\xEF\xBB\xBF"
    "first = 'after the mark' # \xC3\xA9\n"
    "\"\\u00e9t\xC3\xA9\" = \"\\u00e9\\t\\\"\\U0001F980\" # escapes\n"
    "\"\xC3\xA9\xF0\x9F\xA6\x80\" = 1\n"
    "'\xF0\x9F\xA6\x80' = { a = \"\xF0\x9F\xA6\x80\", b = ['\xC3\xA9', \"\xE2\x80\x83\"] }\n"
    "nums = [1_000, 0x1F, 0o17, 0b101, +inf, -nan, 1e10, -0.5, +3]\n"
    "dates = [1979-05-27T07:32:00Z, 1979-05-27 07:32:00, 07:32:00.5, 1979-05-27]\n"
    "nested = [[1, 2], [\"a\", ['b']], []]\n"
    "folded = \"\"\"\\\n   one \\\n   two\"\"\"\n"
    "quotes = \"\"\"\"two\"\"\"\"\" # ends with quotes\n"
    "raw = '''\n\xC3\xA9 'x' ''\n'''\n"
    "tight={x=1,y=\"z\"}\n"
    "\t\tindented\t=\t\"tabs\"\t\n"
    "last = \"no newline at the end\"";

// A Cargo.toml that only TOML 1.1 reads: inline tables over several lines with comments and trailing
// commas, the escapes "\e" and "\xHH" in keys and values, times without seconds.
const std::string kCargo11 =
    "[package]\r\n"
    "name = \"demo\"\r\n"
    "description = \"\\e[1mbold\\e[0m caf\\xE9\"\r\n"
    "authors = [\"Zo\\xEB\"]\r\n"
    "[package.metadata]\r\n"
    "built = 07:32\r\n"
    "at = 1979-05-27T07:32Z\r\n"
    "tags = [\"a\", \"b\",]\r\n"
    "\r\n"
    "[dependencies]\r\n"
    "tokio = {\r\n"
    "    version = \"1.0\", # the runtime\r\n"
    "    features = [\"rt\"],\r\n"
    "}\r\n"
    "serde = { version = \"1\", features = [\"derive\"], }\r\n"
    "\"w\\x69dget\" = '0.3' # a \\x in the key\r\n"
    "nested = { version = \"0.1\", opt = {\r\n"
    "  a = \"\\x41\", b = [\r\n"
    "    \"x\",\r\n"
    "  ],\r\n"
    "  # nothing here\r\n"
    "}, path = \"n\" }\r\n"
    "local = { path = \"l\",\r\n"
    "  version = \"0.2\"\r\n"
    "}\r\n"
    "\r\n"
    "[dev-dependencies]\r\n"
    "pretty = { version = \"0.9\", features = [\r\n"
    "  \"\\e\", 'lit\\e',\r\n"
    "], }\r\n";

// Parses with TOML 1.0 unless told otherwise. A failed parse is recorded as a non-fatal test
// failure with the reader's message, so the test goes on running.
TomlDocument parse_ok(std::string text, qc::TomlVersion version = qc::TomlVersion::V1_0) {
  auto doc = TomlDocument::parse(std::move(text), version);
  if (!doc) ADD_FAILURE() << doc.error().message();
  return std::move(doc.value());
}

// Follows the keys in order from root through get(). A missing key throws std::runtime_error that
// names the key, so the test fails with that name instead of dereferencing a null node.
const TomlNode& at(const TomlNode& root, std::initializer_list<std::string_view> path) {
  const TomlNode* node = &root;
  for (std::string_view key : path) {
    node = node->get(key);
    if (!node) throw std::runtime_error("no key " + std::string(key));
  }
  return *node;
}

// Pairs each sample with the edition it needs: kCargo11 only parses as V1_1. The tests that walk
// every node run over all four pairs.
const std::pair<std::string, qc::TomlVersion> kDocuments[] = {
    {kCargo, qc::TomlVersion::V1_0},
    {kPyproject, qc::TomlVersion::V1_0},
    {kOddities, qc::TomlVersion::V1_0},
    {kCargo11, qc::TomlVersion::V1_1},
};

// Lists the child keys in children() order. The tests use this order to check that keys keep the
// order of the document.
std::vector<std::string> keys(const TomlNode& table) {
  std::vector<std::string> out;
  for (const TomlNode* child : table.children()) out.emplace_back(child->key());
  return out;
}

// Walks the tree depth-first, calling fn on a node before its children. The index a node gets in
// this walk is how ReplacingAStringChangesOnlyItsBytes names the same node in a second parse.
void for_each_node(const TomlNode& node, const std::function<void(const TomlNode&)>& fn) {
  fn(node);
  for (const TomlNode* child : node.children()) for_each_node(*child, fn);
}

}  // namespace

TEST(TomlDocument, ReportsFormsAndDocumentOrder) {
  TomlDocument doc = parse_ok(kCargo);
  const TomlNode& root = doc.root();
  EXPECT_EQ(root.form(), TomlForm::Root);
  // The two [[bin]] headers add a single "bin" key, and "target" and "workspace" appear where
  // their first dotted header introduces them.
  EXPECT_EQ(keys(root), (std::vector<std::string>{"package", "dependencies", "dev-dependencies", "target",
                                                  "workspace", "bin"}));

  const TomlNode& deps = at(root, {"dependencies"});
  EXPECT_EQ(deps.form(), TomlForm::HeaderTable);
  EXPECT_TRUE(deps.is_standard_table());
  // A header table's span covers only its bracketed header line, not the key-value pairs below it.
  EXPECT_EQ(doc.slice(*deps.span()), "[dependencies]");
  EXPECT_EQ(keys(deps), (std::vector<std::string>{"serde", "widget", "quoted-name", "gadget", "regex",
                                                  "tokio", "local"}));

  struct Case {
    std::initializer_list<std::string_view> path;
    TomlKind kind;
    TomlForm form;
  };
  const Case cases[] = {
      {{"dependencies", "serde"}, TomlKind::Table, TomlForm::InlineTable},
      {{"dependencies", "serde", "features"}, TomlKind::Array, TomlForm::InlineArray},
      {{"dependencies", "widget"}, TomlKind::String, TomlForm::Scalar},
      {{"dependencies", "gadget"}, TomlKind::Table, TomlForm::DottedTable},
      {{"dependencies", "gadget", "workspace"}, TomlKind::Boolean, TomlForm::Scalar},
      {{"dependencies", "regex"}, TomlKind::Table, TomlForm::DottedTable},
      {{"dependencies", "local"}, TomlKind::Table, TomlForm::HeaderTable},
      {{"target"}, TomlKind::Table, TomlForm::ImplicitTable},
      {{"target", "cfg(unix)"}, TomlKind::Table, TomlForm::ImplicitTable},
      {{"target", "cfg(unix)", "dependencies"}, TomlKind::Table, TomlForm::HeaderTable},
      {{"workspace"}, TomlKind::Table, TomlForm::ImplicitTable},
      {{"workspace", "dependencies"}, TomlKind::Table, TomlForm::HeaderTable},
      {{"bin"}, TomlKind::Array, TomlForm::ArrayOfTables},
  };
  for (const Case& c : cases) {
    const TomlNode& node = at(root, c.path);
    EXPECT_EQ(node.kind(), c.kind) << *(c.path.end() - 1);
    EXPECT_EQ(node.form(), c.form) << *(c.path.end() - 1);
    // Only values written in one place carry a span: scalars, inline arrays, inline tables and
    // header tables. Dotted tables, implicit tables and arrays of tables are assembled from
    // several places and have none.
    EXPECT_EQ(node.span().has_value(), c.form == TomlForm::Scalar || c.form == TomlForm::InlineArray ||
                                           c.form == TomlForm::InlineTable ||
                                           c.form == TomlForm::HeaderTable);
  }

  const TomlNode& bins = at(root, {"bin"});
  ASSERT_EQ(bins.children().size(), 2u);
  // Each element of an array of tables is a HeaderTable whose span is its own "[[bin]]" header.
  // Here that is the second header in the text.
  EXPECT_EQ(bins.children()[1]->form(), TomlForm::HeaderTable);
  EXPECT_EQ(doc.slice(*bins.children()[1]->span()), "[[bin]]");
  EXPECT_EQ(keys(*bins.children()[0]), (std::vector<std::string>{"name", "path"}));
  // get() on an array of tables does not search its elements, so a key that both elements hold is
  // still not found.
  EXPECT_EQ(bins.get("name"), nullptr);
  EXPECT_EQ(deps.get("missing"), nullptr);
}

TEST(TomlDocument, GivesExactByteSpansOfValuesAndKeys) {
  TomlDocument doc = parse_ok(kCargo);
  const TomlNode& root = doc.root();
  struct Case {
    std::initializer_list<std::string_view> path;
    std::string_view value_bytes;
    std::string_view key_bytes;
  };
  // Key spans keep the key exactly as written, quotes included ("\"quoted-name\"", "'cfg(unix)'").
  // Value spans run from the first to the last byte of the value, so a multi-line string keeps its
  // CRLF ends and an array keeps its inner comment.
  const Case cases[] = {
      {{"package", "name"}, "\"d\xC3\xA9mo\"", "name"},
      {{"package", "description"},
       "\"\"\"\r\nMulti-line text with \"quotes\", \xF0\x9F\xA6\x80 and \xC3\xBC\r\n\"\"\"",
       "description"},
      {{"package", "authors"}, "['Zo\xC3\xAB <z@example.com>']", "authors"},
      {{"dependencies", "serde"}, "{ version = \"1.0\", features = [\"derive\"] }", "serde"},
      {{"dependencies", "serde", "version"}, "\"1.0\"", "version"},
      {{"dependencies", "widget"}, "'1.0'", "widget"},
      {{"dependencies", "quoted-name"}, "\"0.3\"", "\"quoted-name\""},
      {{"dependencies", "gadget", "workspace"}, "true", "workspace"},
      {{"dependencies", "regex", "version"}, "\"1.10\"", "version"},
      {{"dependencies", "tokio", "features"},
       "[\r\n    \"rt\",\r\n    \"macros\", # comment in an array\r\n]",
       "features"},
      {{"dependencies", "local", "path"},
       "'../l\xC3\xB6"
       "cal'",
       "path"},
      {{"dev-dependencies", "pretty"}, "\"0.9\"", "pretty"},
      {{"target", "cfg(unix)"}, "", "'cfg(unix)'"},
      {{"target", "cfg(unix)", "dependencies", "nix"}, "\"0.27\"", "nix"},
      {{"workspace", "dependencies", "anyhow", "version"}, "\"1.0.75\"", "version"},
  };
  for (const Case& c : cases) {
    const TomlNode& node = at(root, c.path);
    std::string_view name = *(c.path.end() - 1);
    // An empty value_bytes marks a node without a value span, here the implicit table cfg(unix),
    // so only its key span is checked.
    if (!c.value_bytes.empty()) {
      ASSERT_TRUE(node.span()) << name;
      EXPECT_EQ(doc.slice(*node.span()), c.value_bytes) << name;
    }
    ASSERT_TRUE(node.key_span()) << name;
    EXPECT_EQ(doc.slice(*node.key_span()), c.key_bytes) << name;
  }

  // The reader hands out line ends of multi-line strings as line feeds.
  EXPECT_EQ(at(root, {"package", "description"}).string(),
            "Multi-line text with \"quotes\", \xF0\x9F\xA6\x80 and \xC3\xBC\n");
  EXPECT_EQ(at(root, {"package", "description"}).string_style(), qc::TomlStringStyle::MultiLineBasic);
  // A literal string keeps its backslash as written: 'src\main.rs' decodes with the backslash
  // unchanged.
  EXPECT_EQ(at(root, {"bin"}).children()[0]->get("path")->string(), "src\\main.rs");
  EXPECT_EQ(at(root, {"dependencies", "widget"}).string_style(), qc::TomlStringStyle::Literal);
  EXPECT_EQ(at(root, {"dependencies", "gadget", "workspace"}).boolean(), true);
  // The typed getters return nullopt when the kind differs, as integer() does on a string.
  EXPECT_EQ(at(root, {"dependencies", "widget"}).integer(), std::nullopt);
}

// Every value written in one place, cut out and parsed alone, is the same value: the spans are exact.
TEST(TomlDocument, EverySpanHoldsItsValue) {
  for (const auto& [text, version] : kDocuments) {
    TomlDocument doc = parse_ok(text, version);
    int checked = 0;
    for_each_node(doc.root(), [&](const TomlNode& node) {
      if (node.form() != TomlForm::Scalar && node.form() != TomlForm::InlineArray &&
          node.form() != TomlForm::InlineTable) {
        return;
      }
      // Puts the sliced bytes behind "v = " and parses them with the same edition. If the span
      // dropped or added a byte, the kind, string, integer or child count would differ, or the
      // parse would fail.
      std::string alone = "v = " + std::string(doc.slice(*node.span()));
      auto reparsed = TomlDocument::parse(alone, version);
      ASSERT_TRUE(reparsed) << alone << ": " << reparsed.error().message();
      const TomlNode* v = reparsed->root().get("v");
      ASSERT_NE(v, nullptr);
      EXPECT_EQ(v->kind(), node.kind()) << alone;
      EXPECT_EQ(v->string(), node.string()) << alone;
      EXPECT_EQ(v->integer(), node.integer()) << alone;
      EXPECT_EQ(v->children().size(), node.children().size()) << alone;
      ++checked;
    });
    // Guards against a walk that matched nothing, which would let the test pass vacuously.
    EXPECT_GT(checked, 20);
  }
}

// Replacing any one string leaves every other byte alone, and the result reads back as intended.
TEST(TomlDocument, ReplacingAStringChangesOnlyItsBytes) {
  for (const auto& [text, version] : kDocuments) {
    // Nodes are named by their place in a depth-first walk, which is the same in every parse.
    auto nth = [](const TomlNode& root, std::size_t n) {
      const TomlNode* found = nullptr;
      std::size_t i = 0;
      for_each_node(root, [&](const TomlNode& node) {
        if (i++ == n) found = &node;
      });
      return found;
    };
    // Depth-first indices of every string node in the first parse. Each is edited in its own fresh
    // parse.
    std::vector<std::size_t> strings;
    TomlDocument doc = parse_ok(text, version);
    std::size_t i = 0;
    for_each_node(doc.root(), [&](const TomlNode& node) {
      if (node.is_string()) strings.push_back(i);
      ++i;
    });
    ASSERT_GT(strings.size(), 12u);

    for (std::size_t n : strings) {
      // Each edit starts from a fresh parse, so earlier replacements never shift the bytes of
      // later ones.
      TomlDocument fresh = parse_ok(text, version);
      const TomlNode* node = nth(fresh.root(), n);
      // The span is taken before the edit. It indexes the original text, which is what the
      // expected string is cut from.
      qc::ByteSpan span = *node->span();
      // The new text contains no quotation marks, so it is written as a basic string in double
      // quotes, whatever quoting the old value had.
      ASSERT_TRUE(qc::replace_toml_string_value(fresh, *node, "9.9.9-\xC3\xA9"));
      std::string out = fresh.render();
      // Only the old value's bytes change. Comments, CRLF ends, the byte-order mark and the
      // neighbouring values stay byte for byte.
      EXPECT_EQ(out, text.substr(0, span.start) + "\"9.9.9-\xC3\xA9\"" + text.substr(span.end)) << n;

      // Replacing one string with another leaves the tree's shape unchanged, so index n still
      // names the edited node after the reparse.
      TomlDocument back = parse_ok(out, version);
      const TomlNode* again = nth(back.root(), n);
      ASSERT_NE(again, nullptr);
      EXPECT_EQ(again->string(), "9.9.9-\xC3\xA9");
    }
  }
}

TEST(TomlDocument, EditsACargoManifestInPlace) {
  TomlDocument doc = parse_ok(kCargo);
  const TomlNode& root = doc.root();
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(root, {"dependencies", "widget"}), "1.1"));
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(root, {"dependencies", "serde", "version"}), "1.0.190"));
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(root, {"dependencies", "regex", "version"}), "1.11"));
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(root, {"dependencies", "tokio", "version"}), "1.35"));
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(root, {"dependencies", "local", "version"}), "0.3"));
  // A later edit of the same value wins.
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(root, {"dependencies", "widget"}), "1.2"));
  // string() already returns the pending text before render() is called.
  EXPECT_EQ(at(root, {"dependencies", "widget"}).string(), "1.2");

  // Each swap rewrites the first occurrence of its text. "version = '0.2'" first occurs under
  // [dependencies.local], the node that was edited.
  std::string expected = kCargo;
  auto swap = [&](std::string_view from, std::string_view to) {
    auto pos = expected.find(from);
    ASSERT_NE(pos, std::string::npos) << from;
    expected.replace(pos, from.size(), to);
  };
  // The literal '1.0' comes back as a basic string. The comment after it and the spaces around the
  // dot in "regex . version" stay as they were.
  swap("widget = '1.0' # pinned\r\n", "widget = \"1.2\" # pinned\r\n");
  swap("serde = { version = \"1.0\",", "serde = { version = \"1.0.190\",");
  swap("regex . version = \"1.10\"", "regex . version = \"1.11\"");
  swap("tokio = { version = \"1\",", "tokio = { version = \"1.35\",");
  swap("version = '0.2'\r\n", "version = \"0.3\"\r\n");
  // modified() is true once any edit has been made. NodesSurviveMovingTheDocument checks that a
  // fresh parse reports false.
  EXPECT_TRUE(doc.modified());
  EXPECT_EQ(doc.render(), expected);
}

// An edit of part of a string gives the bytes and text a whole replacement gives, whether the string
// keeps its quoting (only the changed bytes move) or has to be written again.
TEST(TomlDocument, PartEditsWriteWhatWholeReplacementsWrite) {
  struct Case {
    std::string value;  // as written in the source
    // A byte offset into the decoded string, not into the source bytes. For "\"pa>=1.0\"" with at
    // 7 and size 0, the text "pa>=1.0" becomes "pa>=1.0.0".
    std::size_t at;
    std::size_t size;
    std::string with;
  };
  const std::vector<Case> cases = {
      {"\"pa[a,a]>=1.0; os_name == 'nt'\"", 8, 5, ">=2.0"},  // plain basic string
      {"'pa>=1.0; os_name == \"nt\"'", 2, 5, ">=2.0.1"},     // literal string that must stay literal
      {"'pa>=1.0'", 2, 5, ">=2.0"},                          // literal string rewritten as basic
      {"\"pa\\u0041>=1.0\"", 3, 5, ">=2"},                   // escapes: the decoded text is stored
      {"\"pa\t>=1.0\"", 3, 5, ">=2"},                        // a tab is written as a literal string
      {"\"pa>=1.0\"", 2, 5, ">=\"2\""},                      // the new bytes need quoting
      {"'pa>=\"1\"'", 2, 5, ">=2"},                          // the old bytes needed it
      {"\"\"\"pa>=1.0\"\"\"", 2, 5, ">=2"},                  // multi-line string
      {"\"pa>=1.0\"", 7, 0, ".0"},                           // insertion at the end
      {"\"pa>=1.0\"", 0, 7, ""},                             // everything removed
  };
  for (const Case& c : cases) {
    // The value sits in an array with a second element and a trailing comment, so the checks also
    // show that the bytes around it stay.
    const std::string source = "a = [" + c.value + ", \"x\"] # keep\n";
    TomlDocument part = parse_ok(source);
    TomlDocument whole = parse_ok(source);
    const TomlNode& in_part = *at(part.root(), {"a"}).children()[0];
    const TomlNode& in_whole = *at(whole.root(), {"a"}).children()[0];
    // The expected text: the decoded string with the same replace applied through
    // std::string::replace. For at 0 and size 7 on "pa>=1.0", it is empty.
    std::string text(*in_whole.string());
    text.replace(c.at, c.size, c.with);
    // Both documents must render identically, whether the part edit moved only the changed bytes
    // or rewrote the whole string.
    ASSERT_TRUE(part.replace_string_part(in_part, c.at, c.size, c.with)) << c.value;
    ASSERT_TRUE(whole.replace_with_string(in_whole, text)) << c.value;
    EXPECT_EQ(in_part.string(), text) << c.value;
    EXPECT_EQ(part.render(), whole.render()) << c.value;
    // A second edit of the same value starts from the first one's text.
    ASSERT_TRUE(part.replace_string_part(in_part, 0, 0, "z"));
    ASSERT_TRUE(whole.replace_with_string(in_whole, "z" + text));
    EXPECT_EQ(part.render(), whole.render()) << c.value;
  }

  TomlDocument doc = parse_ok("a = \"pa>=1\"\nb = 1\n");
  // Offset 5 equals the length of "pa>=1", so a size of 1 runs past the end and the edit is
  // refused.
  EXPECT_FALSE(doc.replace_string_part(at(doc.root(), {"a"}), 5, 1, "x"));
  // Inserting a lone UTF-8 lead byte would leave the string invalid, so this edit is refused too.
  EXPECT_FALSE(doc.replace_string_part(at(doc.root(), {"a"}), 2, 0, "\xC3"));
  // b is an integer, and part edits apply only to strings.
  EXPECT_FALSE(doc.replace_string_part(at(doc.root(), {"b"}), 0, 0, "x"));
  // Refused edits leave the document unmodified.
  EXPECT_FALSE(doc.modified());
}

TEST(TomlDocument, EditsAPyprojectInPlace) {
  TomlDocument doc = parse_ok(kPyproject);
  const TomlNode& root = doc.root();
  const TomlNode& deps = at(root, {"project", "dependencies"});
  // The array has exactly three string elements. The comment after the first one is not an
  // element.
  ASSERT_EQ(deps.children().size(), 3u);
  EXPECT_EQ(doc.slice(*deps.children()[1]->span()), "'Django[argon2] ~= 4.2 ; python_version>=\"3.9\"'");
  ASSERT_TRUE(qc::replace_toml_string_value(doc, *deps.children()[0], "requests>=2.31"));
  // Text with a double quotation mark and no single one is written as a literal string.
  ASSERT_TRUE(qc::replace_toml_string_value(doc, *deps.children()[1],
                                            "Django[argon2]~=5.0; python_version>=\"3.9\""));
  ASSERT_TRUE(qc::replace_toml_string_value(
      doc, at(root, {"tool", "poetry", "dependencies", "flask", "version"}), "^3.0"));
  // A value of another kind becomes a string.
  const TomlNode& old = at(root, {"tool", "poetry", "dependencies", "old", "version"});
  // replace_toml_string_value refuses a value that is not a string. replace_with_string below
  // rewrites any value that is written in one place, turning the integer 5 into the string "6.0".
  EXPECT_FALSE(qc::replace_toml_string_value(doc, old, "6.0"));
  ASSERT_TRUE(doc.replace_with_string(old, "6.0"));
  EXPECT_EQ(old.string(), "6.0");
  // The key's span keeps its quotes and the dot inside them. The '''-quoted value becomes a plain
  // basic string.
  ASSERT_TRUE(
      qc::replace_toml_string_value(doc, at(root, {"tool", "poetry", "dependencies", "Weird.Name"}), "^2.0"));
  // The multi-line basic string, continued by a backslash over two lines, is replaced by a
  // single-line string.
  ASSERT_TRUE(
      qc::replace_toml_string_value(doc, at(root, {"tool", "poetry", "dependencies", "long"}), ">=1,<3"));

  // All other lines, including the dependency-groups table and the unchanged python entry, must
  // come back as written.
  const std::string expected =
      "[build-system]\n"
      "requires = [\"hatchling\"]\n"
      "\n"
      "[project]\n"
      "name = \"\xC3\xBCnicode-pkg\"  # \xE2\x80\x9Cquoted\xE2\x80\x9D comment\n"
      "dependencies = [\n"
      "    \"requests>=2.31\",  # http\n"
      "    'Django[argon2]~=5.0; python_version>=\"3.9\"',\n"
      "    \"numpy\",\n"
      "]\n"
      "\n"
      "[project.optional-dependencies]\n"
      "dev = [\"pytest>=7\", \"black==23.1.0\"]\n"
      "\n"
      "[dependency-groups]\n"
      "test = [\"coverage>=7.0\", {include-group = \"dev\"}]\n"
      "\n"
      "[tool.poetry.dependencies]\n"
      "python = \"^3.9\"\n"
      "flask = { version = \"^3.0\", extras = [\"async\"] }\n"
      "old = { version = \"6.0\" }\n"
      "\"Weird.Name\" = \"^2.0\"\n"
      "long = \">=1,<3\"\n";
  EXPECT_EQ(doc.render(), expected);
}

TEST(TomlDocument, RefusesEditsThatCannotBeMadeInPlace) {
  TomlDocument doc = parse_ok(kCargo);
  const TomlNode& root = doc.root();
  const TomlNode& serde = at(root, {"dependencies", "serde"});
  const TomlNode& serde_version = at(serde, {"version"});
  // This edit inside serde is made first, so the test can show that replacing the enclosing table
  // discards it.
  ASSERT_TRUE(qc::replace_toml_string_value(doc, serde_version, "2"));

  // Headers, dotted and implicit tables and arrays of tables are not written in one place.
  for (const TomlNode* node : {&at(root, {"dependencies"}), &at(root, {"dependencies", "gadget"}),
                               &at(root, {"target"}), &at(root, {"bin"}), &root}) {
    EXPECT_EQ(doc.replace_with_string(*node, "x").error(), "value is not written in one place");
  }
  // Replacing an inline table drops the edits inside it and detaches its contents.
  ASSERT_TRUE(doc.replace_with_string(serde, "1.0"));
  // Nodes inside a replaced inline table report attached() as false, and the table has no children
  // left.
  EXPECT_FALSE(serde_version.attached());
  EXPECT_TRUE(serde.children().empty());
  // A later edit through a detached node is refused with this message instead of writing into
  // removed bytes.
  EXPECT_EQ(doc.replace_with_string(serde_version, "3").error(),
            "value was removed by an earlier replacement");
  // Replacement text is checked as UTF-8 before anything is written. A lone 0xFF byte fails.
  EXPECT_EQ(qc::replace_toml_string_value(doc, at(root, {"dependencies", "widget"}), "\xFF").error(),
            "replacement text is not valid UTF-8");

  TomlDocument other = parse_ok("a = 'b'\n");
  // A node of another TomlDocument is refused, even when it is a valid string node.
  EXPECT_EQ(doc.replace_with_string(other.root().children()[0][0], "x").error(),
            "value is not part of this document");

  std::string expected = kCargo;
  const std::string_view inline_table = "{ version = \"1.0\", features = [\"derive\"] }";
  // The rendered text holds only the replaced inline table. The edit of its version and the
  // refused edits leave no trace.
  expected.replace(expected.find(inline_table), inline_table.size(), "\"1.0\"");
  EXPECT_EQ(doc.render(), expected);
}

TEST(TomlDocument, NodesSurviveMovingTheDocument) {
  TomlDocument doc = parse_ok(kPyproject);
  // A reference into the tree, taken before the document is moved.
  const TomlNode& flask = at(doc.root(), {"tool", "poetry", "dependencies", "flask", "version"});
  // After the move, that node must still be editable through the new owner. The check below shows
  // the edit lands at the right bytes.
  TomlDocument moved = std::move(doc);
  ASSERT_TRUE(qc::replace_toml_string_value(moved, flask, "^9"));
  EXPECT_NE(moved.render().find("flask = { version = \"^9\", extras"), std::string::npos);
  EXPECT_FALSE(parse_ok("a = 1\n").modified());
}

TEST(TomlDocument, DocumentsReadInTurnEachReadTheirOwnText) {
  // A document may start in memory its predecessor let go: its nodes must name it, and only it.
  for (int round = 0; round < 3; ++round) {
    {
      // Scoped so that this document is destroyed before small is parsed, which lets the next
      // parse start in memory the first one released.
      TomlDocument cargo = parse_ok(kCargo);
      EXPECT_EQ(at(cargo.root(), {"dependencies", "widget"}).string(), "1.0");
    }
    TomlDocument small = parse_ok("b = 'x'\n\"k\\u00e9\" = \"y\\tz\"\n");
    EXPECT_EQ(keys(small.root()), (std::vector<std::string>{"b", "k\xC3\xA9"}));
    EXPECT_EQ(at(small.root(), {"b"}).string(), "x");
    EXPECT_EQ(at(small.root(), {"k\xC3\xA9"}).string(), "y\tz");
    EXPECT_EQ(small.root().get("widget"), nullptr);
  }
}

TEST(WriteTomlString, ChoosesBasicOrLiteral) {
  struct Case {
    std::string_view text;
    std::string_view written;
  };
  // The cases show the choice. Plain text goes into double quotes. Text with a double quote or a
  // backslash and no single quote goes into single quotes, since literal strings need no escapes.
  // Text with both kinds of quote gets escapes. Newlines and other control characters force a
  // basic string with escapes, except the tab, which a literal string can hold.
  const Case cases[] = {
      {"1.2.3", "\"1.2.3\""},
      {"", "\"\""},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},
      {"a\"b", "'a\"b'"},
      {"C:\\path", "'C:\\path'"},
      {"it's \"x\"", "\"it's \\\"x\\\"\""},
      {"tab\there \"q\"", "'tab\there \"q\"'"},
      {"line\nbreak", "\"line\\nbreak\""},
      {"bell\x07 del\x7F \\", "\"bell\\u0007 del\\u007F \\\\\""},
      {"\b\f\r", "\"\\b\\f\\r\""},
  };
  for (const Case& c : cases) {
    std::string written = qc::write_toml_string(c.text);
    EXPECT_EQ(written, c.written);
    // Each written form must parse back to the exact input, including the empty string.
    auto back = TomlDocument::parse("v = " + written);
    ASSERT_TRUE(back) << written;
    EXPECT_EQ(back->root().get("v")->string(), c.text);
  }
}

TEST(TomlDocument, ParseErrorsCarryThePosition) {
  struct Case {
    std::string text;
    std::size_t line;
  };
  const Case cases[] = {
      {"[dependencies]\nwidget = \n", 2},
      {"a = 1\na = 2\n", 2},
      {"a = \"\xFF\"\n", 1},
      {"[a]\nx = 1\n[a]\n", 3},
      {"a = 'unterminated\n", 1},
      {std::string("a = 1\0b = 2\n", 12), 1},
      {"\xEF\xBB\xBF"
       "a = 1\r\nb = ?\r\n",
       2},
      // A header key that starts with neither a key character nor a quotation mark: the reader's own
      // error, in a debug build too.
      {"a = 1\n[[[x]\n", 2},
      {"[[ [x]]\n", 1},
      {"[=]\n", 1},
  };
  for (const Case& c : cases) {
    auto doc = TomlDocument::parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().line, c.line) << doc.error().message();
    // The message repeats the position in a fixed " at line N, column " form. The line is checked
    // both in the field and in the text.
    EXPECT_NE(doc.error().message().find(" at line " + std::to_string(c.line) + ", column "),
              std::string::npos)
        << doc.error().message();
  }
}

// What TOML 1.1 added reads only in a document read as 1.1. Read as 1.0 it fails where, and as, a TOML
// 1.0 reader says (the texts and positions are those of the reader built for 1.0), the earliest first.
TEST(TomlDocument, ReadsTomlOnePointOneOnlyWhenAsked) {
  struct Case {
    std::string text;
    std::vector<std::string_view> path;
    std::optional<std::string> value;  // the string read as 1.1, when the value is one
    std::string error_1_0;
    std::size_t line, column;
  };
  // The expected texts are the 1.0 reader's descriptions. Columns count characters from 1. In "a =
  // {b = 1,}" the closing brace is column 12, the position of the dangling-comma error.
  const std::string inline_newline = "Error while parsing inline table: expected key or closing '}', saw ";
  const std::string dangling =
      "Error while parsing inline table: expected key-value pair, saw closing '}' (dangling comma)";
  const std::string escape_e =
      "Error while parsing string: escape sequence '\\e' is not supported in TOML 1.0.0 and earlier";
  const std::string escape_x =
      "Error while parsing string: escape sequence '\\x' is not supported in TOML 1.0.0 and earlier";
  const std::string seconds = "Error while parsing time: expected ':', saw ";
  const Case cases[] = {
      {"tokio = {\n    version = \"1.0\",\n    features = [\"rt\"],\n}\n",
       {"tokio", "version"},
       "1.0",
       inline_newline + "'\\n'",
       1,
       10},
      {"a = {b = 1,}\n", {"a", "b"}, std::nullopt, dangling, 1, 12},
      {"a = [{b = [1, {c = '2',}]}]\n", {"a"}, std::nullopt, dangling, 1, 24},
      {"a = {b = 1 # c\n}\n", {"a", "b"}, std::nullopt, inline_newline + "'#'", 1, 12},
      {"a = {b = 1}\r\nc = {d = 1,\r\n}\r\n", {"c", "d"}, std::nullopt, inline_newline + "'\\r'", 2, 12},
      {"a = \"x\\ey\"\n", {"a"}, "x\x1by", escape_e, 1, 8},
      {"\"k\\x41\" = 1\n", {"kA"}, std::nullopt, escape_x, 1, 4},
      {"a = \"\"\"x\\xe9\\ey\"\"\"\n", {"a"}, "x\xC3\xA9\x1by", escape_x, 1, 10},
      {"a = 07:32\n", {"a"}, std::nullopt, seconds + "'\\n'", 1, 10},
      {"a = 07:32", {"a"}, std::nullopt, "Error while parsing time: encountered end-of-file", 1, 10},
      {"a = 1979-05-27T07:32Z\n", {"a"}, std::nullopt, seconds + "'Z'", 1, 21},
      {"a = [1979-05-27 07:32]\n", {"a"}, std::nullopt, seconds + "']'", 1, 22},
      {"\xEF\xBB\xBF# \xC3\xA9\xC3\xA9\na = {b = '\xC3\xA9', c = 1,}\n",
       {"a", "c"},
       std::nullopt,
       dangling,
       2,
       21},
      {"a = {b = 1,\n}\nc = \"\\e\"\n", {"c"}, "\x1b", inline_newline + "'\\n'", 1, 12},
      {"c = \"\\e\"\na = {b = 1,\n}\n", {"c"}, "\x1b", escape_e, 1, 7},
  };
  for (const Case& c : cases) {
    auto old = TomlDocument::parse(c.text);
    ASSERT_FALSE(old) << c.text;
    EXPECT_EQ(old.error().description, c.error_1_0) << c.text;
    // Under 1.0 the error must sit at the first construct that 1.0 lacks. The last two cases show
    // that an inline-table newline or a \e escape is reported, whichever comes first in the text.
    EXPECT_EQ(std::pair(old.error().line, old.error().column), std::pair(c.line, c.column)) << c.text;

    // The same text must parse as 1.1, and the decoded string must hold the new escapes, for
    // example \e as byte 0x1b.
    auto doc = TomlDocument::parse(c.text, qc::TomlVersion::V1_1);
    ASSERT_TRUE(doc) << c.text << ": " << doc.error().message();
    const TomlNode* node = &doc->root();
    for (std::string_view key : c.path) {
      node = node->get(key);
      ASSERT_NE(node, nullptr) << c.text << ": " << key;
    }
    // Only cases whose value is a string give an expected text. For the others, reaching the node
    // is enough.
    if (c.value) {
      EXPECT_EQ(node->string(), *c.value) << c.text;
    }
  }

  // An error that TOML 1.1 finds too is reported as before, unless a 1.1 escape comes first.
  auto broken = TomlDocument::parse("b = \nc = \"\\e\"\n");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().message(),
            "Error while parsing key-value pair: expected value, saw '\\n' at line 1, column 5");
  auto escaped_first = TomlDocument::parse("c = \"\\e\"\nb = \n");
  ASSERT_FALSE(escaped_first);
  EXPECT_EQ(escaped_first.error().message(), escape_e + " at line 1, column 7");

  // Lookalikes that TOML 1.0 has always read.
  for (const char* text : {"a = {b = [1,\n2], c = \"\"\"x\ny\"\"\", d = [ # c\n]}\n", "a = \"\\\\e\\\\x\"\n",
                           "a = 'x\\e'\nb = '''\\x'''\n", "a = 07:32:00\nb = 1979-05-27T07:32:00-07:00\n",
                           "# {a = 1,}\na = [1,]\nb = {c = '}', d = \"{\\\",\"}\n"}) {
    // These texts only look like 1.1 syntax, for example a doubled backslash before "e" or "\e"
    // inside a literal string. Both editions must read them.
    for (auto version : {qc::TomlVersion::V1_0, qc::TomlVersion::V1_1}) {
      auto doc = TomlDocument::parse(text, version);
      EXPECT_TRUE(doc) << text << ": " << doc.error().message();
    }
  }
}

// The reader's TOML 1.1 grammar comes with drafts that no edition took: hexadecimal floats, '+' and
// non-ASCII letters in bare keys. Neither edition reads them.
TEST(TomlDocument, NoEditionReadsTheDraftsOfTheReader) {
  struct Case {
    std::string text;
    std::string error;
    std::size_t line, column;
  };
  // The text ends at "TOML " so that the check passes whichever edition the message names next.
  const std::string hexfloat =
      "Error while parsing hexadecimal floating-point: hexadecimal floating-point values are not supported "
      "in "
      "TOML ";
  const Case cases[] = {
      {"a = 0x1.8p3\n", hexfloat, 1, 5},
      {"x = 1\nb = [1.5, -0x1p-2]\n", hexfloat, 2, 11},
      {"+a = 1\n", "Error while parsing root table: expected keys, tables, whitespace or comments, saw '+'",
       1, 1},
      {"a+b = 1\n", "Error while parsing key-value pair: expected '=', saw '+'", 1, 2},
      {"a = {+b = 1}\n", "Error while parsing inline table: expected key or closing '}', saw '+'", 1, 6},
      {"[a.+b]\n",
       "Error while parsing key: expected bare key starting character or string delimiter, saw '+'", 1, 4},
      {"\xC3\xA9 = 1\n", "unexpected non-ASCII character outside a string or comment", 1, 1},
  };
  for (const Case& c : cases) {
    for (auto version : {qc::TomlVersion::V1_0, qc::TomlVersion::V1_1}) {
      auto doc = TomlDocument::parse(c.text, version);
      ASSERT_FALSE(doc) << c.text;
      // Only a prefix is compared, so the tail of the description may vary. The position must be
      // the same in both editions.
      EXPECT_TRUE(doc.error().description.starts_with(c.error)) << c.text << ": " << doc.error().message();
      EXPECT_EQ(std::pair(doc.error().line, doc.error().column), std::pair(c.line, c.column)) << c.text;
    }
  }
}

TEST(TomlDocument, HandlesTheLesserWaysOfWritingTables) {
  // A header after one of its sub-tables, headers with blanks and quoted segments, arrays of tables
  // with sub-tables, and dotted keys inside inline tables.
  TomlDocument doc = parse_ok(
      "[a.b]\nx = 1\n[ a ]\ny = 2\n[ \"q.r\" . 's' ]\nz = 3\n"
      "[[p.list]]\nn = 1\n[p.list.sub]\nm = 2\n[[p.list]]\nn = 3\n"
      "t = { u.v = \"w\", \"k\" = 1 }\n");
  const TomlNode& root = doc.root();
  // A header written after one of its sub-tables still makes "a" a HeaderTable, with the span of
  // its own header, blanks included.
  EXPECT_EQ(at(root, {"a"}).form(), TomlForm::HeaderTable);
  EXPECT_EQ(doc.slice(*at(root, {"a"}).span()), "[ a ]");
  // b comes first because [a.b] appears in the text before [ a ] and y.
  EXPECT_EQ(keys(at(root, {"a"})), (std::vector<std::string>{"b", "y"}));
  EXPECT_EQ(at(root, {"a", "b"}).form(), TomlForm::HeaderTable);
  // The quoted segment "q.r" is a single key with a dot in it, introduced implicitly by the header
  // that follows.
  EXPECT_EQ(at(root, {"q.r"}).form(), TomlForm::ImplicitTable);
  EXPECT_EQ(at(root, {"q.r", "s"}).form(), TomlForm::HeaderTable);
  EXPECT_EQ(doc.slice(*at(root, {"q.r"}).key_span()), "\"q.r\"");
  EXPECT_EQ(at(root, {"p"}).form(), TomlForm::ImplicitTable);
  const TomlNode& list = at(root, {"p", "list"});
  EXPECT_EQ(list.form(), TomlForm::ArrayOfTables);
  ASSERT_EQ(list.children().size(), 2u);
  EXPECT_EQ(at(*list.children()[0], {"sub"}).form(), TomlForm::HeaderTable);
  const TomlNode& t = at(*list.children()[1], {"t"});
  EXPECT_EQ(t.form(), TomlForm::InlineTable);
  // A dotted key inside an inline table makes its first segment a DottedTable. The quoted "k" is
  // read as k.
  EXPECT_EQ(at(t, {"u"}).form(), TomlForm::DottedTable);
  EXPECT_EQ(keys(t), (std::vector<std::string>{"u", "k"}));
  // The new text contains a single quote, so it is written in double quotes inside the one-line
  // inline table.
  ASSERT_TRUE(qc::replace_toml_string_value(doc, at(t, {"u", "v"}), "x'y"));
  EXPECT_NE(doc.render().find("t = { u.v = \"x'y\", \"k\" = 1 }"), std::string::npos);
}

// The reader recurses once per key segment; keys deep enough to exhaust the stack are refused first.
TEST(TomlDocument, RefusesKeysNestedTooDeeply) {
  auto dotted = [](std::size_t n, std::string_view segment) {
    std::string key(segment);
    // For example, dotted(3, "k") gives "k.k.k".
    for (std::size_t i = 1; i < n; ++i) key += "." + std::string(segment);
    return key;
  };
  // In the last two cases neither part is too deep alone. Header segments add to the segments of
  // the key below it (300 + 300), and so do inline tables with dotted keys inside them (200 +
  // 400). Each sum is over 512.
  const std::string deep[] = {
      dotted(100000, "k") + " = 1\n",
      "[" + dotted(100000, "'k'") + "]\n",
      "[[" + dotted(100000, "k") + "]]\n",
      "[" + dotted(300, "a") + "]\n" + dotted(300, "b") + " = 1\n",
      "a = " + std::string(200, '{') + dotted(400, "k") + " = 1" + std::string(200, '}') + "\n",
  };
  // Refused documents must fail with the depth message, not with some other parse error or a
  // crash.
  for (const std::string& text : deep) {
    auto doc = TomlDocument::parse(text);
    ASSERT_FALSE(doc);
    EXPECT_TRUE(doc.error().description.starts_with("keys nested more than 512 levels deep"))
        << doc.error().message();
  }
  // Dots in strings, comments and numbers are no keys.
  std::string numbers = dotted(2000, "1.5");
  // Changes the dot that joins two "1.5" segments into a comma. For three segments, "1.5.1.5.1.5"
  // becomes "1.5,1.5,1.5". Searching again from pos works because that occurrence no longer
  // matches.
  for (std::size_t pos = 0; (pos = numbers.find("1.5.", pos)) != std::string::npos;) numbers[pos + 3] = ',';
  // The header and the key below it nest 200 + 200 = 400 deep, under the limit. The 5000 dots in
  // the string and in the comment must not count.
  const std::string valid = "f = [" + numbers + "]\n[" + dotted(200, "a") + "]\n" + dotted(200, "b") +
                            " = '" + std::string(5000, '.') + "' # " + std::string(5000, '.') + "\n";
  auto doc = TomlDocument::parse(valid);
  ASSERT_TRUE(doc) << doc.error().message();
  // The array keeps all 2000 floats, so the dots inside numbers were read as decimal points and
  // not as key separators.
  EXPECT_EQ(doc->root().get("f")->children().size(), 2000u);
}

// The TOML reader hits undefined behaviour when it asks whether some non-ASCII characters (U+FEFD,
// "é", ...) are blanks, which it does outside strings and comments and after a line-ending backslash
// in a multi-line string. Such input must end in a clean error, at the character's position, while
// the same characters inside strings and comments still read. The sanitizer build is what catches a
// guard that lets one through.
TEST(TomlDocument, NonAsciiWhereTheReaderLooksForBlanks) {
  const std::string fefd = "\xEF\xBB\xBD";
  const std::string e_acute = "\xC3\xA9";
  struct Refused {
    std::string text;
    std::size_t line, column;
  };
  // The reader skips one leading byte-order mark. Any later one is refused at its own character
  // column, for example column 7 after "a = 1 ". After a line-ending backslash, blanks and then
  // the character, the error is at that character, as in column 11.
  const Refused refused[] = {
      {fefd, 1, 1},
      {"a = 1 " + fefd + "\n", 1, 7},
      {"a = 1" + fefd + "\n", 1, 6},
      {"a" + fefd + " = 1\n", 1, 2},
      {"x = 1\n[t" + fefd + "]\n", 2, 3},
      {"a = [1, " + fefd + "2]\n", 1, 9},
      {"a = 1 " + e_acute + "\n", 1, 7},
      {"\xEF\xBB\xBF" + fefd + "a = 1\n", 1, 1},  // a leading byte-order mark is skipped, this one is not
      {"a = \"x\" " + fefd + "\n", 1, 9},
      {"a = \"\"\"\\\n  " + e_acute + "\"\"\"\n", 2, 3},
      {"a = \"\"\"x\\ " + fefd + "\n\"\"\"\n", 1, 11},
      {"a = \"\"\"\\" + fefd + "\"\"\"\n", 1, 9},
      {"a = \"\"\"x\"\"\"\"\n" + e_acute + " = 1\n", 2, 1},
  };
  for (const auto& c : refused) {
    auto doc = TomlDocument::parse(c.text);
    ASSERT_FALSE(doc) << c.text;
    EXPECT_EQ(doc.error().line, c.line) << c.text << ": " << doc.error().message();
    EXPECT_EQ(doc.error().column, c.column) << c.text << ": " << doc.error().message();
  }
  // The same characters inside basic, literal and multi-line strings, in comments and in quoted
  // keys must still read, including after an escaped quote or backslash.
  const std::string read[] = {
      "a = \"" + fefd + "\"\n",
      "# " + fefd + e_acute + "\na = 1\n",
      "a = '" + fefd + "' # " + e_acute + "\n",
      "\"" + e_acute + "\" = 1\n[\"" + fefd + "\".x]\n",
      "a = '''" + fefd + "\n" + e_acute + "'''\n",
      "a = \"\"\"" + fefd + "\\\"\"\"\"\n",
      "a = \"\"\"x\\\n  y" + e_acute + "\"\"\"\nb = \"" + fefd + "\"\n",
      "a = \"\"\"x\"\"\"\"\"\nb = \"" + fefd + "\" # \\\n",
      "a = \"\\\\\" # " + fefd + "\n",
  };
  for (const auto& text : read) {
    auto doc = TomlDocument::parse(text);
    EXPECT_TRUE(doc) << text << ": " << doc.error().message();
  }
}

namespace {

// Two readings of one document hold the same values at the same places, in the same order.
void expect_same_tree(const TomlNode& a, const TomlNode& b, const std::string& where) {
  // Spans must match too, not only values, so both readers point at the same bytes.
  EXPECT_EQ(a.kind(), b.kind()) << where;
  EXPECT_EQ(a.form(), b.form()) << where;
  EXPECT_EQ(a.key(), b.key()) << where;
  EXPECT_EQ(a.key_span(), b.key_span()) << where;
  EXPECT_EQ(a.span(), b.span()) << where;
  EXPECT_EQ(a.string(), b.string()) << where;
  EXPECT_EQ(a.string_style(), b.string_style()) << where;
  EXPECT_EQ(a.integer(), b.integer()) << where;
  EXPECT_EQ(a.boolean(), b.boolean()) << where;
  ASSERT_EQ(a.children().size(), b.children().size()) << where;
  // Walks b's children alongside a's. The size was asserted equal just above, so the iterator
  // cannot run past the end.
  auto other = b.children().begin();
  for (const TomlNode* child : a.children()) {
    expect_same_tree(*child, **other, where + "/" + std::string(child->key()));
    ++other;
  }
  // For tables, get() must find each child by its key. This covers the lookup index a large table
  // uses, which must agree with children().
  if (a.is_table()) {
    for (const TomlNode* child : a.children()) EXPECT_EQ(a.get(child->key()), child) << where;
  }
}

}  // namespace

// Most manifests are read by the plain reader, and whatever it reads, it reads as the general reader
// does: the same nodes, or the same error where it is not the one that reads.
TEST(TomlDocument, ThePlainReaderReadsWhatTheGeneralReaderReads) {
  // 3000 inline tables under one header, then a header for a new key under the same table, so the
  // lookup runs over a table of that size.
  std::string many_entries = "[dependencies]\n";
  for (int i = 0; i < 3000; ++i) {
    many_entries += "l" + std::to_string(i) + " = { path = \"../vendor/l" + std::to_string(i) + "\" }\n";
  }
  // l5000 is not among l0 to l2999, so this header adds a new table instead of clashing with an
  // existing one.
  many_entries += "[dependencies.l5000]\nversion = \"1\"\n";
  // A table looked up after it has grown large is looked up through an index of its own.
  std::string wide = "[t]\n";
  // Forty keys, enough for later lookups in [t] to go through the table's own index.
  for (int i = 0; i < 40; ++i) wide += "k" + std::to_string(i) + " = 1\n";
  // Each of these must satisfy reads_plainly, and both readers must then give the same tree.
  const std::vector<std::string> plain = {
      "",
      "# only a comment \xC3\xA9\r\n\r\n",
      "\xEF\xBB\xBF"
      "a = 1\r\nb = 'x' # c\r\n",
      "[package]\nname = \"d\xC3\xA9mo\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = { version = "
      "\"1.0\", "
      "features = [\"derive\"] }\nwidget = '1.0'\n\"quoted-name\" = \"0.3\"\ngadget.workspace = true\n"
      "regex . version = \"1.10\"\n[dependencies.local]\npath = '../l'\nversion = '0.2'\n"
      "[target.'cfg(unix)'.dependencies]\nnix = \"0.27\"\n[[bin]]\nname = \"a\"\n[[bin]]\nname = \"b\"\n",
      "[project]\ndependencies = [\n    \"requests>=2.0\",  # http\n    'Django ~= 4.2',\n]\n"
      "[project.optional-dependencies]\ndev = [\"pytest>=7\", \"black==23.1.0\"]\n"
      "[tool.poetry.dependencies]\npython = \"^3.9\"\nflask = { version = \"^2.0\", extras = [\"async\"] }\n"
      "old = { version = 5 }\n",
      "[libraries]\nbom = { group = \"a\", name = \"b\", version.ref = \"v\" }\n"
      "core = { module = \"x:y\", version = { strictly = \"1\", prefer = \"1\" } }\n[versions]\nv = \"1\"\n",
      "[[a]]\n[a.b]\nx = 1\n[[a]]\n[a.b]\nx = 2\n[[a.c]]\n[[a.c]]\n",
      "[x.y.z]\n[x.y.w]\n[x.q]\n",
      "\t a\t=\t[ [1, 2], [\"a\", ['b']], [], {} ]\t\n",
      "\"\" = 1\n'e' . x = 2\n1.2 = 3\ntrue = false\n\"\xF0\x9F\xA6\x80\" = '\xE2\x80\x83'\n",
      "n = [0, 123456789012345678, 0 , 7,]\n",
      "t = {}\nu = { a.b = 1, a.c = { d = [true] } }\n",
      "[a]\nb.c.d = 1\nb.c.e = 2\nb.f = 3\n[a.g]\n",
      many_entries,
      wide + "d.x = 1\nd.y = 2\n[t.e]\n[t.e.f]\n[t.e.g]\n",
  };
  // Duplicates, redefinitions, other number and date forms, multi-line strings, control bytes, 1.1
  // syntax and broken headers. The test only needs whichever reader takes these to agree with the
  // general one, down to the exact error message.
  const std::vector<std::string> other = {
      "a = 1\na = 2\n",
      "[a]\n[a]\n",
      "a.b = 1\n[a]\n",
      "a.b = 1\n[a.b]\n",
      "a.b = 1\n[a.b.c]\n",
      "a.b = 1\na = 2\n",
      "a = { b = 1 }\n[a.c]\n",
      "a = { b = 1 }\na.c = 2\n",
      "a = { b = 1, b = 2 }\n",
      "a = { b.c = 1, b = 2 }\n",
      "a = []\n[[a]]\n",
      "[[a]]\n[a]\n",
      "[a]\n[[a]]\n",
      "[a.b]\n[a]\nc = 1\n",
      "[a.b]\n[a]\nb.c = 1\n",
      "a = 01\n",
      "a = 1_000\n",
      "a = -1\nb = +2\nc = 1.5\nd = 1e3\ne = inf\nf = 0x10\n",
      "a = 1979-05-27\n",
      "a = 1234567890123456789\n",
      "a = 99999999999999999999\n",
      "a = 1 b = 2\n",
      "a = tru\n",
      "a = truex\n",
      "a = \"x\n",
      "a = \"x\\ty\"\n",
      "a = \"\"\"x\"\"\"\n",
      "a = '''x'''\n",
      "a = \"x\x01\"\n",
      "a = 'x\x7F'\n",
      "# \x01\n",
      "# \xFF\n",
      "a = \"\xC3\"\n",
      "a = 1\rb = 2\n",
      "a = [1,,2]\n",
      "a = [1 2]\n",
      "a = [,]\n",
      "a = { b = 1, }\n",
      "a = { b = 1,\n c = 2 }\n",
      "a = { b = [\n1] }\n",
      "a = { b = 1 } # c\n",
      "[a\n",
      "[a]]\n",
      "[[a]\n",
      "[ [a]]\n",
      "[[[x]\n",
      "[]\n",
      "a = \n",
      "= 1\n",
      "a.\n",
      "a..b = 1\n",
      "\"a\" = 1\na = 2\n",
      "a = {}\n[a]\n",
      "[a]\nb = 1\n[a.b]\n",
      "x = [{a = 1}]\n[[x]]\n",
      "a = \"\\e\"\n",
      "a = 07:32\n",
      wide + "k3.x = 1\n",
      wide + "k39 = 2\n",
      wide + "[t.k7]\n",
      wide + "d.x = 1\n[t.d]\n",
  };
  for (qc::TomlVersion version : {qc::TomlVersion::V1_0, qc::TomlVersion::V1_1}) {
    for (const auto* documents : {&plain, &other}) {
      for (const std::string& text : *documents) {
        // The first 80 bytes name a failing document without printing the 3000-entry one in full.
        const std::string where = text.substr(0, 80);
        // Only the plain list has to be accepted by reads_plainly. The other list may go either
        // way.
        if (documents == &plain) {
          EXPECT_TRUE(qc::reads_plainly(text)) << where;
        }
        auto read = TomlDocument::parse(text, version);
        auto general = qc::parse_toml_generally(text, version);
        // Both readers must agree on whether the text parses before their messages or trees are
        // compared.
        ASSERT_EQ(read.has_value(), general.has_value()) << where;
        if (!read) {
          // Error texts must match in full, position included.
          EXPECT_EQ(read.error().message(), general.error().message()) << where;
          continue;
        }
        expect_same_tree(read->root(), general->root(), where);
      }
    }
  }
  // The four full samples, each in its own edition, go through the same comparison.
  for (const auto& [text, version] : kDocuments) {
    auto read = TomlDocument::parse(text, version);
    auto general = qc::parse_toml_generally(text, version);
    ASSERT_TRUE(read && general);
    expect_same_tree(read->root(), general->root(), text.substr(0, 40));
  }
}

// Documents put together at random from the pieces manifests are made of, and then damaged a little:
// whichever reader takes each one, the nodes (or the error) are those of the general reader. The generator
// starts from a fixed state, so a failure names a document that fails again.
TEST(TomlDocument, BothReadersAgreeOnDocumentsMadeAtRandom) {
  // Pieces that make duplicate keys and clashes between tables and arrays of tables likely once
  // lines are combined at random.
  const std::vector<std::string> headers = {"[a]", "[a.b]",   "[[a]]",   "[\"q r\"]", "[ a . b ]",
                                            "[b]", "[[a.c]]", "['l'.x]", "[a.b.c]",   "[dependencies]"};
  const std::vector<std::string> keys = {"a",   "b", "a.b",   "\"a\"",   "'b'",
                                         "c-d", "1", "x . y", "version", "e_f"};
  const std::vector<std::string> values = {"1",
                                           "0",
                                           "-1",
                                           "\"x\"",
                                           "'y'",
                                           "true",
                                           "false",
                                           "[1, 2]",
                                           "[]",
                                           "{}",
                                           "{ x = 1 }",
                                           "{ a.b = \"s\" }",
                                           "[ \"a\", ]",
                                           "\"\xC3\xA9\"",
                                           "[[1], ['z']]",
                                           "{ version = \"1.0\", features = [\"f\"] }",
                                           "12345678901234",
                                           "\"a\\\"b\"",
                                           "1.5",
                                           "'''m'''"};
  // The damage inserts one of these bytes: a structural character, a quote, a comment sign, a line
  // end or a blank.
  const std::string noise = "=[]{},\"'\n #\r.x1\t";
  // A fixed nonzero seed, so every run produces the same 4000 documents.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // A shift-and-xor step. Each step maps a nonzero state to a nonzero state, so the sequence never
  // sticks at zero. bound must be nonzero.
  auto next = [&](std::size_t bound) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<std::size_t>(state % bound);
  };
  for (int round = 0; round < 4000; ++round) {
    std::string text;
    // Each document has 1 to 8 lines.
    const std::size_t lines = 1 + next(8);
    for (std::size_t i = 0; i < lines; ++i) {
      if (next(4) == 0) {
        text += headers[next(headers.size())];
      } else {
        // About one line in three has "=" written without spaces around it.
        text += keys[next(keys.size())] + (next(3) == 0 ? "=" : " = ") + values[next(values.size())];
      }
      if (next(6) == 0) text += " # c";
      text += next(10) == 0 ? "\r\n" : "\n";
    }
    // Zero to two damages. Each one erases a single byte or inserts a single noise byte at a
    // random place.
    for (std::size_t damage = next(3); damage > 0 && !text.empty(); --damage) {
      const std::size_t at = next(text.size());
      if (next(2) == 0) {
        text.erase(at, 1);
      } else {
        text.insert(at, 1, noise[next(noise.size())]);
      }
    }
    // Each damaged text is read in both editions, because 1.1 accepts some texts that 1.0 refuses.
    for (qc::TomlVersion version : {qc::TomlVersion::V1_0, qc::TomlVersion::V1_1}) {
      auto read = TomlDocument::parse(text, version);
      auto general = qc::parse_toml_generally(text, version);
      ASSERT_EQ(read.has_value(), general.has_value()) << text;
      if (!read) {
        EXPECT_EQ(read.error().message(), general.error().message()) << text;
        continue;
      }
      expect_same_tree(read->root(), general->root(), text);
    }
  }
}
