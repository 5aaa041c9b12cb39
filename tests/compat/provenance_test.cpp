/*
 * Tests the conversion of strict YYYY-MM-DD text into a day number counted from 0001-01-01 as day
 * 0, rejecting anything malformed or impossible. It also checks the clock-based current day and
 * the provenance records built from a verification date and a run day. A provenance's age is the
 * run day minus the verified day. It is stale past 180 days and future when the age is negative.
 * The last test ties the built-in rules' provenance flags to the day passed to
 * load_compatibility_rules.
 */
#include "compat/provenance.hpp"

#include <gtest/gtest.h>

#include "compat/rules.hpp"

namespace quillrake::compat {
namespace {

TEST(GregorianDay, ValidAndInvalidDates) {
  EXPECT_EQ(parse_gregorian_day("0001-01-01"), 0);
  EXPECT_EQ(parse_gregorian_day("1970-01-01"), kUnixEpochDay);
  // 2000 is a leap year, divisible by 400, so 28 February to 1 March spans two days.
  EXPECT_EQ(parse_gregorian_day("2000-03-01").value() - parse_gregorian_day("2000-02-28").value(), 2);
  EXPECT_EQ(parse_gregorian_day("2027-01-01").value() - parse_gregorian_day("2026-01-01").value(), 365);
  EXPECT_EQ(parse_gregorian_day("2025-01-01").value() - parse_gregorian_day("2024-01-01").value(), 366);
  for (std::string_view ok : {"2024-02-29", "2000-02-29", "9999-12-31", "2026-12-31"})
    EXPECT_TRUE(parse_gregorian_day(ok)) << ok;
  EXPECT_EQ(parse_gregorian_day("9999-12-31"), 3652058);
  // 2100 is divisible by 100 but not by 400, so it has no 29 February; padding, separators, signs
  // and surrounding spaces are all refused.
  for (std::string_view bad :
       {"2100-02-29", "2026-02-29", "2026-04-31", "2026-13-01", "2026-00-10", "2026-10-00", "0000-01-01",
        "2026-1-01", "2026/10/01", " 2026-10-01", "2026-10-01 ", "", "2026-10-0a", "+026-10-01"})
    EXPECT_FALSE(parse_gregorian_day(bad)) << bad;
}

TEST(GregorianDay, TodayFollowsTheClock) {
  // The clock of the machine running the tests is after this program was written.
  EXPECT_GT(today_day_number(), *parse_gregorian_day("2026-01-01"));
}

TEST(Provenance, AgeAndFlags) {
  const std::int64_t day = *parse_gregorian_day("2026-10-01");
  struct Case {
    std::int64_t today;
    std::int64_t age;
    bool stale;
    bool future;
  };
  // An age of 180 days is still fresh and 181 is stale; a run day before the verified day gives
  // age -1 and the future flag.
  for (const Case& c : {Case{day, 0, false, false}, Case{day + 180, 180, false, false},
                        Case{day + 181, 181, true, false}, Case{day - 1, -1, false, true}}) {
    auto p = build_provenance("2026-10-01", {"https://kotlinlang.org/"}, c.today);
    EXPECT_EQ(p.verified_at, "2026-10-01");
    EXPECT_EQ(p.sources.size(), 1u);
    EXPECT_FALSE(p.user_supplied);
    EXPECT_EQ(p.age_days, c.age);
    EXPECT_EQ(p.stale, c.stale) << c.age;
    EXPECT_EQ(p.future, c.future) << c.age;
  }
}

TEST(Provenance, BuiltInRulesAgeWithTheRunDay) {
  struct Case {
    std::string_view today;
    bool stale;
    bool future;
  };
  // The built-in rules are verified 2026-10-01. 2027-03-30 is 180 days later (31+30+31+31+28+29)
  // and still fresh, while 2027-03-31 is 181 days later and stale.
  for (const Case& c : {Case{"2026-09-30", false, true}, Case{"2026-10-01", false, false},
                        Case{"2027-03-30", false, false}, Case{"2027-03-31", true, false}}) {
    auto rules = load_compatibility_rules(std::nullopt, *parse_gregorian_day(c.today));
    ASSERT_TRUE(rules.has_value());
    EXPECT_EQ(rules->provenances.at(0).stale, c.stale) << c.today;
    EXPECT_EQ(rules->provenances.at(0).future, c.future) << c.today;
  }
}

}  // namespace
}  // namespace quillrake::compat
