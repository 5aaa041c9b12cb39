/*
 * Tests the integrity helpers and prepare_integrity_edits. The helpers are hex digests for five
 * SHA names, reading Gradle's published checksum text and recognising Yarn 2+ versions. For a
 * version bump of a package.json packageManager pin or a Gradle wrapper, prepare_integrity_edits
 * downloads the new artifact or checksum and returns ExtraEdits that replace the hash span.
 * pin_scan and wrapper_scan build ProjectFileScans by hand, so their byte spans must line up with
 * the content they write. The fixture points the official source URLs at a loopback
 * ScriptedServer, trusts its /npm/ and /yarn/ prefixes, and runs each preparation to completion in
 * a fresh runtime. Request counts on the servers show which refusals happen before any request is
 * made.
 */
#include "tools/integrity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/async/async.hpp"
#include "core/support/scripted_server.hpp"

namespace quillrake::tools {
namespace {

using namespace std::chrono_literals;
using core::DependencySection;
using ecosystems::VersionPatch;
using gradle::ExtraEdit;
using quillrake::testing::ScopedEnv;
using quillrake::testing::ScriptedReply;
using quillrake::testing::ScriptedRequest;
using quillrake::testing::ScriptedServer;

// Each vector is the published digest of "abc". The refused names show that matching is exact:
// there is no case folding, no hyphenated form, and no other algorithm family.
TEST(IntegrityDigest, KnownVectorsInLowerCaseHexAndOnlyTheFiveNames) {
  struct Case {
    std::string algorithm;
    std::string hex;
  };
  const Case cases[] = {
      {"sha1", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"sha224", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
      {"sha256", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha384",
       "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
      {"sha512",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4"
       "423643c"
       "e80e2a9ac94fa54ca49f"},
  };
  // The expected strings are 40, 56, 64, 96 and 128 lower-case hex characters, twice the digest
  // length in bytes.
  for (const auto& c : cases) EXPECT_EQ(integrity_digest_hex(c.algorithm, "abc"), c.hex) << c.algorithm;
  for (const char* other : {"md5", "SHA512", "sha-256", "sha3-256", ""})
    EXPECT_FALSE(integrity_digest_hex(other, "abc").has_value()) << other;
}

// Upper-case digits are kept as received, not lower-cased. Trimming covers ASCII whitespace and
// the multibyte Unicode spaces around the digits.
TEST(GradleChecksum, SixtyFourHexDigitsAfterTrimmingAreKeptAsReceived) {
  const std::string digits = "8D97A97984F6CBD2B85FE4C60A743440A347544BF18818048E611F5288D46C94";
  EXPECT_EQ(read_gradle_checksum(digits + "\n"), digits);
  EXPECT_EQ(read_gradle_checksum(" \t" + digits + "\r\n"), digits);
  EXPECT_EQ(read_gradle_checksum("\xC2\xA0" + digits + "\xE2\x80\x83"), digits);  // Unicode spaces
  // The rejected inputs are 63 digits, 65 digits, a non-hex first character, a space inside the
  // digits, empty input, and a digest followed by a file name. Each produces the same error
  // message.
  for (const std::string& bad :
       {digits.substr(1), digits + "0", "g" + digits.substr(1),
        digits.substr(0, 32) + " " + digits.substr(32), std::string(), digits + "  gradle-8.10-bin.zip"}) {
    auto r = read_gradle_checksum(bad);
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error().display(),
              "registry lookup failed for package `gradle`: invalid official SHA-256 response");
  }
}

// The major version is the run of digits before the first dot or the end. A leading '+' is
// accepted, and a value too large for any integer type still counts as at least two. A '-' sign, a
// missing number or a non-digit before the dot is refused.
TEST(YarnBerry, MajorVersionReadsAsUnsignedDecimalOfAtLeastTwo) {
  for (const char* v : {"2.0.0", "4.5.1", "+3.1.0", "10", "99999999999999999999999.0.0"})
    EXPECT_TRUE(is_yarn_berry_version(v)) << v;
  for (const char* v : {"1.22.22", "0.1.0", "", "+", "x.1", "-2.0.0", "4rc.1", ".4"})
    EXPECT_FALSE(is_yarn_berry_version(v)) << v;
}

// A package.json whose packageManager pin carries a hash.
gradle::ProjectFileScan pin_scan(const std::string& name, const std::string& version,
                                 const std::string& algorithm) {
  gradle::ProjectFileScan scan;
  scan.path = "package.json";
  scan.content = "{\"packageManager\": \"" + name + "@" + version + "+" + algorithm + ".00ff\"}";
  gradle::GradleDeclaration d;
  std::size_t at = scan.content.find(version);
  d.span = gradle::ByteRange{at, at + version.size()};
  d.declaration = {name, version, std::nullopt, DependencySection::Toolchain};
  std::size_t hash = at + version.size() + 1;
  d.integrity = gradle::PackageManagerIntegrity{{hash, scan.content.find('"', hash)}, algorithm};
  scan.declarations.push_back(d);
  return scan;
}

// The declaration's span is the "8.5" inside distributionUrl. checksum_span covers the 64
// characters after "Sum=" only when checksum is true; without it there is nothing to update.
gradle::ProjectFileScan wrapper_scan(bool checksum) {
  gradle::ProjectFileScan scan;
  scan.path = "gradle/wrapper/gradle-wrapper.properties";
  scan.content =
      "distributionUrl=https\\://services.gradle.org/distributions/gradle-8.5-bin.zip\n"
      "distributionSha256Sum=0000000000000000000000000000000000000000000000000000000000000000\n";
  gradle::GradleDeclaration d;
  std::size_t at = scan.content.find("8.5");
  d.span = gradle::ByteRange{at, at + 3};
  d.declaration = {"gradle", "8.5", std::nullopt, DependencySection::Toolchain};
  scan.declarations.push_back(d);
  scan.distribution_type = "bin";
  if (checksum) {
    std::size_t sum = scan.content.find("Sum=") + 4;
    scan.checksum_span = gradle::ByteRange{sum, sum + 64};
  }
  return scan;
}

// tarball is spliced in as raw JSON, so callers pass a quoted string or a non-string such as 42.
// The dist integrity and shasum fields are fixed and never match the downloaded bytes, so the
// expected hashes can only come from the download itself.
std::string npm_document(const std::string& name, const std::string& version, const std::string& tarball) {
  return R"({"name":")" + name + R"(","version":")" + version +
         R"(","engines":{"node":">=18.12"},"bin":{"pnpm":"bin/pnpm.cjs"},"dist":{"integrity":"sha512-AAAA","shasum":"0123456789abcdef0123456789abcdef01234567","tarball":)" +
         tarball + R"(,"fileCount":775,"unpackedSize":17062612},"_npmVersion":"10.5.0"})";
}

// Expected hashes are computed from these bytes with integrity_digest_hex, so their content only
// needs to stay the same across requests.
constexpr const char* kArchive = "\x1f\x8b\x08\x00 not really a tarball, but bytes all the same";

// env_ is a member, so the environment it sets lasts through every request a test makes.
class IntegrityFetchTest : public ::testing::Test {
 protected:
  ScopedEnv env_ = ScopedEnv::without_proxies();

