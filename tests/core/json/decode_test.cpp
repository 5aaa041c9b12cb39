/*
 * Tests json::decode through a helper that reads one string value: decoding must take the whole
 * text as a single value, report a failure with its line and column, and quote only the start of
 * an oversized value in a type error.
 */
#include "core/json/decode.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = quillrake::core::json;

namespace {

json::Decoded<std::string> decoded_string(std::string_view text) {
  return json::decode(text, [](json::Reader& reader) { return reader.read_string(); });
}

TEST(JsonDecode, TheWholeTextIsOneValueAndAFailureSaysWhere) {
  ASSERT_TRUE(decoded_string(" \"a\"\n"));
  EXPECT_EQ(*decoded_string(" \"a\"\n"), "a");
  EXPECT_EQ(decoded_string("\"a\"\n x").error().display(), "trailing characters at line 2 column 2");
  EXPECT_EQ(decoded_string("\n\n[").error().display(),
            "invalid type: sequence, expected a string at line 3 column 1");
  EXPECT_EQ(decoded_string("\"a").error(), (json::DecodeError{"EOF while parsing a string", 1, 2}));
  using namespace std::string_view_literals;
  // A NUL byte after the value counts as trailing text, reported at column 4, just past the
  // three-character string.
  EXPECT_EQ(decoded_string("\"a\"\0garbage"sv).error().display(), "trailing characters at line 1 column 4");
}

// A type error shows the start of what it found: a registry may put megabytes where a string belongs.
TEST(JsonDecode, ATypeErrorShowsTheStartOfALongValue) {
  const std::string digits(1 << 20, '7');
  EXPECT_EQ(decoded_string(digits).error().message,
            "invalid type: integer `" + std::string(64, '7') + "...`, expected a string");
  EXPECT_EQ(decoded_string("-" + digits + ".5").error().message,
            "invalid type: floating point `-" + std::string(63, '7') + "...`, expected a string");
}

}  // namespace
