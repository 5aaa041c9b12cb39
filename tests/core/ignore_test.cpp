#include "core/ignore.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "core/temp_tree.hpp"
#include "core/walk.hpp"

namespace qc = quillrake::core;
using quillrake::test::PrivateHome;
using quillrake::test::TempTree;

TEST(IgnoreFile, UnreadableIgnoreFileIsAnErrorButAMissingOneIsNot) {
  TempTree t;
  t.dir("sub/.gitignore");
  auto missing = qc::read_ignore_file(t / "nope");
  ASSERT_TRUE(missing.has_value());
  EXPECT_FALSE(missing->has_value());
  EXPECT_FALSE(qc::read_ignore_file(t / "sub/.gitignore").has_value());
}

namespace {

void run(const std::string& command) {
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The paths (relative to `repo`) that git reports as ignored.
std::set<std::string> git_ignored(const std::filesystem::path& repo, const std::vector<std::string>& paths) {
  std::string list;
  for (const auto& p : paths) list += p + '\0';
  auto input = repo.parent_path() / (repo.filename().native() + "-paths");
  std::ofstream(input, std::ios::binary) << list;
  std::string cmd = "git -C " + quote(repo.native()) + " check-ignore --stdin -z < " + quote(input.native()) +
                    " 2>/dev/null";
  std::set<std::string> out;
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return out;
  std::string buf;
  int c;
  while ((c = std::fgetc(pipe)) != EOF) {
    if (c == '\0') {
      out.insert(buf);
      buf.clear();
    } else {
      buf += static_cast<char>(c);
    }
  }
  int status = ::pclose(pipe);
  // 0: some ignored, 1: none ignored; anything else is a failure of git itself.
  EXPECT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1)) << cmd;
  std::filesystem::remove(input);
  return out;
}

// Every path below `root` the walker visits, relative to `root`; only ".git" is pruned.
std::set<std::string> walked(const std::filesystem::path& root) {
  std::set<std::string> out;
  qc::WalkOptions options;
  options.filter = [](const qc::WalkEntry& e) { return std::filesystem::path(e.path).filename() != ".git"; };
  auto r = qc::walk_tree(root, options, [&](const qc::WalkEntry& e) {
    if (e.depth > 0) out.insert(std::filesystem::path(e.path).lexically_relative(root).native());
  });
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  return out;
}

struct GitCase {
  const char* gitignore;
  std::vector<std::string> entries;  // "x/" a directory, "x@target" a symbolic link, else a file
  std::vector<std::pair<const char*, const char*>> nested = {};  // further .gitignore files
};

// Builds each case in its own directory of one repository and records every path it created.
std::vector<std::string> build_cases(const TempTree& repo, const std::vector<GitCase>& cases) {
  std::vector<std::string> all;
  auto add_with_parents = [&](std::string rel) {
    while (true) {
      all.push_back(rel);
      auto slash = rel.rfind('/');
      if (slash == std::string::npos) break;
      rel = rel.substr(0, slash);
    }
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string dir = "case" + std::to_string(i);
    repo.file(dir + "/.gitignore", cases[i].gitignore);
    add_with_parents(dir + "/.gitignore");
    for (const auto& [path, content] : cases[i].nested) {
      repo.file(dir + "/" + path, content);
      add_with_parents(dir + "/" + path);
    }
    for (const auto& e : cases[i].entries) {
      if (e.ends_with('/')) {
        repo.dir(dir + "/" + e);
        add_with_parents(dir + "/" + e.substr(0, e.size() - 1));
      } else if (auto at = e.find('@'); at != std::string::npos) {
        repo.symlink(e.substr(at + 1), dir + "/" + e.substr(0, at));
        add_with_parents(dir + "/" + e.substr(0, at));
      } else {
        repo.file(dir + "/" + e);
        add_with_parents(dir + "/" + e);
      }
    }
  }
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  return all;
}

