// `-u` on a Gradle wrapper that pins its distribution's checksum: the new version and the checksum
// published for it are written together, or neither is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

const std::string kOldSum = "0000000000000000000000000000000000000000000000000000000000000000";
const std::string kNewSum = "5b9c5eb3f9fc2c94abaea57d90bd78747ca117ddbbf96c859d3741181a12bf2a";
const std::string kWrapperPath = "gradle/wrapper/gradle-wrapper.properties";

std::string wrapper(const std::string& version, const std::string& sum) {
  return "distributionBase=GRADLE_USER_HOME\n"
         "distributionPath=wrapper/dists\n"
         "distributionUrl=https\\://services.gradle.org/distributions/gradle-" +
         version +
         "-bin.zip\n"
         "distributionSha256Sum=" +
         sum +
         "\n"
         "zipStoreBase=GRADLE_USER_HOME\n"
         "zipStorePath=wrapper/dists\n";
}

// The shape of the official version list: newest first, with snapshots and release candidates.
nlohmann::json gradle_versions() {
  auto entry = [](std::string version, std::string build_time, bool snapshot) {
    return nlohmann::json{
        {"version", version},
        {"buildTime", build_time},
        {"current", false},
        {"snapshot", snapshot},
        {"nightly", snapshot},
        {"releaseNightly", false},
        {"activeRc", false},
        {"rcFor", ""},
        {"milestoneFor", ""},
        {"broken", false},
        {"downloadUrl", "https://services.gradle.org/distributions/gradle-" + version + "-bin.zip"},
        {"checksumUrl", "https://services.gradle.org/distributions/gradle-" + version + "-bin.zip.sha256"},
        {"wrapperChecksumUrl",
         "https://services.gradle.org/distributions/gradle-" + version + "-wrapper.jar.sha256"}};
  };
  return nlohmann::json::array({entry("8.11-20240812220000+0000", "20240812220000+0000", true),
                                entry("8.10", "20240814110745+0000", false),
                                entry("8.9", "20240711143741+0000", false),
                                entry("8.5", "20231129140857+0000", false)});
}

e2e::Scenario scenario(std::string checksum_body) {
  e2e::Scenario s;
  s.routes.push_back(e2e::json_route("services.gradle.org", "/versions/all", gradle_versions()));
  e2e::Route sum;
  sum.host = "services.gradle.org";
  sum.path = "/distributions/gradle-8.10-bin.zip.sha256";
  sum.body = std::move(checksum_body);
  s.routes.push_back(sum);
  return s;
}

// A string member, or "" when it is absent or null.
std::string text(const nlohmann::json& row, const char* key) {
  auto it = row.find(key);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

const nlohmann::json* gradle_row(const nlohmann::json& rows) {
  for (const auto& r : rows)
    if (text(r, "name") == "gradle") return &r;
  return nullptr;
}

// The run answers tool pins only once the Gradle version lookup is part of it; until then these
// runs cannot reach the checksum step (the plan-level tests cover it).
bool gradle_lookup_missing(const nlohmann::json& row) {
  return text(row, "reason").find("unsupported development tool") != std::string::npos;
}

}  // namespace

TEST(IntegrityRun, UpdateWritesTheNewVersionAndItsChecksumTogether) {
  e2e::Project p(e2e::Files{{kWrapperPath, wrapper("8.5", kOldSum)}});
  e2e::FakeInternet net(scenario(kNewSum + "\n"));
  auto r = p.run(net, {"-u", "--format", "json"});
  auto rows = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << r.describe();
  const nlohmann::json* row = gradle_row(rows);
  ASSERT_NE(row, nullptr) << r.describe();
  if (gradle_lookup_missing(*row)) GTEST_SKIP() << "the run has no Gradle version lookup yet";

  EXPECT_EQ(p.dir.read(kWrapperPath), wrapper("8.10", kNewSum)) << r.describe();
  EXPECT_EQ(text(*row, "to"), "8.10");
  EXPECT_EQ(net.requests_to("services.gradle.org", "/distributions/gradle-8.10-bin.zip.sha256").size(), 1u);
}