  // Loopback HTTP is allowed so the scripted server can stand in for the official hosts. Only the
  // Gradle, npm and Yarn URLs are redirected; other sources keep their official_sources values.
  static ToolRegistry registry_for(const ScriptedServer& server) {
    core::ClientOptions options;
    options.timeout = quillrake::testing::kFaultOnlyTimeout;
    options.allow_loopback_http = true;
    OfficialSources s = official_sources();
    s.gradle_distributions_url = server.url("/distributions");
    s.npm_registry_url = server.url("/npm");
    s.yarn_repository_url = server.url("/yarn");
    return build_tool_registry(
        s, core::new_metadata_client(core::build_client(core::RedirectPolicy::Follow, options)));
  }
  // Both prefixes end in "/", unlike the loose prefixes used in
  // ATarballUrlWithUserInformationIsUntrusted.
  static TrustedDownloadPrefixes trusted(const ScriptedServer& server) {
    return {server.url("/npm/"), server.url("/yarn/")};
  }

  // Each call builds its own registry and runtime, so no client state carries over between
  // preparations that share one server.
  static std::expected<std::vector<ExtraEdit>, core::CoreError> prepare(const ScriptedServer& server,
                                                                        const gradle::ProjectFileScan& scan,
                                                                        VersionPatch patch) {
    ToolRegistry registry = registry_for(server);
    core::async::Runtime runtime;
    return runtime.block_on(prepare_integrity_edits(&registry, &scan, std::move(patch), trusted(server)));
  }
};

// Serves the npm documents, the tarballs below /npm/ and Yarn's yarn.js.
ScriptedServer::Handler package_server() {
  // The package name is taken between "/npm/" and the last slash. For "/npm/pnpm/9.2.0",
  // rfind('/') is 9 and substr(5, 4) is "pnpm". The tarball URL is built from the request's Host
  // header, so it points back at this server under the trusted /npm/ prefix.
  return [](const ScriptedRequest& req) {
    if (req.target == "/npm/pnpm/9.2.0" || req.target == "/npm/yarn/1.22.22") {
      std::string name = req.target.substr(5, req.target.rfind('/') - 5);
      std::string version = req.target.substr(req.target.rfind('/') + 1);
      std::string host = *req.header("host");
      return ScriptedReply::ok(npm_document(
          name, version, "\"http://" + host + "/npm/" + name + "/-/" + name + "-" + version + ".tgz\""));
    }
    // All three artifacts return kArchive, so each expected hash depends only on the pin's
    // algorithm.
    if (req.target == "/npm/pnpm/-/pnpm-9.2.0.tgz" || req.target == "/npm/yarn/-/yarn-1.22.22.tgz" ||
        req.target == "/yarn/4.5.1/packages/yarnpkg-cli/bin/yarn.js")
      return ScriptedReply::ok(kArchive);
    return ScriptedReply::status_only(404);
  };
}

// The replacement range is the whole integrity span, so the algorithm prefix is rewritten together
// with the hash. 7 + 128 is "sha512." plus the hex digest. One request is made for the document
// and one for the tarball.
TEST_F(IntegrityFetchTest, PnpmHashIsTheDigestOfTheTarballNamedByItsNpmDocument) {
  ScriptedServer server(package_server());
  auto scan = pin_scan("pnpm", "9.1.0", "sha512");
  auto r = prepare(server, scan, {"pnpm", "9.1.0", "9.2.0", DependencySection::Toolchain});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->size(), 1u);
  EXPECT_EQ((*r)[0].range, scan.declarations[0].integrity->span);
  EXPECT_EQ((*r)[0].replacement, "sha512." + *integrity_digest_hex("sha512", kArchive));
  EXPECT_EQ((*r)[0].replacement.size(), 7u + 128u);
  EXPECT_EQ(server.count("/npm/pnpm/9.2.0"), 1u);
  EXPECT_EQ(server.count("/npm/pnpm/-/pnpm-9.2.0.tgz"), 1u);
}

// Version 4.5.1 takes yarn.js from the Yarn repository by version path, and 1.22.22 goes through
// its npm document and tarball. Either way, the pin's own algorithm chooses the digest.
TEST_F(IntegrityFetchTest, YarnTwoAndLaterDownloadYarnJsAndYarnOneUsesNpm) {
  ScriptedServer server(package_server());
  auto berry = pin_scan("yarn", "3.6.0", "sha224");
  auto r = prepare(server, berry, {"yarn", "3.6.0", "4.5.1", DependencySection::Toolchain});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)[0].replacement, "sha224." + *integrity_digest_hex("sha224", kArchive));
  EXPECT_EQ(server.count("/yarn/4.5.1/packages/yarnpkg-cli/bin/yarn.js"), 1u);

  auto classic = pin_scan("yarn", "1.22.19", "sha1");
  r = prepare(server, classic, {"yarn", "1.22.19", "1.22.22", DependencySection::Toolchain});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ((*r)[0].replacement, "sha1." + *integrity_digest_hex("sha1", kArchive));
  EXPECT_EQ(server.count("/npm/yarn/1.22.22"), 1u);
  EXPECT_EQ(server.count("/npm/yarn/-/yarn-1.22.22.tgz"), 1u);
}