void expect_same_as_git(const TempTree& repo, const std::vector<std::string>& paths) {
  auto ignored = git_ignored(repo.root(), paths);
  auto visible = walked(repo.root());
  for (const auto& p : paths) {
    bool git_says_ignored = ignored.contains(p);
    bool we_walk_it = visible.contains(p);
    EXPECT_NE(git_says_ignored, we_walk_it)
        << p << (git_says_ignored ? ": git ignores it" : ": git keeps it");
  }
}

}  // namespace

TEST(GitignoreDifferential, PatternTableAgreesWithGit) {
  PrivateHome home;
  TempTree repo;
  run("git -C " + quote(repo.root().native()) + " init -q");
  const std::vector<GitCase> cases = {
      // comments, blank lines, escapes of "#" and "!"
      {"# comment\n\nfoo\n\\#hash\n\\!bang\n", {"foo", "# comment", "#hash", "!bang", "bar"}},
      // negation: the last matching pattern wins
      {"*.log\n!keep.log\n", {"a.log", "keep.log", "b.txt", "sub/keep.log", "sub/c.log"}},
      {"!keep.log\n*.log\n", {"a.log", "keep.log"}},
      // trailing spaces are trimmed unless escaped; tabs are kept
      {"foo  \nbar\\ \ntab\t\n", {"foo", "bar ", "bar", "tab\t", "tab"}},
      // directory-only patterns
      {"logs/\n", {"logs/a", "sub/logs/b", "other/logs", "linked@logs"}},
      // anchoring: a leading or middle slash anchors to the file's directory
      {"/top\na/b\n", {"top", "sub/top", "a/b", "x/a/b"}},
      {"a/*.c\n?.txt\n", {"a/x.c", "a/y/x.c", "a.txt", "ab.txt", "b/c.txt"}},
      // character classes
      {"[abc].md\n[!abc]x\n[[:digit:]]*.dat\n[^q]z\n[a-c]r\n",
       {"a.md", "d.md", "ax", "dx", "1.dat", "x1.dat", "qz", "pz", "br", "dr"}},
      // a class that never closes matches nothing
      {"[abc\n", {"[abc", "a", "b"}},
      // "**" in its three positions, and elsewhere as a plain "*"
      {"**/foo\n", {"foo", "a/foo", "a/b/foo", "foox"}},
      {"a/**/b\n", {"a/b", "a/x/b", "a/x/y/b", "c/a/b"}},
      {"a/**\n", {"a/x", "a/y/z", "b/a/x"}},
      {"x**y\n", {"xay", "xy", "x/y"}},
      {"**/d/**/e\n", {"d/e", "p/d/q/e", "d/f"}},
      // an excluded directory cannot have its files re-included ...
      {"dir/\n!dir/keep\n", {"dir/keep", "dir/other"}},
      // ... but its contents can be excluded and selectively kept
      {"dir/*\n!dir/keep\n", {"dir/keep", "dir/other", "dir/sub/x"}},
      {"*\n!*/\n!*.txt\n", {"a.txt", "b.bin", "sub/c.txt", "sub/d.bin"}},
      // escaped wildcards and a trailing backslash
      {"\\*star\nfoo\\\n", {"*star", "xstar", "foo\\", "foo"}},
      // CRLF line ends and a byte-order mark
      {"\xEF\xBB\xBF"
       "bom\r\ncrlf\r\n",
       {"bom", "crlf", "crlf\r"}},
      // case-sensitive, suffix patterns
      {"Foo\n*.c\n", {"foo", "Foo", "a.c", "dir/b.c", "c.cc"}},
      {"doc/*.txt\n", {"doc/notes.txt", "doc/server/arch.txt"}},
      // a deeper .gitignore overrides a shallower one, and anchors to its own directory
      {"*.tmp\n/x\n",
       {"a.tmp", "sub/keep.tmp", "sub/b.tmp", "x", "sub/x", "sub/y/x"},
       {{"sub/.gitignore", "!keep.tmp\n/x\n"}}},
      // a pattern that ignores the ignore file itself, and a bare negation
      {"!\n.gitignore\n", {"a"}},
      // odd corners: a lone "**", "/", "*/", anchored directory-only and pathname directory-only
      {"**\n", {"a", "b/c"}},
      {"/\n*/\n", {"f", "d/g"}},
      {"/*/\na/b/\n", {"top/x", "f", "a/b/c", "z/a/b/c", "a/bb"}},
      {"*/b\n", {"a/b", "a/c/b", "b"}},
      // more classes: blank and space, dashes, reversed ranges, escaped brackets
      {"x[[:space:]]y\n[a-c-e]q\n[z-a]w\n\\[lit\n[!]]n\n",
       {"x y", "x\ty", "xzy", "bq", "-q", "dq", "eq", "aw", "zw", "[lit", "an", "]n"}},
      // spaces inside and at the start of a pattern
      {" lead\nmid dle\n\\ \n", {" lead", "lead", "mid dle", " "}},
      // a negation that re-includes a directory the parent list excluded
      {"build*\n!buildkeep/\n", {"build1/x", "buildkeep/y", "buildfile"}},
      // git does not read a .gitignore through a symbolic link
      {"", {"sub/a", "sub/.gitignore@../real-ignore"}, {{"real-ignore", "a\n"}}},
      // UTF-8 and other bytes in names
      {"\xC3\xA9t\xC3\xA9\n[\xC3\xA9]x\n", {"\xC3\xA9t\xC3\xA9", "\xC3\xA9x", "ex"}},
      // runs of "**" segments mean one, also after a literal head and at the end
      {"**/**/**/zz\n", {"zz", "a/zz", "a/b/c/zz", "a/zzz"}},
      {"a/**/**/b\n", {"a/b", "a/x/b", "a/x/y/b", "b"}},
      {"/x/**/***/**\n", {"x/a", "x/b/c/d", "y/x/a"}},
      {"**/**\n!keep\n", {"keep", "a/keep", "other"}},
      // a star that cannot find its literal in one directory leaves the "**" free to look deeper
      {"**/a*b/c\n", {"q/a/ab/c", "q/a/x/ab/c", "a/x/ab/c", "q/a/x/c"}},
      {"**/*b/b\n", {"a/ca/ab/b/c", "a/ca/ac/b"}},
      // the literal head is compared on its own, so a "**" right after it is a "**" of its own
      {"c**/a\n", {"ca/aab", "c/a", "cx/y/a", "b/ca"}},
      {"a**/***\n", {"a", "ac", "b"}},
  };
  auto paths = build_cases(repo, cases);
  expect_same_as_git(repo, paths);
}

