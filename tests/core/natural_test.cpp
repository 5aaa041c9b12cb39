/*
 * Tests an unbounded natural number type. It reads decimal digits with leading zeros, prints them
 * back, and counts on past the 64-bit word limit. Copies and moves must keep the value, and
 * ordering must follow the number rather than its text.
 */
#include "core/natural.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace qc = quillrake::core;

TEST(Natural, ReadsWritesAndCountsOnWithoutALimit) {
  EXPECT_EQ(qc::Natural().text(), "0");
  EXPECT_EQ(qc::Natural::from_digits("000").text(), "0");
  EXPECT_EQ(qc::Natural::from_digits("007").text(), "7");
  // 2^64 - 1 plus one must give 2^64, which no 64-bit word can hold.
  EXPECT_EQ(qc::Natural(18446744073709551615u).next().text(), "18446744073709551616");
  // The carry runs through every digit: 999 becomes 1000, while in 1299 only the two trailing
  // nines roll over, giving 1300.
  EXPECT_EQ(qc::Natural::from_digits("999").next().text(), "1000");
  EXPECT_EQ(qc::Natural::from_digits("1299").next().text(), "1300");
  EXPECT_TRUE(qc::Natural::from_digits("00").is_zero());
  // 2^63 - 1 is the largest number held in a word; the next one is held as digits.
  EXPECT_EQ(qc::Natural::from_digits("9223372036854775807").next().text(), "9223372036854775808");
  // A leading zero on a value just past 2^63 - 1 must still equal the same number built from an
  // unsigned word.
  EXPECT_EQ(qc::Natural::from_digits("09223372036854775808"), qc::Natural(9223372036854775808u));
  EXPECT_FALSE(qc::Natural::from_digits("10000000000000000000").is_zero());
}

TEST(Natural, CopiesAndMovesKeepTheirValue) {
  // The three values are a small number, one just past the word limit and one far beyond 64 bits,
  // so each size is copied, assigned and moved.
  for (std::string digits : {"12", "9223372036854775808", "123456789012345678901234567890"}) {
    const qc::Natural original = qc::Natural::from_digits(digits);
    qc::Natural copy = original;
    qc::Natural assigned(7);
    assigned = copy;
    qc::Natural moved = std::move(copy);
    // The moved-from object must take a new value again.
    copy = qc::Natural(3);
    // Self-assignment must leave the value intact.
    assigned = assigned;
    EXPECT_EQ(original.text(), digits);
    EXPECT_EQ(assigned.text(), digits);
    EXPECT_EQ(moved.text(), digits);
    EXPECT_EQ(copy.text(), "3");
  }
}

TEST(Natural, OrdersByValue) {
  // "0011" sits between 10 and 99: by text it would sort first, but by value it is eleven.
  const std::vector<std::string> ascending = {"0",
                                              "9",
                                              "10",
                                              "0011",
                                              "99",
                                              "9223372036854775807",
                                              "9223372036854775808",
                                              "18446744073709551615",
                                              "18446744073709551616",
                                              "99999999999999999999",
                                              "100000000000000000000"};
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    auto a = qc::Natural::from_digits(ascending[i]);
    auto b = qc::Natural::from_digits(ascending[i + 1]);
    EXPECT_LT(a, b) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_NE(a, b);
  }
  EXPECT_EQ(qc::Natural::from_digits("0042"), qc::Natural(42));
}