// Errors are compared by prefix because the display can carry more detail after it, as "HTTP 404"
// does. Only the md5 and SHA512 cases use another algorithm, and they expect no request at all, so
// the algorithm is checked before anything is fetched.
TEST_F(IntegrityFetchTest, FailuresAreNamedByThePackageAndCarryTheirDetail) {
  struct Case {
    std::string label;
    std::string algorithm;
    std::string document;  // the npm document of pnpm 9.2.0; empty: 404
    std::string error;
  };
  const std::string prefix = "registry lookup failed for package `pnpm`: ";
  const Case cases[] = {
      {"unsupported algorithm", "md5", npm_document("pnpm", "9.2.0", "\"x\""),
       prefix + "unsupported packageManager hash algorithm"},
      {"algorithm compared exactly", "SHA512", npm_document("pnpm", "9.2.0", "\"x\""),
       prefix + "unsupported packageManager hash algorithm"},
      {"no dist", "sha512", R"({"name":"pnpm","version":"9.2.0"})",
       prefix + "missing npm tarball for integrity"},
      {"tarball not a string", "sha512", npm_document("pnpm", "9.2.0", "42"),
       prefix + "missing npm tarball for integrity"},
      {"document not an object", "sha512", "[]", prefix + "missing npm tarball for integrity"},
      {"tarball elsewhere", "sha512",
       npm_document("pnpm", "9.2.0", "\"https://mirror.example/pnpm-9.2.0.tgz\""),
       prefix + "untrusted package manager tarball URL"},
      {"document missing", "sha512", "", prefix + "HTTP 404"},
  };
  for (const auto& c : cases) {
    // A new server per case makes requests() count only that case.
    ScriptedServer server([&](const ScriptedRequest& req) {
      if (req.target == "/npm/pnpm/9.2.0" && !c.document.empty()) return ScriptedReply::ok(c.document);
      return ScriptedReply::status_only(404);
    });
    auto r = prepare(server, pin_scan("pnpm", "9.1.0", c.algorithm),
                     {"pnpm", "9.1.0", "9.2.0", DependencySection::Toolchain});
    ASSERT_FALSE(r.has_value()) << c.label;
    EXPECT_EQ(r.error().display().substr(0, c.error.size()), c.error)
        << c.label << ": " << r.error().display();
    if (c.algorithm != "sha512") {
      EXPECT_EQ(server.requests(), 0u) << c.label;
    }
  }
}

