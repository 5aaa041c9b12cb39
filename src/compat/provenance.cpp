/*
 * Turns exact YYYY-MM-DD texts into day numbers counted from 0001-01-01, reads today's day number
 * from the system clock, and derives a rule document's provenance from the two: its age in days,
 * whether it is stale and whether it is dated in the future.
 */
#include "compat/provenance.hpp"

#include <array>
#include <chrono>

#include "core/ascii.hpp"

namespace quillrake::compat {

namespace {

bool is_leap(std::int64_t year) {
  // Gregorian leap rule: 1900 is not a leap year, 2000 is.
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::int64_t month_length(std::int64_t year, std::int64_t month) {
  static constexpr std::array<std::int64_t, 12> kLengths = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && is_leap(year)) return 29;
  // Month is 1-based and must already be in 1..12; callers check that first.
  return kLengths[static_cast<std::size_t>(month - 1)];
}

}  // namespace

std::optional<std::int64_t> parse_gregorian_day(std::string_view text) {
  // Only the exact ten-character form with dashes at positions 4 and 7 is accepted; "2024-1-05" is
  // refused.
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return std::nullopt;
  auto digits = [&](std::size_t from, std::size_t count) -> std::optional<std::int64_t> {
    std::int64_t value = 0;
    for (std::size_t i = from; i < from + count; ++i) {
      char c = text[i];
      if (!core::is_digit(c)) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    return value;
  };
  auto year = digits(0, 4);
  auto month = digits(5, 2);
  auto day = digits(8, 2);
  if (!year || !month || !day) return std::nullopt;
  // Year 0 and days beyond the month's length, such as 2023-02-29, are refused.
  if (*year == 0 || *month < 1 || *month > 12 || *day < 1 || *day > month_length(*year, *month))
    return std::nullopt;
  std::int64_t y = *year - 1;
  // Days in the whole years before this one; for 2000-03-01, y is 1999 and this gives 730119, then
  // January and leap February add 60, for day 730179.
  std::int64_t result = 365 * y + y / 4 - y / 100 + y / 400;
  for (std::int64_t m = 1; m < *month; ++m) result += month_length(*year, m);
  return result + *day - 1;
}

std::int64_t today_day_number() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  if (seconds < 0) return kUnixEpochDay;
  // Whole days since the epoch, shifted so they count from 0001-01-01 like parse_gregorian_day.
  return static_cast<std::int64_t>(seconds) / 86400 + kUnixEpochDay;
}

report::Provenance build_provenance(std::string verified_at, std::vector<std::string> sources,
                                    std::int64_t today) {
  report::Provenance p;
  // Validation has already accepted the date; a zero day keeps this total anyway.
  std::int64_t day = parse_gregorian_day(verified_at).value_or(0);
  p.verified_at = std::move(verified_at);
  p.sources = std::move(sources);
  p.user_supplied = false;
  // A document verified 181 days before today has age 181 and is stale; one dated tomorrow has age
  // -1 and is marked future.
  p.age_days = today - day;
  p.stale = p.age_days > kStaleAfterDays;
  p.future = p.age_days < 0;
  return p;
}

}  // namespace quillrake::compat
