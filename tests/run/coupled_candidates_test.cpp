/*
 * Checks how candidate version lists are built for the JDK, Gradle, the Android SDK and the Kotlin
 * Gradle plugin. The finish_candidate_list and parse_pin_version tests pass literal lists and
 * pins. The CoupledCandidates tests start a ScriptedServer that answers each request from its
 * target with a canned body. They point a loopback registry and a Maven repository at that server,
 * then run collect_coupled_candidates through collect. all_sources builds the shared fixture: one
 * .tool-versions manifest with one declaration per source and a found outcome per declaration, in
 * the same order. Candidate rows, diagnostics and requests are then expected in declaration order.
 */
#include "run/coupled_candidates.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "core/support/scripted_server.hpp"
#include "run/plan_fixture.hpp"

namespace {

using namespace qr_test;
using qr::testing::ScriptedReply;
using qr::testing::ScriptedRequest;
using qr::testing::ScriptedServer;
using Strings = std::vector<std::string>;

// Short names for the sections used in the tables below.
constexpr auto Plugins = DependencySection::Plugins;
constexpr auto AndroidSdk = DependencySection::AndroidSdk;

// Builds a GradleDeclaration whose only set field is the declaration that decl makes from the
// name, the current text and the section.
qr::gradle::GradleDeclaration tool(std::string name, std::string current, DependencySection section) {
  qr::gradle::GradleDeclaration g;
  g.declaration = decl(std::move(name), std::move(current), section);
  return g;
}

// Each case passes a raw source list, the declaration holding the pin, the selection and the
// target level. It expects the list greatest first, each version once, with the pin last in every
// row here.
TEST(FinishCandidateList, KeepsTheRangeAddsThePinAndOrdersGreatestFirstOnce) {
  struct Case {
    const char* what;
    qr::gradle::GradleDeclaration declaration;
    std::string selected;
    qr::core::TargetLevel level;
    Strings source;
    Strings expected;
  };
  // Trace of the first case, with pin 8.5 and selection 8.10 at Latest. 8.4 lies below the pin and
  // 9.0 above the selection, so both go, as does the pre-release 8.7-rc-1. 8.10.0 equals 8.10 and
  // 8.6.0 equals 8.6, and of each pair the text first in byte order survives. In the Minor case
  // the selection 9.1 itself is dropped, and the pin vv8.5 is listed as 8.5.
  const Case cases[] = {
      {"equal versions keep the first text in byte order; pre-releases and out-of-range versions go",
       tool("gradle", "8.5", Toolchain),
       "8.10",
       qr::core::TargetLevel::Latest,
       {"8.6.0", "8.10.0", "8.4", "9.0", "8.7-rc-1", "8.10", "8.6", "8.5"},
       {"8.10", "8.6", "8.5"}},
      {"the pin is added without its leading v even when the source lacks it",
       tool("gradle", "vv8.5", Toolchain),
       "8.7",
       qr::core::TargetLevel::Latest,
       {"8.7"},
       {"8.7", "8.5"}},
      {"the level bounds the list", tool("gradle", "8.5", Toolchain), "9.1", qr::core::TargetLevel::Minor,
       Strings{"9.1", "8.9", "8.5.1"}, Strings{"8.9", "8.5.1", "8.5"}},
      {"build metadata orders otherwise equal versions",
       tool("org.jetbrains.kotlin.jvm", "1.9.0", Plugins),
       "2.0.1",
       qr::core::TargetLevel::Latest,
       {"2.0.0+a", "1.9.20", "2.0.0+b", "2.0.0+a"},
       {"2.0.0+b", "2.0.0+a", "1.9.20", "1.9.0"}},
      {"a toolchain pin is compared at its own precision", tool("jdk", "17", Toolchain), "21",
       qr::core::TargetLevel::Latest, Strings{"22.0.1+8", "21.0.4+7", "17.0.2+8", "11.0.1"},
       Strings{"21.0.4+7", "17.0.2+8", "17"}},
      {"an empty source leaves the pin", tool("android.compileSdk", "34", AndroidSdk), "35",
       qr::core::TargetLevel::Latest, Strings{}, Strings{"34"}},
  };
  // ASSERT stops the whole test at the first case whose call fails, printing its label and the
  // error's display text.
  for (const auto& c : cases) {
    auto list = qr::run::finish_candidate_list(c.source, c.declaration, c.selected, c.level);
    ASSERT_TRUE(list.has_value()) << c.what << ": " << list.error().display();
    EXPECT_EQ(*list, c.expected) << c.what;
  }
}

// An unreadable pin or selection fails the whole call. The message names the package and which of
// the two could not be read: here the pin temurin, then the selection stable.
TEST(FinishCandidateList, UnreadablePinOrSelectionFails) {
  auto pin = qr::run::finish_candidate_list({"21"}, tool("jdk", "temurin", Toolchain), "21",
                                            qr::core::TargetLevel::Latest);
  ASSERT_FALSE(pin.has_value());
  EXPECT_EQ(pin.error().display(), "registry lookup failed for package `jdk`: non-numeric pin");
  auto selection = qr::run::finish_candidate_list({"21"}, tool("jdk", "17", Toolchain), "stable",
                                                  qr::core::TargetLevel::Latest);
  ASSERT_FALSE(selection.has_value());
  EXPECT_EQ(selection.error().display(), "registry lookup failed for package `jdk`: non-numeric selection");
}

// A pin is padded to three parts (v21 becomes 21.0.0, 8.10 becomes 8.10.0), a leading v is dropped
// and build metadata is kept. A word or an empty text yields an empty result.
TEST(ParsePinVersion, PadsAndDropsLeadingV) {
  EXPECT_EQ(qr::run::parse_pin_version("v21")->to_string(), "21.0.0");
  EXPECT_EQ(qr::run::parse_pin_version("8.10")->to_string(), "8.10.0");
  EXPECT_EQ(qr::run::parse_pin_version("21.0.4+7")->to_string(), "21.0.4+7");
  EXPECT_FALSE(qr::run::parse_pin_version("temurin"));
  EXPECT_FALSE(qr::run::parse_pin_version(""));
}

// Every coupled source on one server: the JDK and Gradle indexes, the Android repository and a
// Maven repository for the Kotlin plugin.
const std::string kJdk =
    R"({"versions":[{"semver":"22.0.1+8"},{"semver":"21.0.4+7"},{"semver":"17.0.2+8"}]})";
// The rc entry and the entry flagged as snapshot are both absent from the Gradle list expected
// below (8.7, 8.6, 8.5), and the pin 8.5 is added though the index does not list it.
const std::string kGradle =
    R"([{"version":"8.8-rc-1"},{"version":"8.7"},{"version":"8.6.1","snapshot":true},{"version":"8.6"}])";
// The android-36 entry is marked preview and android-33 lies below the pin 34, so the expected
// Android list is 35, 34.
const std::string kAndroid =
    "<sdk:sdk-repository>"
    "<remotePackage path=\"platforms;android-36\"><preview>1</preview></remotePackage>"
    "<remotePackage path=\"platforms;android-35\"><revision>1</revision></remotePackage>"
    "<remotePackage path=\"platforms;android-34\"><revision>3</revision></remotePackage>"
    "<remotePackage path=\"platforms;android-33\"><revision>2</revision></remotePackage>"
    "</sdk:sdk-repository>";
// 2.0.0-RC1 is a pre-release and 2.0.10 lies above the selection 2.0.0, so the expected Kotlin
// list is 2.0.0, 1.9.20 and then the pin 1.9.0.
const std::string kKotlinMetadata =
    "<metadata><versioning><versions><version>1.9.0</version><version>1.9.20</version>"
    "<version>2.0.0-RC1</version><version>2.0.0</version><version>2.0.10</version></versions>"
    "</versioning></metadata>";
// The request target the Kotlin lookup is expected to make under the /m2 repository for the plugin
// id org.jetbrains.kotlin.jvm.
constexpr std::string_view kKotlinPath = "/m2/org/jetbrains/kotlin/kotlin-gradle-plugin/maven-metadata.xml";

// Manifest text given to scanned and scanned_manifest for all four declarations.
const std::string kTools = "jdk 17\ngradle 8.5\nandroid.compileSdk 34\nkotlin 1.9.0\n";

// Manifests plus the lookup outcomes for their declarations. collect passes a pointer to slots, so
// the fixture must outlive the call.
struct Fixture {
  std::vector<LoadedManifest> manifests;
  OutcomeSlots slots;
};

// One manifest holding a coupled declaration of every source, each looked up with a selection.
Fixture all_sources(const std::string& m2) {
  // The Kotlin declaration is the only one given a repository, the scripted server's /m2, so its
  // metadata is fetched from there.
  auto kotlin = scanned(kTools, "org.jetbrains.kotlin.jvm", "1.9.0", Plugins);
  kotlin.repositories = {m2};
  Fixture f;
  f.manifests.push_back(
      scanned_manifest(".tool-versions", ManifestKind::DevelopmentTools, kTools,
                       {scanned(kTools, "jdk", "17", Toolchain), scanned(kTools, "gradle", "8.5", Toolchain),
                        scanned(kTools, "android.compileSdk", "34", AndroidSdk), kotlin}));
  // Outcome i belongs to declaration i, and each selection is the upper end of its list. For
  // example, 21 for the JDK keeps 21.0.4+7 and drops 22.0.1+8.
  f.slots = OutcomeSlots{
      std::vector<LookupOutcome>{found(0, "21"), found(1, "8.7"), found(2, "35"), found(3, "2.0.0")}};
  return f;
}

// Collects request targets in arrival order. The lock guards the vector, because the server's
// callback writes to it while the test reads it afterwards.
struct Recorder {
  std::mutex mutex;
  Strings targets;
  void add(const std::string& t) {
    std::lock_guard lock(mutex);
    targets.push_back(t);
  }
};

// Runs collect_coupled_candidates to completion on a fresh runtime. The repository views point
// into strings the caller owns, so the caller keeps them alive until the call returns.
qr::run::CoupledCandidates collect(const Fixture& f, const qr::tools::ToolRegistry& registry,
                                   std::span<const std::string_view> repositories) {
  qr::run::PlanOptions options;
  options.public_maven_repositories = repositories;
  qr::core::async::Runtime runtime;
  return runtime.block_on(qr::run::collect_coupled_candidates(f.manifests, &f.slots, &registry, options));
}

TEST(CoupledCandidates, EverySourceIsReadOneAfterTheOther) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  Recorder recorder;
  ScriptedServer server([&recorder](const ScriptedRequest& req) {
    recorder.add(req.target);
    if (req.target == "/jdk") return ScriptedReply::ok(kJdk);
    if (req.target == "/versions/all") return ScriptedReply::ok(kGradle);
    if (req.target == "/android") return ScriptedReply::ok(kAndroid);
    if (req.target == kKotlinPath) return ScriptedReply::ok(kKotlinMetadata);
    return ScriptedReply::status_only(404);
  });
  auto registry = loopback_registry(server.origin());
  const std::string m2 = server.url("/m2");
  const std::string_view repositories[] = {m2};
  Fixture f = all_sources(m2);
  auto got = collect(f, registry, repositories);

