/*
 * Checks the ASCII helpers: trimming with the default or an explicit character set, stripping
 * leading "v"s, comparing and lowering by case in ASCII only, and strict 64-bit decimal parsing.
 */
#include "core/ascii.hpp"

#include <gtest/gtest.h>

namespace qc = quillrake::core;

namespace {

TEST(Ascii, TrimsFoldsAndCompares) {
  EXPECT_EQ(qc::trim(" \t\r\nx y\v\f "), "x y");
  EXPECT_EQ(qc::trim("  "), "");
  // With the explicit set " \t", the trailing "\r\n" is not in the set and stays.
  EXPECT_EQ(qc::trim(" x\r\n", " \t"), "x\r\n");
  EXPECT_EQ(qc::trim_start(" \tx ", " \t"), "x ");
  EXPECT_EQ(qc::trim_end(" x\r\n", "\r\n"), " x");
  EXPECT_EQ(qc::strip_leading_v("vv1.2"), "1.2");
  EXPECT_TRUE(qc::ascii_iequals("ExcludesFile", "excludesfile"));
  // Only ASCII letters fold, so multi-byte sequences that differ in a non-ASCII byte stay unequal.
  EXPECT_FALSE(qc::ascii_iequals("\xc3\x84", "\xc3\xa4"));
  EXPECT_EQ(qc::ascii_lower("AbC\xc3\x84"), "abc\xc3\x84");
}

// The one decimal reader of SDK levels, rule keys and rate-limit resets: digits only, never wrapping.
TEST(Ascii, ParsesDecimalsWithinSixtyFourBits) {
  EXPECT_EQ(qc::parse_decimal("0"), 0u);
  EXPECT_EQ(qc::parse_decimal("0042"), 42u);
  // The largest value, 2^64 - 1, is accepted.
  EXPECT_EQ(qc::parse_decimal("18446744073709551615"), UINT64_MAX);
  // "18446744073709551616" is one past the maximum and is rejected rather than wrapped to 0.
  // Signs, spaces, fractions, exponents and non-ASCII bytes are rejected too.
  for (const char* bad : {"", "+1", "-1", " 1", "1 ", "1.0", "1e3", "18446744073709551616",
                          "18446744073709551620", "99999999999999999999", "\xd9\xa1"})
    EXPECT_EQ(qc::parse_decimal(bad), std::nullopt) << bad;
}

}  // namespace
