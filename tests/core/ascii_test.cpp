#include "core/ascii.hpp"

#include <gtest/gtest.h>

namespace qc = quillrake::core;

namespace {

TEST(Ascii, TrimsFoldsAndCompares) {
  EXPECT_EQ(qc::trim(" \t\r\nx y\v\f "), "x y");
  EXPECT_EQ(qc::trim("  "), "");
  EXPECT_EQ(qc::trim(" x\r\n", " \t"), "x\r\n");
  EXPECT_EQ(qc::trim_start(" \tx ", " \t"), "x ");
  EXPECT_EQ(qc::trim_end(" x\r\n", "\r\n"), " x");
  EXPECT_EQ(qc::strip_leading_v("vv1.2"), "1.2");
  EXPECT_TRUE(qc::ascii_iequals("ExcludesFile", "excludesfile"));
  EXPECT_FALSE(qc::ascii_iequals("\xc3\x84", "\xc3\xa4"));
  EXPECT_EQ(qc::ascii_lower("AbC\xc3\x84"), "abc\xc3\x84");
}

}  // namespace