  EXPECT_TRUE(got.diagnostics.empty());
  ASSERT_EQ(got.candidates.size(), 4u);
  EXPECT_EQ(got.candidates[0].published, (Strings{"21.0.4+7", "17.0.2+8", "17"}));
  EXPECT_EQ(got.candidates[1].published, (Strings{"8.7", "8.6", "8.5"}));
  EXPECT_EQ(got.candidates[2].published, (Strings{"35", "34"}));
  EXPECT_EQ(got.candidates[3].published, (Strings{"2.0.0", "1.9.20", "1.9.0"}));
  EXPECT_EQ(got.candidates[3].declaration_index, 3u);
  // Requests arrive in declaration order, and a max_in_flight of 1 shows that no two overlapped:
  // the sources are read strictly one after the other.
  EXPECT_EQ(recorder.targets, (Strings{"/jdk", "/versions/all", "/android", std::string(kKotlinPath)}));
  EXPECT_EQ(server.max_in_flight(), 1u);
}

// Each case breaks one source. The run must still yield four candidate rows with only the broken
// row empty, plus exactly one diagnostic carrying the lookup-failed code and the manifest's path.
TEST(CoupledCandidates, EachFailureIsADiagnosticOfTheManifest) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  struct Case {
    std::string target;
    ScriptedReply reply;
    std::size_t row;
    std::string message;
  };
  const std::string kPrefix = "registry lookup failed for package ";
  // The JDK bodies (an array, or versions given as an object) and the Gradle body (an object) give
  // fixed messages. For the Android 500 and the truncated Kotlin XML only the code and path are
  // checked.
  const Case cases[] = {
      {"/jdk", ScriptedReply::ok("[]"), 0, kPrefix + "`jdk`: invalid release index"},
      {"/jdk", ScriptedReply::ok(R"({"versions":{"semver":"21.0.4"}})"), 0,
       kPrefix + "`jdk`: invalid release index"},
      {"/versions/all", ScriptedReply::ok(R"({"version":"8.7"})"), 1,
       kPrefix + "`gradle`: invalid distribution metadata"},
      {"/android", ScriptedReply::status_only(500), 2, ""},
      {std::string(kKotlinPath), ScriptedReply::ok("<metadata>"), 3, ""},
  };
  for (const auto& c : cases) {
    // The callback holds c by reference, which stays valid because the server is destroyed at the
    // end of each iteration, before c goes.
    ScriptedServer server([&c](const ScriptedRequest& req) {
      if (req.target == c.target) return c.reply;
      if (req.target == "/jdk") return ScriptedReply::ok(kJdk);
      if (req.target == "/versions/all") return ScriptedReply::ok(kGradle);
      if (req.target == "/android") return ScriptedReply::ok(kAndroid);
      return ScriptedReply::ok(kKotlinMetadata);
    });
    auto registry = loopback_registry(server.origin());
    const std::string m2 = server.url("/m2");
    const std::string_view repositories[] = {m2};
    Fixture f = all_sources(m2);
    auto got = collect(f, registry, repositories);
    SCOPED_TRACE(c.target);
    ASSERT_EQ(got.diagnostics.size(), 1u);
    EXPECT_EQ(got.diagnostics[0].code, "compatible-lookup-failed");
    EXPECT_EQ(got.diagnostics[0].path, std::filesystem::path(".tool-versions"));
    if (!c.message.empty()) {
      EXPECT_EQ(got.diagnostics[0].message, c.message);
    }
    ASSERT_EQ(got.candidates.size(), 4u);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(got.candidates[i].published.empty(), i == c.row) << i;
  }
}

