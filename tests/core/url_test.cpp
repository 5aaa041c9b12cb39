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

// What a message may show of a URL from outside: never its user information, also when no reader
// accepts the URL.
TEST(UrlRedaction, UserInformationIsHiddenWhetherTheUrlReadsOrNot) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"http://u:PROXYSECRET@proxy.example:3128", "http://***@proxy.example:3128"},
      {"https://PROXYSECRET@host/", "https://***@host/"},
      {"http://u:PROXYSECRET@[::1", "http://***@[::1"},
      {"http://u:PROXYSECRET@proxy.example:99999", "http://***@proxy.example:99999"},
      {"http://u:PROXYSECRET@proxy example:3128", "http://***@proxy example:3128"},
      {"htp://u:PROXYSECRET@proxy.example", "htp://***@proxy.example"},
      {"u:PROXYSECRET@proxy.example:3128", "***@proxy.example:3128"},
      // A password that holds "/" or "#" ends no reading of the URL before its "@".
      {"http://u:PROXY/SECRET@proxy.example", "http://***@proxy.example"},
      {"http://u:PROXY#SECRET@proxy.example", "http://***@proxy.example"},
      {"https://gitlab.com\\@127.0.0.1/t", "https://***@127.0.0.1/t"},
      // An "@" after the authority of a URL that reads is no user information.
      {"https://registry.npmjs.org/@scope%2Fpkg", "https://registry.npmjs.org/@scope%2Fpkg"},
      {"http://proxy.example:3128", "http://proxy.example:3128"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(redact_user_info(c.text), c.shown) << c.text;
  }
}

// A value from a project's file as a report or log shows it: every URL in it keeps its host and path
// and loses its user information; a value without one is shown as written.
TEST(UrlRedaction, UrlsInsideValuesLoseTheirUserInformation) {
  struct Case {
    std::string text;
    std::string shown;
  };
  const Case cases[] = {
      {"https://u:TOKSECRETP@example.com/pnpm.tgz#sha512-abc", "https://***@example.com/pnpm.tgz#sha512-abc"},
      {"git+https://me:SECRET@github.com/a/b.git#v1", "git+https://***@github.com/a/b.git#v1"},
      {"npm:x@https://t@h/x.tgz", "npm:x@https://***@h/x.tgz"},
      {"a https://u:S1@h/x b http://S2@h2 c", "a https://***@h/x b http://***@h2 c"},
      {"https://registry.npmjs.org/@scope/pkg/-/pkg-1.0.0.tgz",
       "https://registry.npmjs.org/@scope/pkg/-/pkg-1.0.0.tgz"},
      {"npm:@scope/pkg@^1.2.3", "npm:@scope/pkg@^1.2.3"},
      {"github:user/repo#semver:^1.0.0", "github:user/repo#semver:^1.0.0"},
      {"20.11.1", "20.11.1"},
      {"://u:p@h", "://u:p@h"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(hide_user_info_in_urls(c.text), c.shown) << c.text;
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
