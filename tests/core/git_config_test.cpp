/*
 * Checks that git_config_excludes_file takes core's excludesFile from git config text: section and
 * key match in any case, the last setting wins, and quotes, escapes, comments and continued lines
 * are undone.
 */
#include "core/git_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qc = quillrake::core;

TEST(GitConfig, FindsCoreExcludesFile) {
  struct Case {
    const char* text;
    std::optional<std::string> expected;
  };
  // A subsection, another section or a key with no value gives nullopt.
  const Case cases[] = {
      {"[core]\n\texcludesFile = ~/x\n", "~/x"},
      {"[core]\nexcludesfile = \"/a b\" ; comment\n", "/a b"},
      {"[Core]\nExcludesFile=/x\n[core]\nexcludesFile=/y\n", "/y"},
      {"[core \"sub\"]\nexcludesFile=/x\n", std::nullopt},
      {"[user]\nexcludesFile=/x\n", std::nullopt},
      {"[core]\nexcludesFile = /a\\\\b\\\"c\n", "/a\\b\"c"},
      {"[core] excludesFile = /same-line\n", "/same-line"},
      {"[core]\nexcludesFile = /x # trailing comment\n", "/x"},
      {"[core]\n  excludesFile = /x\\\n/y\n", "/x/y"},
      {"# only a comment\n", std::nullopt},
      {"[core]\nexcludesFile\n", std::nullopt},
  };
  for (const auto& c : cases) {
    // The config text is printed to name a failing case.
    EXPECT_EQ(qc::git_config_excludes_file(c.text), c.expected) << c.text;
  }
}
