/*
 * Tests applying a list of patches to a text, each patch being a replacement string with start and
 * end byte offsets. Disjoint ranges must apply whatever their list order. Overlaps, ranges outside
 * the text and ranges that split a UTF-8 character must be refused. Insertions at a shared offset
 * must land in a fixed order. A randomized test compares the result with replacing one patch at a
 * time from the highest start down.
 */
#include "core/patch.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace qc = quillrake::core;
using qc::Patch;
using qc::PatchError;

namespace {

// Applies the patches and expects success. On failure the error's debug text is reported, and
// "<error>" is returned so the caller's comparison fails too.
std::string apply_ok(std::string_view source, const std::vector<Patch>& patches) {
  auto out = qc::apply_text_patches(source, patches);
  EXPECT_TRUE(out.has_value()) << out.error().debug();
  return out.value_or("<error>");
}

}  // namespace

TEST(ApplyTextPatches, ReplacesRangesWhateverTheirOrder) {
  const std::string source = "0123456789abcdefghij";
  struct Case {
    const char* name;
    std::vector<Patch> patches;
    const char* expected;
  };
  // Ranges are half-open, so [0,10) and [10,12) only touch and are accepted. In "ascending", A
  // replaces "1", BBB replaces "5", and the empty string deletes bytes 8..12 ("89ab").
  const Case cases[] = {
      {"empty list", {}, "0123456789abcdefghij"},
      {"touching ranges", {{"X", 0, 10}, {"Y", 10, 12}}, "XYcdefghij"},
      {"ascending", {{"A", 1, 2}, {"BBB", 5, 6}, {"", 8, 12}}, "0A234BBB67cdefghij"},
      {"descending", {{"", 8, 12}, {"BBB", 5, 6}, {"A", 1, 2}}, "0A234BBB67cdefghij"},
      {"mixed", {{"BBB", 5, 6}, {"", 8, 12}, {"A", 1, 2}}, "0A234BBB67cdefghij"},
      {"insertion", {{"<>", 3, 3}}, "012<>3456789abcdefghij"},
      {"whole text", {{"new", 0, 20}}, "new"},
      {"at the end", {{"!", 20, 20}}, "0123456789abcdefghij!"},
  };
  for (const Case& c : cases) EXPECT_EQ(apply_ok(source, c.patches), c.expected) << c.name;
}

TEST(ApplyTextPatches, RejectsOverlapsBeforeWritingAnything) {
  const std::string source = "0123456789abcdef";
  // Two ranges overlap when they share at least one byte. For example, 5..9 and 8..12 share byte
  // 8, and an insertion at 6 falls strictly inside 5..7.
  const std::vector<std::vector<Patch>> lists = {
      {{"a", 5, 9}, {"b", 8, 12}},
      {{"b", 8, 12}, {"a", 5, 9}},
      {{"a", 5, 9}, {"b", 5, 9}},                  // the same range twice
      {{"a", 5, 6}, {"b", 0, 16}, {"c", 10, 11}},  // one range encloses others
      {{"x", 0, 1}, {"a", 5, 7}, {"b", 6, 6}},     // an insertion inside a replaced range
  };
  for (const auto& patches : lists) {
    auto out = qc::apply_text_patches(source, patches);
    ASSERT_FALSE(out.has_value());
    // Each list fails with the same overlap error, and both text forms of that error are checked.
    EXPECT_EQ(out.error(), PatchError::overlapping());
    EXPECT_EQ(out.error().display(), "overlapping patches detected");
    EXPECT_EQ(out.error().debug(), "OverlappingPatches");
  }
}

TEST(ApplyTextPatches, SharedStartsAreOrderedDeterministically) {
  const std::string source = "abcdef";
  // An insertion at the start of a replaced range goes before the replacement, in either list order.
  EXPECT_EQ(apply_ok(source, {{"<", 2, 2}, {"XY", 2, 4}}), "ab<XYef");
  EXPECT_EQ(apply_ok(source, {{"XY", 2, 4}, {"<", 2, 2}}), "ab<XYef");
  // An insertion at its end goes after it.
  EXPECT_EQ(apply_ok(source, {{">", 4, 4}, {"XY", 2, 4}}), "abXY>ef");
  // Insertions at one offset keep their list order.
  EXPECT_EQ(apply_ok(source, {{"1", 3, 3}, {"2", 3, 3}, {"3", 3, 3}}), "abc123def");
  // Same-offset insertions are not sorted by content, so "3", "1", "2" stay in that order.
  EXPECT_EQ(apply_ok(source, {{"3", 3, 3}, {"1", 3, 3}, {"2", 3, 3}}), "abc312def");
}

