// Registries answer compressed when asked: the binary asks, decodes, and a compression bomb fails its own
// lookup with the size-limit error and nothing else.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/harness.hpp"

namespace e2e = quillrake::e2e;

namespace {

const char* kManifest = R"({"dependencies": {"react": "^18.2.0", "lodash": "4.17.20", "left-pad": "1.3.0"}})";

}  // namespace

TEST(CompressedAnswers, EveryEncodingGivesTheSameReport) {
  e2e::TempDir dir;
  dir.write("package.json", kManifest);
  std::string identity_report;
  for (const std::string encoding : {"", "gzip", "deflate"}) {
    e2e::FakeInternet net({.documents = {"recorded/npm-basic"}, .encoding = encoding});
    auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
    ASSERT_TRUE(r.exited(0)) << encoding << ": " << r.describe();
    EXPECT_EQ(r.err, "") << encoding;
    if (encoding.empty()) {
      identity_report = r.out;
      ASSERT_EQ(nlohmann::json::parse(r.out).size(), 3u);
    } else {
      EXPECT_EQ(r.out, identity_report) << encoding;
    }
    const auto requests = net.requests();
    ASSERT_EQ(requests.size(), 3u) << encoding;
    for (const auto& req : requests) {
      const std::string accepted = req.header("accept-encoding").value_or("");
      EXPECT_NE(accepted.find("gzip"), std::string::npos) << accepted;
      EXPECT_NE(accepted.find("deflate"), std::string::npos) << accepted;
      EXPECT_EQ(req.encoding, encoding) << req.target;
    }
  }
}

TEST(CompressedAnswers, ABombFailsOnlyItsOwnLookupWithTheSizeLimit) {
  e2e::TempDir dir;
  dir.write("package.json", R"({"dependencies": {"lodash": "4.17.20", "bomb": "^1.0.0"}})");
  e2e::Scenario s{.documents = {"recorded/npm-basic"}};
  // A real document followed by 40 MiB of blanks: tens of kilobytes on the wire, past the 32 MiB limit
  // once decoded.
  e2e::Route bomb = e2e::json_route("registry.npmjs.org", "/bomb",
                                    nlohmann::json::parse(R"({"name":"bomb","dist-tags":{"latest":"1.0.1"},
                                      "versions":{"1.0.1":{"name":"bomb","version":"1.0.1"}}})"));
  bomb.encoding = "gzip";
  bomb.padding = 40u << 20;
  s.routes.push_back(bomb);
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // The one warning every failed lookup gets, and nothing else.
  const std::string warning = "WARN registry lookup failed for package `bomb`: response exceeds size limit\n";
  EXPECT_TRUE(r.err.ends_with(warning) && r.err.find('\n') == r.err.size() - 1) << r.err;
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "lodash");
  EXPECT_EQ(rows[0]["status"], "update");
  EXPECT_EQ(rows[1]["name"], "bomb");
  EXPECT_EQ(rows[1]["status"], "failed");
  EXPECT_EQ(rows[1]["reason"], "registry lookup failed for package `bomb`: response exceeds size limit");
  const auto sent = net.requests_to("registry.npmjs.org", "/bomb");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].encoding, "gzip");
  EXPECT_LT(sent[0].body_bytes, 1 << 20);
}
