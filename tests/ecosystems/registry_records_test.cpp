/*
 * Checks the decoders for registry replies: Cargo version lists, PyPI project documents, npm
 * package documents, container-registry tag lists and tokens, and GitHub tag arrays. Each decoder
 * returns a Decoded value whose error displays as a message with a line and column. The outcome
 * helper reduces a result to "ok" or that message, so one table covers every decoder through the
 * Decoder wrappers. Further tests decode fixture files, the positional array form of each record,
 * limits on nesting and message length, and every truncation and random damage of each fixture.
 */
#include "ecosystems/registry_records.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace qe = quillrake::ecosystems;
using ::testing::ElementsAre;

namespace {

// Reads the whole file in binary. A file that fails to open leaves failbit set without eof, so
// this expectation names the file instead of a later test seeing an empty body.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(QR_FIXTURES) + "/registry/" + name, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  EXPECT_TRUE(in.good() || in.eof()) << name;
  return out.str();
}

// Runs one decoder and returns the displayed error, or "ok".
using Decoder = std::function<std::string(std::string_view)>;

// Maps success to "ok" and failure to display(), so every decoder's result compares as one string.
template <class T>
std::string outcome(const quillrake::core::json::Decoded<T>& decoded) {
  return decoded ? "ok" : decoded.error().display();
}

// Each wrapper fixes one parser. The case tables point at these objects rather than copying them.
const Decoder kCargo = [](std::string_view b) { return outcome(qe::parse_cargo_versions_response(b)); };
const Decoder kPypi = [](std::string_view b) { return outcome(qe::parse_pypi_response(b)); };
const Decoder kNpm = [](std::string_view b) { return outcome(qe::parse_npm_package_info(b)); };
const Decoder kTags = [](std::string_view b) { return outcome(qe::parse_tags_response(b)); };
const Decoder kToken = [](std::string_view b) { return outcome(qe::parse_token_response(b)); };
const Decoder kTagList = [](std::string_view b) { return outcome(qe::parse_tag_list(b)); };

}  // namespace

