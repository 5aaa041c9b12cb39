#include "gradle/maven_config.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/support/scripted_server.hpp"
#include "core/temp_tree.hpp"

namespace quillrake::gradle {
namespace {

using quillrake::testing::ScopedEnv;

std::string config(const std::string& repositories) {
  return R"({"schemaVersion": 1, "repositories": [)" + repositories + "]}";
}

class MavenConfigTest : public ::testing::Test {
 protected:
  std::expected<MavenRepositoryAllowlist, core::CoreError> load(const std::string& text) {
    return load_maven_config(tree_.file("maven.json", text));
  }
  void expect_refused(const std::string& text, const std::string& detail) {
    auto result = load(text);
    ASSERT_FALSE(result.has_value()) << text;
    EXPECT_EQ(result.error().subject(), "Maven configuration " + (tree_ / "maven.json").string()) << text;
    EXPECT_EQ(result.error().detail(), detail) << text;
  }

  quillrake::test::TempTree tree_;
  ScopedEnv env_{{"QR_TOKEN", "s3cr3t"}, {"QR_USER", "alice"},       {"QR_PASS", "p@ss:word"},
                 {"QR_EMPTY", ""},       {"QR_NEWLINE", "abc\ndef"}, {"QR_UNSET", std::nullopt}};
};

TEST_F(MavenConfigTest, CredentialsComeFromTheEnvironment) {
  auto result = load(config(R"({"url": "https://repo.example.com/maven2/", "tokenEnv": "QR_TOKEN"},
      {"url": "https://Basic.Example.com:443/releases", "usernameEnv": "QR_USER", "passwordEnv": "QR_PASS",
       "tokenEnv": null},
      {"url": "http://localhost:8081/m2"},
      {"url": "http://127.0.0.1/m2"},
      {"url": "http://[::1]:9000"})"));
  ASSERT_TRUE(result.has_value()) << result.error().display();
  MavenRepositoryAllowlist expected{
      {"https://repo.example.com/maven2", {{"Authorization", "Bearer s3cr3t"}}},
      // base64("alice:p@ss:word")
      {"https://basic.example.com/releases", {{"Authorization", "Basic YWxpY2U6cEBzczp3b3Jk"}}},
      {"http://localhost:8081/m2", {}},
      {"http://127.0.0.1/m2", {}},
      {"http://[::1]:9000", {}},
  };
  EXPECT_EQ(*result, expected);
  EXPECT_TRUE(load(config(""))->empty());
}

TEST_F(MavenConfigTest, RepositoryCountAndSchema) {
  std::string many;
  for (int i = 0; i < 129; ++i) {
    if (i) many += ",";
    many += R"({"url": "https://r.example.com/)" + std::to_string(i) + "\"}";
  }
  EXPECT_EQ(load(config(many.substr(0, many.rfind(',')))).value().size(), 128u);
  expect_refused(config(many), "unsupported schema or repository count");
  expect_refused(R"({"schemaVersion": 2, "repositories": []})", "unsupported schema or repository count");
}

TEST_F(MavenConfigTest, RefusedConfigurations) {
  const std::string not_a_document = "invalid configuration: not one JSON document";
  const std::string url_rules =
      "repository URLs require HTTPS (HTTP only for loopback), no embedded credentials, query or fragment";
  struct Case {
    std::string text;
    std::string detail;
  } cases[] = {
      // A key the format does not have is named, with the ones it has.
      {config(R"({"url": "https://r.example.com", "password": "hunter2"})"),
       "key `password` is not allowed in repositories[0] (allowed: url, usernameEnv, passwordEnv, tokenEnv)"},
      {config(R"({"url": "https://r.example.com"}, {"url": "https://s.example.com", "token": "t"})"),
       "key `token` is not allowed in repositories[1] (allowed: url, usernameEnv, passwordEnv, tokenEnv)"},
      {R"({"schemaVersion": 1, "repositories": [], "extra": true})",
       "key `extra` is not allowed (allowed: schemaVersion, repositories)"},
      // A key given twice is named, with where.
      {config(R"({"url": "https://r.example.com", "url": "https://s.example.com"})"),
       "invalid configuration: key `url` is given twice at line 1 column 72"},
      {"{\"schemaVersion\": 1,\n \"schemaVersion\": 1, \"repositories\": []}",
       "invalid configuration: key `schemaVersion` is given twice at line 2 column 2"},
      // A field of the wrong type, or missing, is named with what is wrong with it.
      {R"({"schemaVersion": 1})", "invalid configuration: `repositories` is missing"},
      {R"({"repositories": []})", "invalid configuration: `schemaVersion` is missing"},
      {R"({"schemaVersion": "1", "repositories": []})",
       "invalid configuration: `schemaVersion` must be the number 1, not the string \"1\""},
      {R"({"schemaVersion": -1, "repositories": []})",
       "invalid configuration: `schemaVersion` must be the number 1, not the number -1"},
      {R"({"schemaVersion": 1.0, "repositories": []})",
       "invalid configuration: `schemaVersion` must be the number 1, not the number 1.0"},
      {R"({"schemaVersion": 4294967296, "repositories": []})",
       "invalid configuration: `schemaVersion` must be the number 1, not the number 4294967296"},
      {R"({"schemaVersion": 1, "repositories": {}})",
       "invalid configuration: `repositories` must be an array of repositories, not an object"},
      {R"({"schemaVersion": 1, "repositories": ["https://r.example.com"]})",
       "invalid configuration: `repositories[0]` must be an object with `url` and credential variable names, "
       "not the string \"https://r.example.com\""},
      {R"({"schemaVersion": 1, "repositories": [{"tokenEnv": "QR_TOKEN"}]})",
       "invalid configuration: `repositories[0].url` is missing"},
      {config(R"({"url": null})"),
       "invalid configuration: `repositories[0].url` must be a URL string, not null"},
      {config(R"({"url": "https://r.example.com", "tokenEnv": 5})"),
       "invalid configuration: `repositories[0].tokenEnv` must be the name of an environment variable (a "
       "string) or null, not the number 5"},
      {config(R"({"url": "https://r.example.com", "usernameEnv": true})"),
       "invalid configuration: `repositories[0].usernameEnv` must be the name of an environment variable (a "
       "string) or null, not `true`"},
      {"[]",
       "invalid configuration: the document must be an object of `schemaVersion` and `repositories`, not "
       "an array"},
      // No JSON document at all is no matter of credentials: what breaks the syntax, and where.
      {"not json", not_a_document + ": invalid literal at line 1 column 2"},
      {config(R"({"url": "https://r.example.com"})") + " x",
       not_a_document + ": trailing characters at line 1 column 74"},
      {std::string(R"({"schemaVersion":1,"repositories":[]})") + std::string("\0garbage", 8),
       not_a_document + ": trailing characters at line 1 column 38"},
      {std::string(R"({"schemaVersion":1,"repositories":[]})") + std::string("\0", 1),
       not_a_document + ": trailing characters at line 1 column 38"},
      {R"({"schemaVersion": 1, "repositories": [})", not_a_document + ": expected value at line 1 column 39"},
      {"{\n  \"schemaVersion\": 1,\n  \"repositories\": [],\n}\n",
       not_a_document + ": trailing comma at line 4 column 1"},
      {config(R"({"url": "not a url"})"), "invalid repository URL"},
      {config(R"({"url": "http://r.example.com"})"), url_rules},
      {config(R"({"url": "ftp://r.example.com"})"), url_rules},
      {config(R"({"url": "https://user@r.example.com"})"), url_rules},
      {config(R"({"url": "https://user:pw@r.example.com"})"), url_rules},
      {config(R"({"url": "https://r.example.com/m2?x=1"})"), url_rules},
      {config(R"({"url": "https://r.example.com/m2#top"})"), url_rules},
      {config(R"({"url": "https://r.example.com/m2"}, {"url": "https://R.EXAMPLE.com/m2//"})"),
       "duplicate repository URL"},
      {config(R"({"url": "https://r.example.com", "usernameEnv": "QR_USER"})"),
       "use tokenEnv OR both usernameEnv/passwordEnv"},
      {config(R"({"url": "https://r.example.com", "tokenEnv": "QR_TOKEN", "usernameEnv": "QR_USER",
                  "passwordEnv": "QR_PASS"})"),
       "use tokenEnv OR both usernameEnv/passwordEnv"},
      {config(R"({"url": "https://r.example.com", "tokenEnv": "QR-TOKEN"})"),
       "invalid credential environment-variable name"},
      {config(R"({"url": "https://r.example.com", "tokenEnv": ""})"),
       "invalid credential environment-variable name"},
      {config(R"({"url": "https://r.example.com", "tokenEnv": "QR_EMPTY"})"),
       "missing credential environment variable QR_EMPTY"},
      {config(R"({"url": "https://r.example.com", "usernameEnv": "QR_USER", "passwordEnv": "QR_UNSET"})"),
       "missing credential environment variable QR_UNSET"},
      {config(R"({"url": "https://r.example.com", "tokenEnv": "QR_NEWLINE"})"), "invalid credential header"},
  };
  for (const auto& c : cases) expect_refused(c.text, c.detail);
}

TEST_F(MavenConfigTest, NoMessageCarriesACredentialValue) {
  auto result = load(config(R"({"url": "https://r.example.com", "tokenEnv": "QR_NEWLINE"})"));
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display().find("abc"), std::string::npos);
}

TEST_F(MavenConfigTest, SizeLimitAndUnreadableFiles) {
  std::string body = config("");
  std::string exact = body + std::string(kMavenConfigMaxBytes - body.size(), ' ');
  EXPECT_TRUE(load(exact).has_value());
  expect_refused(exact + " ", "configuration exceeds size limit");

  // A file that cannot be read is named with the system's reason.
  auto missing = load_maven_config(tree_ / "absent.json");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "failed to read Maven configuration " +
                                           (tree_ / "absent.json").string() +
                                           ": No such file or directory (os error 2)");
  auto directory = load_maven_config(tree_.dir("folder"));
  ASSERT_FALSE(directory.has_value());
  EXPECT_TRUE(directory.error().display().starts_with("failed to read Maven configuration " +
                                                      (tree_ / "folder").string() + ": "))
      << directory.error().display();
  expect_refused("{\"schemaVersion\": 1, \"repositories\": [], \"x\xe9\": 1}", "not UTF-8 text");
}

}  // namespace
}  // namespace quillrake::gradle