// The document points the pnpm tarball below the trusted /yarn/ prefix, and it is still refused:
// that prefix is accepted only for Yarn 2+ downloads. The single request counted at the end is the
// pnpm document from the first half.
TEST_F(IntegrityFetchTest, YarnRepositoryIsTrustedOnlyForYarnTwoAndLater) {
  ScriptedServer server([](const ScriptedRequest& req) {
    std::string host = *req.header("host");
    return ScriptedReply::ok(npm_document("pnpm", "9.2.0", "\"http://" + host + "/yarn/pnpm-9.2.0.tgz\""));
  });
  auto r = prepare(server, pin_scan("pnpm", "9.1.0", "sha512"),
                   {"pnpm", "9.1.0", "9.2.0", DependencySection::Toolchain});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "registry lookup failed for package `pnpm`: untrusted package manager tarball URL");

  // A configured Yarn repository other than the trusted one is refused before any request.
  ToolRegistry registry = registry_for(server);
  // The registry now names a Yarn repository outside the trusted prefixes, so the yarn.js download
  // is refused before a request is made.
  registry.sources.yarn_repository_url = server.url("/elsewhere");
  auto scan = pin_scan("yarn", "3.6.0", "sha512");
  core::async::Runtime runtime;
  auto berry = runtime.block_on(prepare_integrity_edits(
      &registry, &scan, {"yarn", "3.6.0", "4.5.1", DependencySection::Toolchain}, trusted(server)));
  ASSERT_FALSE(berry.has_value());
  EXPECT_EQ(berry.error().display(),
            "registry lookup failed for package `yarn`: untrusted package manager tarball URL");
  EXPECT_EQ(server.requests(), 1u);
}

