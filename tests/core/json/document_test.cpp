#include "core/json/document.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = quillrake::core::json;
using json::DuplicateKeys;

namespace {

// "none" when the text is refused, else the document in its compact form.
std::string parsed(std::string_view text, DuplicateKeys duplicates) {
  auto doc = json::parse_document(text, duplicates);
  return doc ? doc->dump() : "none";
}

TEST(JsonDocument, ReadsExactlyOneValue) {
  EXPECT_EQ(parsed(" {\"a\":[1,true,null]}\n", DuplicateKeys::Refuse), R"({"a":[1,true,null]})");
  EXPECT_EQ(parsed("\"x\"", DuplicateKeys::Refuse), R"("x")");
  for (std::string_view text : {"", "{} {}", "{\"a\":1,}", "[1] x", "{\"a\":\"\xff\"}", "1e999"}) {
    EXPECT_EQ(parsed(text, DuplicateKeys::Refuse), "none") << text;
    EXPECT_EQ(parsed(text, DuplicateKeys::KeepLast), "none") << text;
  }
}

// nlohmann alone stops at a NUL byte as at the end of the text; a document ends where it ends.
TEST(JsonDocument, ANulByteAfterTheDocumentMakesItInvalid) {
  using namespace std::string_view_literals;
  for (std::string_view text : {"{\"a\":1}\0garbage"sv, "{\"a\":1}\0"sv, "{\"a\":1} \0 "sv, "[]\n\0{}"sv}) {
    EXPECT_EQ(parsed(text, DuplicateKeys::Refuse), "none") << text.size();
    EXPECT_EQ(parsed(text, DuplicateKeys::KeepLast), "none") << text.size();
    EXPECT_EQ(json::trailing_nul(text),
              "trailing characters: NUL byte at byte offset " + std::to_string(text.find('\0')));
  }
  EXPECT_EQ(json::trailing_nul("{\"a\":\"\\u0000\"}"), std::nullopt);
  EXPECT_EQ(parsed("{\"a\":\"\\u0000\"}", DuplicateKeys::Refuse), R"({"a":"\u0000"})");
}

TEST(JsonDocument, ARepeatedKeyIsRefusedAtAnyDepthOrKeepsItsLastValue) {
  for (std::string_view text : {R"({"a":1,"a":2})", R"({"b":{"a":1,"a":2}})", R"([{"a":1},{"a":3,"a":2}])"}) {
    EXPECT_EQ(parsed(text, DuplicateKeys::Refuse), "none") << text;
    EXPECT_NE(parsed(text, DuplicateKeys::KeepLast), "none") << text;
  }
  EXPECT_EQ(parsed(R"({"a":1,"a":2})", DuplicateKeys::KeepLast), R"({"a":2})");
  // The same key in sibling or nested objects is no repetition.
  EXPECT_EQ(parsed(R"({"a":{"a":1},"b":{"a":2}})", DuplicateKeys::Refuse), R"({"a":{"a":1},"b":{"a":2}})");
  EXPECT_EQ(parsed(R"([{"a":1},{"a":2}])", DuplicateKeys::Refuse), R"([{"a":1},{"a":2}])");
}

}  // namespace