TEST(IntegrityRun, AnInvalidChecksumKeepsTheWrapperAndBlocksItsRow) {
  e2e::Project p(e2e::Files{{kWrapperPath, wrapper("8.5", kOldSum)}});
  e2e::FakeInternet net(scenario(kNewSum.substr(1) + "\n"));
  auto r = p.run(net, {"-u", "--format", "json"});
  auto rows = nlohmann::json::parse(r.out, nullptr, false);
  ASSERT_TRUE(rows.is_array()) << r.describe();
  const nlohmann::json* row = gradle_row(rows);
  ASSERT_NE(row, nullptr) << r.describe();
  if (gradle_lookup_missing(*row)) GTEST_SKIP() << "the run has no Gradle version lookup yet";

  EXPECT_EQ(p.dir.read(kWrapperPath), wrapper("8.5", kOldSum)) << r.describe();
  EXPECT_EQ(text(*row, "status"), "blocked");
  EXPECT_EQ(text(*row, "reason"),
            "integrity preparation failed: registry lookup failed for package `gradle`: invalid official "
            "SHA-256 response");
}

TEST(IntegrityRun, AnEmptyChecksumIsNoChecksumAndTheNextLineStays) {
  e2e::Project p(e2e::Files{{kWrapperPath, wrapper("8.5", "")}});
  e2e::FakeInternet net(scenario(kNewSum + "\n"));
  for (bool update : {false, true}) {
    std::vector<std::string> args = {"--format", "json"};
    if (update) args.insert(args.begin(), "-u");
    auto r = p.run(net, args);
    auto rows = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(rows.is_array()) << r.describe();
    const nlohmann::json* row = gradle_row(rows);
    ASSERT_NE(row, nullptr) << r.describe();
    if (gradle_lookup_missing(*row)) GTEST_SKIP() << "the run has no Gradle version lookup yet";
    EXPECT_EQ(text(*row, "status"), "update") << r.describe();
    EXPECT_EQ(text(*row, "to"), "8.10");
  }
  // Only the version changes: the empty checksum stays empty and the line after it is untouched.
  EXPECT_EQ(p.dir.read(kWrapperPath), wrapper("8.10", ""));
  EXPECT_TRUE(net.requests_to("services.gradle.org", "/distributions/gradle-8.10-bin.zip.sha256").empty());
}

namespace {

const std::string kPnpmArchive = "pnpm 9.2.0, the archive";
// sha512 of kPnpmArchive.
const std::string kPnpmArchiveSha512 =
    "dda174d8627898685865d816270a24db4df900a04de9e87ed23f5608c99000cacda061f56b71aee6cae4fa8322caad2dd5f06f37"
    "ad354a5"
    "b09e9f30cca7d9576";

std::string pnpm_pin(const std::string& version, const std::string& hash) {
  return R"({"packageManager": "pnpm@)" + version + "+sha512." + hash + "\"}\n";
}