// Every request gets a 503, so all four sources fail. The diagnostics come in declaration order,
// and the Android one names the android SDK rather than the declaration's own name.
TEST(CoupledCandidates, FetchErrorsAreNamedByTheirSource) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::status_only(503); });
  auto registry = loopback_registry(server.origin());
  const std::string m2 = server.url("/m2");
  const std::string_view repositories[] = {m2};
  Fixture f = all_sources(m2);
  auto got = collect(f, registry, repositories);
  ASSERT_EQ(got.diagnostics.size(), 4u);
  const std::string names[] = {"`jdk`", "`gradle`", "`android SDK`", "`org.jetbrains.kotlin.jvm`"};
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_NE(got.diagnostics[i].message.find(names[i]), std::string::npos) << got.diagnostics[i].message;
}

// Three separate failures: the pin temurin is not numeric, the selection latest is not numeric,
// and the Kotlin id declared under Toolchain is not a coupled tool. Each gives its own diagnostic
// and an empty row, and none stops the others.
TEST(CoupledCandidates, UnreadablePinsAndUnknownToolsFailWithoutStoppingTheOthers) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  ScriptedServer server([](const ScriptedRequest& req) {
    if (req.target == "/jdk") return ScriptedReply::ok(kJdk);
    if (req.target == "/versions/all") return ScriptedReply::ok(kGradle);
    return ScriptedReply::status_only(404);
  });
  auto registry = loopback_registry(server.origin());
  const std::string text = "java temurin\ngradle 8.5\nkotlin 1.9.0\n";
  auto jdk = scanned(text, "jdk", "temurin", Toolchain);
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest(".tool-versions", ManifestKind::DevelopmentTools, text,
                                {jdk, scanned(text, "gradle", "8.5", Toolchain),
                                 scanned(text, "org.jetbrains.kotlin.jvm", "1.9.0", Toolchain)}));
  Fixture f{std::move(ms),
            OutcomeSlots{std::vector<LookupOutcome>{found(0, "21"), found(1, "latest"), found(2, "2.0.0")}}};
  // No public Maven repositories are passed for this run.
  auto got = collect(f, registry, {});
  const std::string kPrefix = "registry lookup failed for package ";
  ASSERT_EQ(got.diagnostics.size(), 3u);
  EXPECT_EQ(got.diagnostics[0].message, kPrefix + "`jdk`: non-numeric pin");
  EXPECT_EQ(got.diagnostics[1].message, kPrefix + "`gradle`: non-numeric selection");
  EXPECT_EQ(got.diagnostics[2].message, kPrefix + "`org.jetbrains.kotlin.jvm`: not a coupled tool");
  ASSERT_EQ(got.candidates.size(), 3u);
  for (const auto& c : got.candidates) EXPECT_TRUE(c.published.empty());
}

