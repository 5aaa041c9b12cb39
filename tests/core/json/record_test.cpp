/*
 * Exercises read_record on a two-field Pair shape in both its object and array forms, and checks
 * that read_map and read_sequence report entries in text order. Each case is turned into one
 * string, "name/flag" on success or the Failure message with its byte offset, so successes and
 * failures compare alike. The UnknownFields policy only matters for keys the shape lacks; every
 * other check must give the same answer under either policy.
 */
#include "core/json/record.hpp"

#include <gtest/gtest.h>

#include <string>

namespace json = quillrake::core::json;
using json::Presence;
using json::UnknownFields;

namespace {

struct Pair {
  std::string name;
  bool flag = false;
};

// Field 0, name, must be present; field 1, flag, may be left out and keeps its false default, so
// ["n"] reads as n/false.
constexpr json::RecordShape<2> kPair{"Pair", {{{"name", Presence::Required}, {"flag", Presence::Default}}}};

// "name/flag" as read, or the reader's message with the byte offset it names.
std::string decoded(std::string_view text, UnknownFields unknown) {
  json::Reader reader(text);
  try {
    Pair pair;
    // read_record calls back with the shape index of each field it meets, and the callback reads
    // that field's value from the same reader.
    json::read_record(reader, kPair, unknown, [&](std::size_t index) {
      if (index == 0) {
        pair.name = reader.read_string();
      } else {
        pair.flag = reader.read_bool();
      }
    });
    reader.finish();
    return pair.name + "/" + (pair.flag ? "true" : "false");
  } catch (const json::Failure& failure) {
    return failure.message + " @" + std::to_string(failure.offset);
  }
}

TEST(JsonRecord, UnknownFieldsAreSkippedOrRefusedAsTheCallerSays) {
  EXPECT_EQ(decoded(R"({"x":[{"y":1}],"name":"n"})", UnknownFields::Skip), "n/false");
  EXPECT_EQ(decoded(R"({"x":[{"y":1}],"name":"n"})", UnknownFields::Refuse), "unknown field `x` @1");
}

TEST(JsonRecord, FieldsAreCheckedTheSameWayUnderEitherPolicy) {
  struct Case {
    std::string_view text;
    std::string_view expected;
  };
  // Offsets are where the reader stood when it failed: 12 is just past the second key's value
  // position in the object cases, and 13 is the end of the four-element array.
  const Case cases[] = {
      {R"({"flag":true,"name":"n"})", "n/true"},
      {R"(["n",true])", "n/true"},
      {R"(["n"])", "n/false"},
      {R"({"flag":true})", "missing field `name` @12"},
      {R"({"name":"a","name":"b"})", "duplicate field `name` @12"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements @1"},
      {R"(["n",true,1,2])", "invalid length 4, expected struct Pair with 2 elements @13"},
      {R"("n")", "invalid type: string \"n\", expected struct Pair @0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(decoded(c.text, UnknownFields::Skip), c.expected) << c.text;
    EXPECT_EQ(decoded(c.text, UnknownFields::Refuse), c.expected) << c.text;
  }
}

TEST(JsonRecord, SequencesAndMapsAreReadInDocumentOrder) {
  json::Reader reader(R"({"b":[1,2],"a":[],"b":[3]})");
  std::string seen;
  json::read_map(reader, [&](std::string key) {
    seen += key + ":";
    json::read_sequence(reader, [&] { seen += std::to_string(reader.read_any().get<int>()); });
    seen += ";";
  });
  // The key b reaches the callback twice, in text order, so read_map neither merges nor refuses a
  // repeated key.
  EXPECT_EQ(seen, "b:12;a:;b:3;");
}

}  // namespace
