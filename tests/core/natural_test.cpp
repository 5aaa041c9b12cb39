#include "core/natural.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qc = quillrake::core;

TEST(Natural, ReadsWritesAndCountsOnWithoutALimit) {
  EXPECT_EQ(qc::Natural().text(), "0");
  EXPECT_EQ(qc::Natural::from_digits("000").text(), "0");
  EXPECT_EQ(qc::Natural::from_digits("007").text(), "7");
  EXPECT_EQ(qc::Natural(18446744073709551615u).next().text(), "18446744073709551616");
  EXPECT_EQ(qc::Natural::from_digits("999").next().text(), "1000");
  EXPECT_EQ(qc::Natural::from_digits("1299").next().text(), "1300");
  EXPECT_TRUE(qc::Natural::from_digits("00").is_zero());
}

TEST(Natural, OrdersByValue) {
  const std::vector<std::string> ascending = {"0",
                                              "9",
                                              "10",
                                              "0011",
                                              "99",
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
