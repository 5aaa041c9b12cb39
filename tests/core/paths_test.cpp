/*
 * Tests path helpers. The string comparison of a path key must agree with `compare_paths`,
 * ancestor chains stop at an optional root, and containment and sameness are tested in both
 * lexical directions.
 */
#include "core/paths.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

namespace qc = quillrake::core;
using Paths = std::vector<std::filesystem::path>;

namespace {

TEST(PathKey, OrdersAndEquatesLikeComponentComparison) {
  const std::vector<std::filesystem::path> paths = {
      "a",    "a/b", "a//b", "a/b/", "a-c", "a/b-c", "a/b/c", "ab",  "/",     "/a",
      "/a/b", "//a", "./a",  ".",    "a/.", "a/./b", "",      "b/a", "a b/c", "a\tb",
  };
  // Every pair is checked, and the key's comparison is reduced to its sign. Raw text would put
  // "a-c" before "a/b" because '-' sorts below '/'; space and tab test the same point.
  for (const auto& x : paths) {
    for (const auto& y : paths) {
      const int want = qc::compare_paths(x, y);
      const int got = qc::path_key(x).compare(qc::path_key(y));
      EXPECT_EQ(got < 0 ? -1 : (got > 0 ? 1 : 0), want) << x << " vs " << y;
    }
  }
}

TEST(PathHelpers, ChainsStayInsideTheRoot) {
  // The chain runs from the path itself up to and including the root.
  EXPECT_EQ(qc::self_and_ancestors("/p/a/b", "/p"), (Paths{"/p/a/b", "/p/a", "/p"}));
  // A path outside the root has no chain.
  EXPECT_TRUE(qc::self_and_ancestors("/q", "/p").empty());
  // A trailing slash on the root does not change where the chain stops.
  EXPECT_EQ(qc::self_and_ancestors("/p", "/p/"), (Paths{"/p"}));
  EXPECT_TRUE(qc::path_within("/p/a", "/p"));
  EXPECT_TRUE(qc::path_within("/p/a", "/p/"));
  EXPECT_TRUE(qc::path_within("/p", "/p"));
  // "/pa" starts with the text "/p" but is not inside it.
  EXPECT_FALSE(qc::path_within("/pa", "/p"));
  EXPECT_FALSE(qc::path_within("/p", "/p/a"));
  EXPECT_TRUE(qc::same_path("/p//a", "/p/a"));
}

TEST(PathHelpers, WithoutARootChainsGoToTheTop) {
  EXPECT_EQ(qc::self_and_ancestors("/p/a"), (Paths{"/p/a", "/p", "/"}));
  // A relative path stops at its first component rather than going on to "." or "".
  EXPECT_EQ(qc::self_and_ancestors("p/a"), (Paths{"p/a", "p"}));
  EXPECT_TRUE(qc::self_and_ancestors("").empty());
}

}  // namespace