// The npm registry for pnpm 9.1.0 -> 9.2.0, whose tarball answers with a redirect to `location`; the
// archive is served wherever the redirect may lead.
e2e::Scenario pnpm_scenario(const std::string& location) {
  e2e::Scenario s{.extra_hosts = {"cdn.npmjs.org", "files.example.test"}};
  s.routes.push_back(e2e::json_route("registry.npmjs.org", "/pnpm", nlohmann::json::parse(R"({
      "name": "pnpm", "dist-tags": {"latest": "9.2.0"},
      "versions": {"9.1.0": {"name": "pnpm", "version": "9.1.0"}, "9.2.0": {"name": "pnpm", "version": "9.2.0"}}})")));
  s.routes.push_back(e2e::json_route("registry.npmjs.org", "/pnpm/9.2.0", nlohmann::json::parse(R"({
      "name": "pnpm", "version": "9.2.0",
      "dist": {"tarball": "https://registry.npmjs.org/pnpm/-/pnpm-9.2.0.tgz"}})")));
  s.routes.push_back(e2e::Route{.host = "registry.npmjs.org",
                                .path = "/pnpm/-/pnpm-9.2.0.tgz",
                                .status = 302,
                                .headers = {{"Location", location}}});
  for (const char* host : {"cdn.npmjs.org", "files.example.test"})
    s.routes.push_back(e2e::Route{.host = host, .path = "/pnpm-9.2.0.tgz", .body = kPnpmArchive});
  return s;
}

}  // namespace

// The archive whose hash is pinned is trusted for the site it comes from: a redirect within the npm
// registry's site is followed and its file hashed; one to another site withholds the update.
TEST(IntegrityRun, APackageManagerArchiveIsHashedOnlyFromTheRegistrysSite) {
  const std::string old_hash(128, '0');
  {
    e2e::Project p(e2e::Files{{"package.json", pnpm_pin("9.1.0", old_hash)}});
    e2e::FakeInternet net(pnpm_scenario("https://cdn.npmjs.org/pnpm-9.2.0.tgz"));
    auto r = p.run(net, {"-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(p.dir.read("package.json"), pnpm_pin("9.2.0", kPnpmArchiveSha512)) << r.describe();
    EXPECT_EQ(net.requests_to("cdn.npmjs.org").size(), 1u);
  }
  {
    e2e::Project p(e2e::Files{{"package.json", pnpm_pin("9.1.0", old_hash)}});
    e2e::FakeInternet net(pnpm_scenario("https://files.example.test/pnpm-9.2.0.tgz"));
    auto r = p.run(net, {"-u", "--format", "json"});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(p.dir.read("package.json"), pnpm_pin("9.1.0", old_hash));
    auto rows = nlohmann::json::parse(r.out);
    ASSERT_EQ(rows.size(), 1u) << r.out;
    EXPECT_EQ(rows[0]["status"], "blocked") << rows[0].dump();
    EXPECT_EQ(
        rows[0]["reason"],
        "integrity preparation failed: registry lookup failed for package `pnpm`: redirect to another site "
        "refused")
        << rows[0].dump();
    EXPECT_TRUE(net.requests_to("files.example.test").empty());
  }
}

// A package.json whose pin and dependencies both move is written once with all of it: the pin with
// its new hash, the dependency's new range, and every other byte as it was.
TEST(IntegrityRun, ThePinAndTheDependenciesOfOnePackageJsonAreWrittenTogether) {
  const std::string old_hash(128, '0');
  const auto manifest = [](const std::string& pin, const std::string& range) {
    return "{\n  \"name\": \"app\",\n  \"packageManager\": \"pnpm@" + pin +
           "\",\n  \"dependencies\": {\n    \"left-pad\": \"" + range + "\"\n  }\n}\n";
  };
  e2e::Scenario s = pnpm_scenario("https://cdn.npmjs.org/pnpm-9.2.0.tgz");
  s.routes.push_back(e2e::json_route("registry.npmjs.org", "/left-pad", nlohmann::json::parse(R"({
      "name": "left-pad", "dist-tags": {"latest": "1.3.0"},
      "versions": {"1.0.0": {"name": "left-pad", "version": "1.0.0"},
                   "1.3.0": {"name": "left-pad", "version": "1.3.0"}}})")));
  e2e::Project p(e2e::Files{{"package.json", manifest("9.1.0+sha512." + old_hash, "^1.0.0")}});
  e2e::FakeInternet net(s);
  auto r = p.run(net, {"-u", "--format", "json"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(p.dir.read("package.json"), manifest("9.2.0+sha512." + kPnpmArchiveSha512, "^1.3.0"))
      << r.describe();
}