TEST(RegistryRecordErrors, EveryRuleHasItsMessageAndPosition) {
  struct Case {
    const Decoder* decoder;
    std::string body;
    std::string expected;
  };
  // A missing field is reported at the closing brace of its object: in
  // {"versions":[{"num":"1.0.0"}]} that is the inner brace at column 28. A wrong type or a
  // duplicate key is reported at the first character of the value or key, so "no" for yanked is at
  // column 34. A struct may also be an array in field order that reaches every required field, may
  // stop before trailing optional ones, and may not run past the last. The message then gives the
  // full field count. Unlisted keys may repeat; listed ones may not.
  const Case cases[] = {
      // Required, defaulted and optional fields.
      {&kCargo, R"({})", "missing field `versions` at line 1 column 2"},
      {&kCargo, R"({"versions":[{"num":"1.0.0"}]})", "missing field `yanked` at line 1 column 28"},
      {&kCargo, R"({"versions":[{"Num":"1.0.0","yanked":false}]})",
       "missing field `num` at line 1 column 43"},
      {&kCargo, R"({"versions":null})", "invalid type: null, expected a sequence at line 1 column 13"},
      {&kCargo, R"({"versions":[{"num":null,"yanked":false}]})",
       "invalid type: null, expected a string at line 1 column 21"},
      {&kCargo, R"({"versions":[{"num":"1","yanked":false,"created_at":null}]})",
       "invalid type: null, expected a string at line 1 column 53"},
      {&kCargo, R"({"versions":[{"num":1,"yanked":false}]})",
       "invalid type: integer `1`, expected a string at line 1 column 21"},
      {&kCargo, R"({"versions":[{"num":"1","yanked":"no"}]})",
       "invalid type: string \"no\", expected a boolean at line 1 column 34"},
      {&kCargo, R"({"versions":[{"num":-2.5e3,"yanked":false}]})",
       "invalid type: floating point `-2.5e3`, expected a string at line 1 column 21"},
      {&kCargo, R"({"versions":["1.0.0"]})",
       "invalid type: string \"1.0.0\", expected struct CrateVersion at line 1 column 14"},
      {&kCargo, R"({"versions":{}})", "invalid type: map, expected a sequence at line 1 column 13"},
      {&kCargo, R"(true)",
       "invalid type: boolean `true`, expected struct CargoVersionsResponse at line 1 column 1"},
      // Duplicate listed keys; unlisted keys may repeat.
      {&kCargo, R"({"versions":[{"num":"1","num":"2","yanked":false}]})",
       "duplicate field `num` at line 1 column 25"},
      {&kCargo, R"({"versions":[],"versions":[]})", "duplicate field `versions` at line 1 column 16"},
      {&kCargo, R"({"x":1,"x":2,"versions":[]})", "ok"},
      // The array form.
      {&kCargo, R"([])",
       "invalid length 0, expected struct CargoVersionsResponse with 1 element at line 1 column 2"},
      {&kCargo, R"({"versions":[["1.0.0"]]})",
       "invalid length 1, expected struct CrateVersion with 3 elements at line 1 column 22"},
      {&kCargo, R"({"versions":[["1.0.0",false,"t",0]]})",
       "invalid length 4, expected struct CrateVersion with 3 elements at line 1 column 34"},
      {&kPypi, R"([])", "invalid length 0, expected struct PyPiResponse with 2 elements at line 1 column 2"},
      {&kPypi, R"({"info":[]})",
       "invalid length 0, expected struct PyPiInfo with 1 element at line 1 column 10"},
      {&kPypi, R"([{"version":"1"},{"1":[["t",false,null]]}])",
       "invalid length 3, expected struct PyPiFile with 2 elements at line 1 column 39"},
      {&kNpm, R"([null,null])",
       "invalid length 2, expected struct NpmPackageInfo with 3 elements at line 1 column 11"},
      {&kNpm, R"({"dist-tags":[]})",
       "invalid length 0, expected struct DistTags with 1 element at line 1 column 15"},
      {&kTags, R"([])", "invalid length 0, expected struct TagsResponse with 1 element at line 1 column 2"},
      {&kToken, R"([null])",
       "invalid length 1, expected struct TokenResponse with 2 elements at line 1 column 6"},
      {&kTagList, R"([[]])", "invalid length 0, expected struct Tag with 1 element at line 1 column 3"},
      // PyPI shapes.
      {&kPypi, R"({})", "missing field `info` at line 1 column 2"},
      {&kPypi, R"({"info":{}})", "missing field `version` at line 1 column 10"},
      {&kPypi, R"({"info":"x"})", "invalid type: string \"x\", expected struct PyPiInfo at line 1 column 9"},
      {&kPypi, R"({"info":{"version":"1"},"releases":null})",
       "invalid type: null, expected a map at line 1 column 36"},
      {&kPypi, R"({"info":{"version":"1"},"releases":{"1":{}}})",
       "invalid type: map, expected a sequence at line 1 column 41"},
      {&kPypi, R"({"info":{"version":"1"},"releases":{"1":[7]}})",
       "invalid type: integer `7`, expected struct PyPiFile at line 1 column 42"},
      {&kPypi, R"({"info":{"version":"1"},"releases":{"1":[{"yanked":null}]}})",
       "invalid type: null, expected a boolean at line 1 column 52"},
      {&kPypi, R"({"info":{"version":"1"},"info":{"version":"2"}})",
       "duplicate field `info` at line 1 column 25"},
      // npm shapes.
      {&kNpm, R"({"versions":[]})",
       "invalid type: sequence, expected a JSON object whose keys are version strings at line 1 column 13"},
      {&kNpm, R"({"versions":"1.0.0"})",
       "invalid type: string \"1.0.0\", expected a JSON object whose keys are version strings at line 1 "
       "column "
       "13"},
      {&kNpm, R"({"dist-tags":"latest"})",
       "invalid type: string \"latest\", expected struct DistTags at line 1 column 14"},
      {&kNpm, R"({"dist-tags":{"latest":1}})",
       "invalid type: integer `1`, expected a string at line 1 column 24"},
      {&kNpm, R"({"time":[]})", "invalid type: sequence, expected a map at line 1 column 9"},
      {&kNpm, R"({"versions":{},"versions":{}})", "duplicate field `versions` at line 1 column 16"},
      {&kNpm, R"({"dist-tags":{"latest":"1","latest":"2"}})", "duplicate field `latest` at line 1 column 28"},
      {&kNpm, R"("name")",
       "invalid type: string \"name\", expected struct NpmPackageInfo at line 1 column 1"},
      // Container registries and GitHub.
      {&kTags, R"({"tags":"latest"})",
       "invalid type: string \"latest\", expected a sequence at line 1 column 9"},
      {&kTags, R"({"tags":[null]})", "invalid type: null, expected a string at line 1 column 10"},
      {&kToken, R"({"token":5})", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {&kToken, R"({"token":"a","token":"b"})", "duplicate field `token` at line 1 column 14"},
      {&kTagList, R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
      {&kTagList, R"([{}])", "missing field `name` at line 1 column 3"},
      {&kTagList, R"([{"name":"v1","name":"v2"}])", "duplicate field `name` at line 1 column 15"},
      {&kTagList, R"(["v1"])", "invalid type: string \"v1\", expected struct Tag at line 1 column 2"},
      // Only white space after the document.
      {&kCargo, "{\"versions\":[]} \n\t\r ", "ok"},
      {&kCargo, R"({"versions":[]} x)", "trailing characters at line 1 column 17"},
      {&kCargo, R"({"versions":[]}{})", "trailing characters at line 1 column 16"},
      {&kTagList, "[]\n]", "trailing characters at line 2 column 1"},
      {&kCargo, std::string("{\"versions\":[]}\0garbage", 23), "trailing characters at line 1 column 16"},
      // Not JSON, or broken JSON.
      {&kCargo, "", "EOF while parsing a value at line 1 column 0"},
      {&kCargo, "  \n", "EOF while parsing a value at line 2 column 0"},
      {&kCargo, "<!DOCTYPE html>", "expected value at line 1 column 1"},
      {&kCargo, "\xEF\xBB\xBF{\"versions\":[]}", "expected value at line 1 column 1"},
      {&kCargo, R"({"versions":[)", "EOF while parsing a list at line 1 column 13"},
      {&kCargo, R"({"versions":[{"num":"1.0)", "EOF while parsing a string at line 1 column 24"},
      {&kCargo, R"({"versions":[],"meta":{"total":3)", "EOF while parsing an object at line 1 column 32"},
      {&kCargo, R"({"versions":[}])", "expected value at line 1 column 14"},
      {&kCargo, R"({"versions":[],})", "trailing comma at line 1 column 16"},
      {&kCargo, R"({"versions":[],"meta":[1,]})", "trailing comma at line 1 column 26"},
      {&kCargo, R"({"versions" []})", "expected `:` at line 1 column 13"},
      {&kCargo, R"({versions:[]})", "key must be a string at line 1 column 2"},
      {&kCargo, R"({"versions":[] "meta":1})", "expected `,` or `}` at line 1 column 16"},
      {&kCargo, R"({"meta":[1 2],"versions":[]})", "expected `,` or `]` at line 1 column 12"},
      {&kCargo, R"({"meta":tru,"versions":[]})", "invalid literal at line 1 column 12"},
      {&kCargo, R"({"meta":-,"versions":[]})", "invalid number at line 1 column 10"},
      {&kCargo, R"({"meta":1.e5,"versions":[]})", "invalid number at line 1 column 11"},
      {&kCargo, R"({"meta":01,"versions":[]})", "expected `,` or `}` at line 1 column 10"},
      {&kCargo, R"({"meta":"a\qb","versions":[]})", "invalid escape at line 1 column 12"},
      {&kCargo, R"({"meta":"\u12G4","versions":[]})", "invalid escape at line 1 column 14"},
      {&kCargo, "{\"meta\":\"a\tb\",\"versions\":[]}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 11"},
      {&kCargo, "{\n  \"versions\": [\n    {\"num\": \"1\"}\n  ]\n}",
       "missing field `yanked` at line 3 column 16"},
      // Kept text must be UTF-8; a lone surrogate escape is no text either.
      {&kCargo, "{\"versions\":[{\"num\":\"1.0\xFF\",\"yanked\":false}]}",
       "invalid UTF-8 in string at line 1 column 21"},
      {&kCargo, R"({"versions":[{"num":"\ud800","yanked":false}]})",
       "lone surrogate in hex escape at line 1 column 22"},
      {&kCargo, R"({"versions":[{"num":"\udc00","yanked":false}]})",
       "lone surrogate in hex escape at line 1 column 22"},
      {&kNpm, "{\"versions\":{\"1.0\xC0\xAF\":{}}}", "invalid UTF-8 in string at line 1 column 14"},
      // Values skipped unread are checked for syntax only.
      {&kCargo, "{\"meta\":\"\xFF\xFE\",\"versions\":[]}", "ok"},
      {&kCargo, R"({"meta":"\ud800","versions":[]})", "ok"},
  };
  // Lines count from 1 and columns from the last character read, so an empty body fails at column
  // 0. The NUL case is built with an explicit length so the NUL byte reaches the decoder, and a
  // leading byte-order mark is refused as no value.
  for (const auto& c : cases) {
    EXPECT_EQ((*c.decoder)(c.body), c.expected) << c.body;
  }
}

TEST(RegistryRecordErrors, NestingHasALimitAndNeverExhaustsTheStack) {
  std::string deep =
      R"({"meta":)" + std::string(100'000, '[') + std::string(100'000, ']') + R"(,"versions":[]})";
  // The error is at column 136, the 128th '[' after the eight characters of {"meta":. Nesting past
  // that point is refused before any closing bracket is read, while a hundred levels pass. Inside
  // npm's time object, whose values are kept as JSON, the limit holds too and is hit before the
  // missing closing braces matter.
  EXPECT_EQ(kCargo(deep), "recursion limit exceeded at line 1 column 136");
  std::string fine = R"({"meta":)" + std::string(100, '[') + std::string(100, ']') + R"(,"versions":[]})";
  EXPECT_EQ(kCargo(fine), "ok");
  std::string deep_time = R"({"time":{"x":)" + std::string(500, '[') + "}";
  EXPECT_THAT(kNpm(deep_time), ::testing::StartsWith("recursion limit exceeded"));
}

TEST(RegistryRecordErrors, LongStringsAreShortenedInMessages) {
  std::string page(10'000, 'x');
  // Of a 10,000-character string the message quotes the first 64 characters followed by "...", so
  // a large wrong reply cannot flood the log.
  EXPECT_EQ(kTagList("\"" + page + "\""), "invalid type: string \"" + std::string(64, 'x') +
                                              "\"..., expected a sequence at line 1 column 1");
}

TEST(CargoVersionsResponse, DecodesTheRegistryDocument) {
  auto decoded = qe::parse_cargo_versions_response(fixture("cargo_versions.json"));
  ASSERT_TRUE(decoded) << decoded.error().display();
  // Versions come back in the fixture's order, and the last row's created_at is empty.
  EXPECT_THAT(decoded->versions,
              ElementsAre(qe::CrateVersion{"1.2.0-beta.1", false, "2024-04-02T08:15:30.512345+00:00"},
                          qe::CrateVersion{"1.1.0", true, "2024-02-10T12:00:00.000000+00:00"},
                          qe::CrateVersion{"1.0.0", false, "2023-11-20T16:45:12.000000+00:00"},
                          qe::CrateVersion{"1.0", false, ""}));
}

TEST(CargoVersionsResponse, ArrayFormAndEscapes) {
  auto decoded = qe::parse_cargo_versions_response(
      R"([[["1.0.0",true],{"n\u0075m":"2.0.0\u002Dbeta","yanked":false,"created_at":"\ud83d\ude00"}]])");
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_THAT(decoded->versions, ElementsAre(qe::CrateVersion{"1.0.0", true, ""},
                                             qe::CrateVersion{"2.0.0-beta", false, "\xF0\x9F\x98\x80"}));
  // Escapes between raw UTF-8 bytes keep both.
  auto mixed = qe::parse_tag_list("[{\"name\":\"\xC3\xA9\\u00e9\\\"\xE2\x82\xAC\\n\"}]");
  ASSERT_TRUE(mixed) << mixed.error().display();
  EXPECT_EQ(mixed->at(0).name, "\xC3\xA9\xC3\xA9\"\xE2\x82\xAC\n");
  // An empty versions array is accepted and gives no rows.
  auto empty = qe::parse_cargo_versions_response(R"({"versions":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->versions.empty());
}

TEST(PyPiResponse, DecodesTheProjectDocument) {
  // Release keys are kept as written, "2.0-RC1" included. A release with no files stays as an
  // empty list, and a release may hold several files, each with its own yanked flag.
  auto decoded = qe::parse_pypi_response(fixture("pypi_project.json"));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_EQ(decoded->info.version, "2.1.0");
  ASSERT_EQ(decoded->releases.size(), 3u);
  EXPECT_THAT(decoded->releases.at("2.0-RC1"),
              ElementsAre(qe::PyPiFile{"2023-12-01T10:00:00.123456Z", false}));
  EXPECT_THAT(decoded->releases.at("2.1.0"), ElementsAre(qe::PyPiFile{"2024-01-15T09:30:00.000001Z", false},
                                                         qe::PyPiFile{"2024-01-15T09:31:00.000002Z", true}));
  EXPECT_TRUE(decoded->releases.at("0.0.1").empty());
}

TEST(PyPiResponse, DefaultsAndRepeatedReleaseKeys) {
  // releases is optional and defaults to empty.
  auto bare = qe::parse_pypi_response(R"({"info":{"version":"1.0"}})");
  ASSERT_TRUE(bare);
  EXPECT_TRUE(bare->releases.empty());

  // A file written as {} or [] takes default values, and ["t"] sets only the first positional
  // field, the upload time.
  auto files = qe::parse_pypi_response(R"({"info":{"version":"1.0"},"releases":{"1.0":[{},[],["t"]]}})");
  ASSERT_TRUE(files) << files.error().display();
  EXPECT_THAT(files->releases.at("1.0"),
              ElementsAre(qe::PyPiFile{"", false}, qe::PyPiFile{"", false}, qe::PyPiFile{"t", false}));

  // A map keeps the last value of a key written twice.
  auto twice = qe::parse_pypi_response(R"([{"version":"1"},{"1.0":[],"1.0":[{"yanked":true}]}])");
  ASSERT_TRUE(twice) << twice.error().display();
  // Listed fields differ: a second info is a duplicate-field error.
  EXPECT_THAT(twice->releases.at("1.0"), ElementsAre(qe::PyPiFile{"", true}));
}

TEST(NpmPackageInfo, AbbreviatedDocumentKeepsVersionKeysInDocumentOrder) {
  // versions lists the version keys in document order, unsorted, since "3.0.0-rc.1" follows
  // "1.9.9". Without a time object, time stays empty.
  auto decoded = qe::parse_npm_package_info(fixture("npm_abbreviated.json"));
  ASSERT_TRUE(decoded) << decoded.error().display();
  ASSERT_TRUE(decoded->dist_tags);
  EXPECT_EQ(decoded->dist_tags->latest, "2.0.0");
  EXPECT_THAT(*decoded->versions, ElementsAre("2.0.0", "1.9.9", "3.0.0-rc.1"));
  EXPECT_FALSE(decoded->time);
}

TEST(NpmPackageInfo, FullDocumentKeepsTheTimeObject) {
  auto decoded = qe::parse_npm_package_info(fixture("npm_full.json"));
  ASSERT_TRUE(decoded) << decoded.error().display();
  EXPECT_THAT(*decoded->versions, ElementsAre("1.2.0", "1.3.0", "not-a-version"));
  ASSERT_TRUE(decoded->time);
  EXPECT_EQ(decoded->time->size(), 5u);
  // npm_time_of returns a version's string value from time. It returns nothing for an unknown
  // version and for a key like "unpublished", whose value the last line shows is an object.
  EXPECT_EQ(qe::npm_time_of(*decoded, "1.3.0"), "2018-04-09T01:45:06.744Z");
  EXPECT_EQ(qe::npm_time_of(*decoded, "unpublished"), std::nullopt);
  EXPECT_EQ(qe::npm_time_of(*decoded, "9.9.9"), std::nullopt);
  EXPECT_EQ(decoded->time->at("unpublished")["versions"][0], "0.0.1");
}

TEST(NpmPackageInfo, AbsentNullAndUnusualShapes) {
  auto bare = qe::parse_npm_package_info(R"({"name":"left-pad"})");
  ASSERT_TRUE(bare);
  // A document with none of the read keys equals a default NpmPackageInfo; other keys such as name
  // are dropped.
  EXPECT_EQ(*bare, qe::NpmPackageInfo{});

  auto nulls = qe::parse_npm_package_info(R"({"dist-tags":null,"versions":null,"time":null})");
  ASSERT_TRUE(nulls);
  // An explicit null reads as if the key were absent.
  EXPECT_EQ(*nulls, qe::NpmPackageInfo{});

  auto no_latest = qe::parse_npm_package_info(R"({"dist-tags":{"next":"2.0.0","latest":null}})");
  ASSERT_TRUE(no_latest);
  ASSERT_TRUE(no_latest->dist_tags);
  EXPECT_FALSE(no_latest->dist_tags->latest);
  // Every tag named is published but a "latest" of null; a manifest may name any of them.
  EXPECT_THAT(no_latest->dist_tags->names, ElementsAre("next"));
  // Tag names keep document order and case. latest must be a string, but any other tag's value is
  // accepted, "Next":{} included.
  auto tags = qe::parse_npm_package_info(R"({"dist-tags":{"beta":"3.0.0-b.1","latest":"2.0.0","Next":{}}})");
  ASSERT_TRUE(tags) << tags.error().display();
  EXPECT_THAT(tags->dist_tags->names, ElementsAre("beta", "latest", "Next"));

  // Repeated version keys are all kept. A non-string time value gives npm_time_of nothing, yet
  // stays in time as parsed JSON.
  auto listed = qe::parse_npm_package_info(
      R"({"versions":{"1.0.0":{"a":[1,{"b":null}]},"0.9.0":{},"1.0.0":"again"},"time":{"1.0.0":1,"x":[true,-1.5e2]}})");
  ASSERT_TRUE(listed) << listed.error().display();
  EXPECT_THAT(*listed->versions, ElementsAre("1.0.0", "0.9.0", "1.0.0"));
  EXPECT_EQ(qe::npm_time_of(*listed, "1.0.0"), std::nullopt);
  EXPECT_EQ(listed->time->at("x"), nlohmann::json::parse("[true,-150.0]"));

  // The positional form is dist-tags, versions, time, with each slot itself positional, so
  // ["1.0.0"] is a DistTags holding latest.
  auto array_form = qe::parse_npm_package_info(R"([["1.0.0"],{"1.0.0":{}},{"1.0.0":"2020-01-01"}])");
  ASSERT_TRUE(array_form) << array_form.error().display();
  EXPECT_EQ(array_form->dist_tags->latest, "1.0.0");
  EXPECT_EQ(qe::npm_time_of(*array_form, "1.0.0"), "2020-01-01");
}

TEST(ContainerRegistryRecords, TagsAndTokens) {
  auto tags = qe::parse_tags_response(fixture("docker_tags.json"));
  ASSERT_TRUE(tags);
  EXPECT_THAT(*tags->tags, ElementsAre("1.25", "1.25.4", "1.25.4-alpine", "latest", "mainline"));
  // A null tags field, no field at all, and an error reply all decode successfully with tags
  // absent. A caller learns of a missing list only by checking tags.
  for (const char* body : {R"({"tags":null})", "{}", R"({"name":"x","errors":[{"code":"X"}]})"}) {
    auto none = qe::parse_tags_response(body);
    ASSERT_TRUE(none) << body;
    EXPECT_FALSE(none->tags) << body;
  }

  auto both = qe::parse_token_response(fixture("docker_token.json"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->token, "eyJhbGciOiJSUzI1NiIsInR5cCI6IkpXVCJ9.payload.signature");
  // Only access_token is present, so token stays empty and access_token keeps its empty string;
  // expires_in is ignored.
  auto access_only = qe::parse_token_response(R"({"access_token":"","expires_in":60})");
  ASSERT_TRUE(access_only);
  EXPECT_EQ(*access_only, (qe::TokenResponse{std::nullopt, ""}));
  // In the positional form the first slot is token and the second access_token.
  auto array_form = qe::parse_token_response(R"([null,"a"])");
  ASSERT_TRUE(array_form);
  EXPECT_EQ(*array_form, (qe::TokenResponse{std::nullopt, "a"}));
}

TEST(GithubTagList, DecodesTheTagArray) {
  auto tags = qe::parse_tag_list(fixture("github_tags.json"));
  ASSERT_TRUE(tags) << tags.error().display();
  EXPECT_THAT(*tags, ElementsAre(qe::Tag{"v4.1.1"}, qe::Tag{"v4"}));
  // An element may be an object or a one-element array, and other keys such as commit are ignored.
  auto mixed = qe::parse_tag_list(R"([["v1"],{"commit":{"sha":"x"},"name":"v2"}])");
  ASSERT_TRUE(mixed);
  EXPECT_THAT(*mixed, ElementsAre(qe::Tag{"v1"}, qe::Tag{"v2"}));
  auto empty = qe::parse_tag_list("[]");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

TEST(RegistryRecordErrors, CutOrDamagedDocumentsFailCleanly) {
  struct Doc {
    const char* file;
    const Decoder* decoder;
  };
  const Doc docs[] = {{"cargo_versions.json", &kCargo}, {"pypi_project.json", &kPypi},
                      {"npm_full.json", &kNpm},         {"npm_abbreviated.json", &kNpm},
                      {"docker_tags.json", &kTags},     {"docker_token.json", &kToken},
                      {"github_tags.json", &kTagList}};
  for (const auto& d : docs) {
    const std::string text = fixture(d.file);
    // end is one past the last non-blank byte, which is the document's closing bracket.
    const std::size_t end = text.find_last_not_of(" \n\r\t") + 1;
    ASSERT_EQ((*d.decoder)(text), "ok") << d.file;
    // Every cut short of the closing bracket leaves an incomplete document.
    for (std::size_t cut = 0; cut < end; ++cut) {
      EXPECT_NE((*d.decoder)(text.substr(0, cut)), "ok") << d.file << " cut at " << cut;
    }
    // Damaged bytes may or may not leave a valid document; they must never crash the reader.
    std::uint32_t seed = 12345;
    for (int round = 0; round < 300; ++round) {
      std::string damaged = text;
      for (int k = 0; k < 3; ++k) {
        seed = seed * 1103515245u + 12345u;
        // Shifting right by 8 drops the low bits, which repeat quickly in such a generator. Each
        // round overwrites three positions of a fresh copy.
        std::size_t at = (seed >> 8) % damaged.size();
        seed = seed * 1103515245u + 12345u;
        // The pool has 21 characters, one for each value of % 21: JSON punctuation, a backslash, a
        // digit, bytes that cannot start UTF-8, a control byte, a space, and the letters of null
        // and true.
        damaged[at] = "{}[]\",:\\0\x80\xFF\x01 nulltrue"[(seed >> 8) % 21];
      }
      (void)(*d.decoder)(damaged);
    }
  }
}
