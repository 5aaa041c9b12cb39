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
}

}  // namespace