TEST(GitignoreDifferential, ExcludeAndGlobalFilesAgreeWithGit) {
  PrivateHome home;
  TempTree repo;
  run("git -C " + quote(repo.root().native()) + " init -q");
  home.home().file(".gitconfig", "[core]\n\texcludesFile = ~/global-ignore\n");
  home.home().file("global-ignore", "*.tmp\n*.bak\n!keep.bak\n/rooted\n");
  // Not read: core.excludesFile wins over the XDG default.
  home.home().file(".config/git/ignore", "*.txt\n");
  repo.file(".git/info/exclude", "*.log\n!b.tmp\n");
  repo.file(".gitignore", "!a.log\n");
  std::vector<std::string> paths = {".gitignore", "a.log",     "c.log",    "b.tmp",  "c.tmp",
                                    "x.bak",      "keep.bak",  "n.txt",    "rooted", "sub/rooted",
                                    "sub",        "sub/d.log", "sub/e.tmp"};
  for (const auto& p : paths) {
    if (p != ".gitignore" && p != "sub") repo.file(p);
  }
  expect_same_as_git(repo, paths);
}

TEST(GitignoreDifferential, XdgIgnoreIsTheDefaultGlobalFile) {
  PrivateHome home;
  TempTree repo;
  run("git -C " + quote(repo.root().native()) + " init -q");
  home.home().file(".config/git/ignore", "*.txt\n");
  repo.file("a.txt");
  repo.file("b.md");
  expect_same_as_git(repo, {"a.txt", "b.md"});
  EXPECT_EQ(walked(repo.root()), (std::set<std::string>{"b.md"}));
}
