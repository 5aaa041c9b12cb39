/*
 * Checks registrable_domain against a table of hosts: public-suffix lookups, IP addresses in
 * several notations, and names that are not plain lower case. It also checks is_same_site on pairs
 * of hosts.
 */
#include "core/http/site.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qc = quillrake::core;

TEST(Site, RegistrableDomainsByThePublicSuffixList) {
  struct Case {
    const char* host;
    std::optional<std::string> domain;
  };
  // A host that is itself a public suffix, like co.uk, yields no domain, and so does bare
  // localhost, while registry.internal keeps both labels.
  const Case cases[] = {
      {"registry.gitlab.com", "gitlab.com"},
      {"gitlab.com", "gitlab.com"},
      {"a.b.example.co.uk", "example.co.uk"},
      {"owner.github.io", "owner.github.io"},  // github.io is a public suffix
      {"registry.internal", "registry.internal"},
      {"co.uk", std::nullopt},
      {"localhost", std::nullopt},
      // Addresses in every notation curl accepts have no site, whatever the list would say.
      {"10.0.1.5", std::nullopt},
      {"2130706433", std::nullopt},
      {"0x7f.0x1", std::nullopt},
      {"[::1]", std::nullopt},
      // Only plain lower-case host names are looked up.
      {"Registry.GitLab.com", std::nullopt},
      {"gitlab.com.", std::nullopt},
      {"a..gitlab.com", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(qc::registrable_domain(c.host), c.domain) << c.host;
}

TEST(Site, SiblingsShareASiteAddressesOnlyThemselves) {
  EXPECT_TRUE(qc::is_same_site("registry.gitlab.com", "gitlab.com"));
  EXPECT_TRUE(qc::is_same_site("registry-1.docker.io", "auth.docker.io"));
  EXPECT_TRUE(qc::is_same_site("127.0.0.1", "127.0.0.1"));
  // Hosts under a public suffix such as github.io are separate sites, and addresses and localhost
  // only match themselves.
  EXPECT_FALSE(qc::is_same_site("a.github.io", "b.github.io"));
  EXPECT_FALSE(qc::is_same_site("10.0.1.5", "10.1.1.5"));
  EXPECT_FALSE(qc::is_same_site("gitlab.com", "gitlab.com.evil.test"));
  EXPECT_FALSE(qc::is_same_site("localhost", "127.0.0.1"));
}