TEST(ApplyTextPatches, RejectsRangesOutsideTheTextOrInsideACharacter) {
  const std::string source = "a\xC3\xA9z";  // "aéz": é is two bytes at 1..3
  struct Case {
    std::size_t start, end;
  };
  // The source is 4 bytes, with é at 1..3. The cases are: a reversed range; an end past the text;
  // a start past the text; a start inside é; an end inside é; an insertion inside é; and npos at
  // both ends. Each error carries the offending start and end.
  const Case bad[] = {{3, 2}, {0, 5}, {5, 5}, {2, 3}, {1, 2}, {2, 2}, {std::string::npos, std::string::npos}};
  for (const Case& c : bad) {
    auto out = qc::apply_text_patches(source, std::vector<Patch>{{"x", c.start, c.end}});
    ASSERT_FALSE(out.has_value()) << c.start << ".." << c.end;
    EXPECT_EQ(out.error(), PatchError::invalid_range(c.start, c.end));
  }
  EXPECT_EQ(qc::apply_text_patches(source, std::vector<Patch>{{"x", 2, 3}}).error().display(),
            "invalid patch range: 2..3");
  // A valid range is still refused when another one is invalid.
  EXPECT_FALSE(qc::apply_text_patches(source, std::vector<Patch>{{"x", 0, 1}, {"y", 2, 4}}).has_value());
  // Replacing the whole two-byte é at 1..3 is accepted.
  EXPECT_EQ(apply_ok(source, {{"E", 1, 3}}), "aEz");
}

// Expected offsets: the stray byte at 0 and each byte of the cut-off sequence at 2 and 3 stand
// alone, so 0 to 5 are all boundaries. Offsets 6 to 8 fall inside the four-byte character, 9 is
// the end of the text, and 10 lies past it.
TEST(IsCharBoundary, TreatsIllFormedBytesAsCharactersOfTheirOwn) {
  // A stray continuation byte, a truncated three-byte sequence, then a four-byte character.
  const std::string text = "\x80x\xE2\x82y\xF0\x9F\x98\x80";
  for (std::size_t i = 0; i <= 5; ++i) EXPECT_TRUE(qc::is_char_boundary(text, i)) << i;
  for (std::size_t i = 6; i <= 8; ++i) EXPECT_FALSE(qc::is_char_boundary(text, i)) << i;
  EXPECT_TRUE(qc::is_char_boundary(text, 9));
  EXPECT_FALSE(qc::is_char_boundary(text, 10));
}

// Random disjoint patch sets against the plain definition: apply one by one from the highest start.
TEST(ApplyTextPatches, MatchesOneByOneReplacementOnRandomInput) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(7);
  for (int round = 0; round < 300; ++round) {
    std::string source(std::uniform_int_distribution<int>(0, 40)(rng), 'a');
    for (char& c : source) c = static_cast<char>('a' + rng() % 26);
    std::vector<Patch> patches;
    std::size_t pos = 0;
    // Each start is at least `pos`. After an insertion, `pos` moves one past it, so no two patches
    // share an offset whose order a shuffle could change. Ranges may still touch.
    while (pos <= source.size() && patches.size() < 6) {
      std::size_t start = pos + rng() % 5;
      if (start > source.size()) break;
      std::size_t end = std::min(source.size(), start + rng() % 4);
      // Each patch uses its own letter, and a length of 0 to 3, so deletions also occur.
      patches.push_back({std::string(rng() % 4, static_cast<char>('A' + patches.size())), start, end});
      pos = end + (end == start ? 1 : 0);
    }
    std::vector<Patch> reference = patches;
    // Replacing from the highest start down keeps every lower offset valid, since each replace
    // only shifts the text after it. The stable sort keeps list order for equal starts.
    std::stable_sort(reference.begin(), reference.end(),
                     [](const Patch& a, const Patch& b) { return a.start > b.start; });
    std::string expected = source;
    for (const Patch& p : reference) expected.replace(p.start, p.end - p.start, p.replacement);
    // The shuffle checks that the result does not depend on list order.
    std::shuffle(patches.begin(), patches.end(), rng);
    EXPECT_EQ(apply_ok(source, patches), expected) << "round " << round;
  }
}