// The archive is trusted for the site it comes from: a redirect on that site is followed, one to
// another site fails the edit before anything is asked of it.
TEST_F(IntegrityFetchTest, ArchiveRedirectsStayOnTheRegistrysSite) {
  ScriptedServer elsewhere([](const ScriptedRequest&) { return ScriptedReply::ok("another file"); });
  ScriptedServer server([&](const ScriptedRequest& req) {
    if (req.target == "/npm/pnpm/9.2.0" || req.target == "/npm/yarn/1.22.22") {
      std::string name = req.target.substr(5, req.target.rfind('/') - 5);
      std::string host = *req.header("host");
      // The document's version field is "x", so the tarball URL is used without checking that the
      // document matches the requested version.
      return ScriptedReply::ok(npm_document(name, "x", "\"http://" + host + "/npm/" + name + ".tgz\""));
    }
    // This is a relative redirect on the same server to /files/, which lies outside both trusted
    // prefixes, yet it is followed because the site is unchanged.
    if (req.target == "/npm/pnpm.tgz") return ScriptedReply::redirect(302, "/files/pnpm.tgz");
    // This absolute redirect goes to the second server, which runs on a different port; it is
    // refused, and elsewhere never sees a request.
    if (req.target == "/npm/yarn.tgz")
      return ScriptedReply::redirect(302,
                                     "http://localhost:" + std::to_string(elsewhere.port()) + "/yarn.tgz");
    if (req.target == "/files/pnpm.tgz") return ScriptedReply::ok(kArchive);
    return ScriptedReply::status_only(404);
  });
  auto same_site = prepare(server, pin_scan("pnpm", "9.1.0", "sha256"),
                           {"pnpm", "9.1.0", "9.2.0", DependencySection::Toolchain});
  ASSERT_TRUE(same_site.has_value()) << same_site.error().display();
  EXPECT_EQ((*same_site)[0].replacement, "sha256." + *integrity_digest_hex("sha256", kArchive));

  auto off_site = prepare(server, pin_scan("yarn", "1.22.19", "sha256"),
                          {"yarn", "1.22.19", "1.22.22", DependencySection::Toolchain});
  ASSERT_FALSE(off_site.has_value());
  EXPECT_EQ(off_site.error().display(),
            "registry lookup failed for package `yarn`: redirect to another site refused");
  EXPECT_EQ(elsewhere.requests(), 0u);
}

// The tarball URL is judged as libcurl reads it: below the trusted prefix as text is not enough
// when curl's reading puts user information there and connects to another host.
TEST_F(IntegrityFetchTest, ATarballUrlWithUserInformationIsUntrusted) {
  ScriptedServer elsewhere([](const ScriptedRequest&) { return ScriptedReply::ok(kArchive); });
  ScriptedServer server([&](const ScriptedRequest& req) {
    std::string host = *req.header("host");
    return ScriptedReply::ok(npm_document(
        "pnpm", "9.2.0",
        "\"http://" + host + "\\\\@localhost:" + std::to_string(elsewhere.port()) + "/pnpm.tgz\""));
  });
  ToolRegistry registry = registry_for(server);
  auto scan = pin_scan("pnpm", "9.1.0", "sha512");
  // A prefix without its closing "/", so that the text test alone would pass.
  TrustedDownloadPrefixes loose{server.url(""), server.url("")};
  core::async::Runtime runtime;
  auto r = runtime.block_on(prepare_integrity_edits(
      &registry, &scan, {"pnpm", "9.1.0", "9.2.0", DependencySection::Toolchain}, loose));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "registry lookup failed for package `pnpm`: untrusted package manager tarball URL");
  EXPECT_EQ(elsewhere.requests(), 0u);
}

