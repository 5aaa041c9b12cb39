#include "core/url.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillrake::core {
namespace {

// The host we judge is the one libcurl connects to, whatever another reading of the text would say.
TEST(UrlReading, HostAndUserInformationAsCurlReadsThem) {
  struct Case {
    std::string text;
    std::string host;  // empty: curl refuses the text
    bool user_info;
  };
  const Case cases[] = {
      // A reader that stops the authority at the backslash sees gitlab.com; curl connects elsewhere.
      {"https://gitlab.com\\@127.0.0.1/t", "127.0.0.1", true},
      {"https://gitlab.com\\@evil.example/t", "evil.example", true},
      {"https://gitlab.com:443@evil.example/t", "evil.example", true},
      {"https://gitlab.com;x@evil.example/t", "evil.example", true},
      {"https://@gitlab.com/t", "gitlab.com", true},  // an empty user name is still one
      {"https://GitLab.COM:8443/t?x=1", "gitlab.com", false},
      {"https://gitlab.com?scope=a@evil.example/", "gitlab.com", false},  // "@" in the query
      {"https://gitlab.com#@evil.example", "gitlab.com", false},
      {"https://2130706433/t", "127.0.0.1", false},
      {"http://[::1]:5000/v2/", "[::1]", false},
      {"/token", "", false},
      {"https://gitlab.com/a b", "", false},
  };
  for (const Case& c : cases) {
    auto reading = read_url(c.text);
    if (c.host.empty()) {
      EXPECT_FALSE(reading) << c.text;
      continue;
    }
    ASSERT_TRUE(reading) << c.text;
    EXPECT_EQ(reading->host, c.host) << c.text;
    EXPECT_EQ(reading->has_user_info, c.user_info) << c.text;
  }
}

TEST(UrlReading, SchemeDefaultPortAndRelativeReferences) {
  auto plain = read_url("HTTPS://Registry.npmjs.org/pnpm");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->scheme, "https");
  EXPECT_EQ(plain->port, "443");
  EXPECT_EQ(plain->url, "https://Registry.npmjs.org/pnpm");

  const std::string base = "https://registry.npmjs.org/a/b";
  auto relative = read_url("/pnpm/-/pnpm-9.2.0.tgz", &base);
  ASSERT_TRUE(relative);
  EXPECT_EQ(relative->url, "https://registry.npmjs.org/pnpm/-/pnpm-9.2.0.tgz");
  auto other_host = read_url("//evil.example/x", &base);
  ASSERT_TRUE(other_host);
  EXPECT_EQ(other_host->host, "evil.example");
  auto ftp = read_url("ftp://mirror.example/x", &base);
  ASSERT_TRUE(ftp);
  EXPECT_EQ(ftp->scheme, "ftp");
  EXPECT_FALSE(read_url("javascript:alert(1)", &base));
}

}  // namespace
}  // namespace quillrake::core