// A Cargo manifest declares no coupled tool, so the server, which would answer 500, must see no
// request at all, and assemble must record no compatibility diagnostic.
TEST(CoupledCandidates, WithoutCoupledToolsNothingIsFetched) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::status_only(500); });
  auto registry = loopback_registry(server.origin());
  std::vector<LoadedManifest> ms;
  ms.push_back(manifest("Cargo.toml", ManifestKind::CargoToml, "serde = \"1.0\"\n", {decl("serde", "1.0")},
                        std::make_shared<AdapterLog>()));
  auto r = assemble(ms, OutcomeSlots{std::vector<LookupOutcome>{found(0, "1.1")}}, &registry);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(server.requests(), 0u);
  EXPECT_TRUE(r->compatibility.diagnostics.empty());
}

// The lookup diagnostics reach the plan's compatibility result.
TEST(CoupledCandidates, AssemblyRecordsTheLookupFailures) {
  qr::testing::ScopedEnv env = qr::testing::ScopedEnv::without_proxies();
  ScriptedServer server([](const ScriptedRequest& req) {
    // The Gradle index answers an object instead of a list, which is read as invalid distribution
    // metadata. The diagnostic keeps its code, message and manifest path through assemble into the
    // compatibility result.
    if (req.target == "/versions/all") return ScriptedReply::ok("{}");
    return ScriptedReply::status_only(404);
  });
  auto registry = loopback_registry(server.origin());
  const std::string text = "gradle 8.5\n";
  std::vector<LoadedManifest> ms;
  ms.push_back(scanned_manifest(".tool-versions", ManifestKind::DevelopmentTools, text,
                                {scanned(text, "gradle", "8.5", Toolchain)}));
  auto r = assemble(ms, OutcomeSlots{std::vector<LookupOutcome>{found(0, "8.7")}}, &registry);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  ASSERT_EQ(r->compatibility.diagnostics.size(), 1u);
  EXPECT_EQ(r->compatibility.diagnostics[0].code, "compatible-lookup-failed");
  EXPECT_EQ(r->compatibility.diagnostics[0].message,
            "registry lookup failed for package `gradle`: invalid distribution metadata");
  EXPECT_EQ(r->compatibility.diagnostics[0].path, std::filesystem::path(".tool-versions"));
}

}  // namespace