TEST_F(IntegrityFetchTest, TheDefaultTrustRefusesLoopbackDownloads) {
  ScriptedServer server(package_server());
  ToolRegistry registry = registry_for(server);
  auto scan = pin_scan("pnpm", "9.1.0", "sha512");
  core::async::Runtime runtime;
  // With no prefixes passed, the default trust applies. It refuses the loopback tarball after its
  // document was fetched, so the tarball is never requested.
  auto r = runtime.block_on(
      prepare_integrity_edits(&registry, &scan, {"pnpm", "9.1.0", "9.2.0", DependencySection::Toolchain}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "registry lookup failed for package `pnpm`: untrusted package manager tarball URL");
  EXPECT_EQ(server.count("/npm/pnpm/-/pnpm-9.2.0.tgz"), 0u);
}

TEST_F(IntegrityFetchTest, AnArchiveOverFiftyMebibytesFailsTheEdit) {
  ScriptedServer server([](const ScriptedRequest& req) {
    if (req.target == "/yarn/4.5.1/packages/yarnpkg-cli/bin/yarn.js") {
      ScriptedReply big = ScriptedReply::ok(std::string(1024 * 1024, 'y'));
      // 51 repeats of 1 MiB is 51 MiB, one more than the 50 MiB limit. Only the message prefix is
      // pinned, so the detail text is free to change.
      big.repeat = 51;
      return big;
    }
    return ScriptedReply::status_only(404);
  });
  auto r = prepare(server, pin_scan("yarn", "3.6.0", "sha256"),
                   {"yarn", "3.6.0", "4.5.1", DependencySection::Toolchain});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().display().starts_with("registry lookup failed for package `yarn`: "))
      << r.error().display();
}

TEST_F(IntegrityFetchTest, BunPinsAreRefused) {
  ScriptedServer server(package_server());
  auto r = prepare(server, pin_scan("bun", "1.1.0", "sha512"),
                   {"bun", "1.1.0", "1.1.8", DependencySection::Toolchain});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "registry lookup failed for package `bun`: unsupported Bun packageManager integrity semantics; "
            "preserved");
  // No request is made: a Bun pin is refused from the scan alone.
  EXPECT_EQ(server.requests(), 0u);
}

// The checksum URL is the distributions base plus gradle-VERSION-bin.zip.sha256, where "bin" comes
// from the scan's distribution_type. Version 8.10 serves a valid sum with a newline, 8.11 serves
// 63 digits, and 8.12 is not served at all.
TEST_F(IntegrityFetchTest, WrapperChecksumComesFromTheDistributionsBase) {
  const std::string sum = "5b9c5eb3f9fc2c94abaea57d90bd78747ca117ddbbf96c859d3741181a12bf2a";
  ScriptedServer server([&](const ScriptedRequest& req) {
    if (req.target == "/distributions/gradle-8.10-bin.zip.sha256") return ScriptedReply::ok(sum + "\n");
    if (req.target == "/distributions/gradle-8.11-bin.zip.sha256") return ScriptedReply::ok(sum.substr(1));
    return ScriptedReply::status_only(404);
  });
  auto scan = wrapper_scan(true);
  auto r = prepare(server, scan, {"gradle", "8.5", "8.10", DependencySection::Toolchain});
  ASSERT_TRUE(r.has_value()) << r.error().display();
  // The only edit replaces the 64-character checksum span with the trimmed sum.
  EXPECT_EQ(*r, (std::vector<ExtraEdit>{{*scan.checksum_span, sum}}));

  r = prepare(server, scan, {"gradle", "8.5", "8.11", DependencySection::Toolchain});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "registry lookup failed for package `gradle`: invalid official SHA-256 response");

  r = prepare(server, scan, {"gradle", "8.5", "8.12", DependencySection::Toolchain});
  ASSERT_FALSE(r.has_value());
  // This error is named `gradle checksum`, not `gradle`, and it carries the reason phrase after
  // the status.
  EXPECT_EQ(r.error().display(), "registry lookup failed for package `gradle checksum`: HTTP 404 Not Found");

  // No checksum line, another section or another name: nothing to fetch, nothing to add.
  const std::size_t before = server.requests();
  auto none = prepare(server, wrapper_scan(false), {"gradle", "8.5", "8.10", DependencySection::Toolchain});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  none = prepare(server, scan, {"gradle", "8.5", "8.10", DependencySection::Maven});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  none = prepare(server, scan, {"left-pad", "8.5", "8.10", DependencySection::Toolchain});
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(server.requests(), before);
}

}  // namespace
}  // namespace quillrake::tools
