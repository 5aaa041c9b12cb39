// Dates of compatibility rule documents: every document says on which day its rules were checked
// against the official documentation, and rules that are too old (or dated in the future) are not
// trusted for a "verified" verdict.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "report/report.hpp"

namespace quillrake::compat {

// Day 0 is 0001-01-01 in the proleptic Gregorian calendar.
inline constexpr std::int64_t kUnixEpochDay = 719162;
// Rules older than this many days are stale.
inline constexpr std::int64_t kStaleAfterDays = 180;

// The day number of an exact "YYYY-MM-DD" date (years 0001..9999), or none.
std::optional<std::int64_t> parse_gregorian_day(std::string_view text);

// Today's day number from the system clock (UTC); a clock before 1970 gives the epoch's day.
std::int64_t today_day_number();

// The origin record of a document that has already passed validation; `user_supplied` is false.
report::Provenance build_provenance(std::string verified_at, std::vector<std::string> sources,
                                    std::int64_t today);

}  // namespace quillrake::compat
