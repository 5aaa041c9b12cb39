// --maven-config in a whole run: loaded before any request, its errors end the run, its secrets
// never show.
#include <gtest/gtest.h>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;

namespace {

// A Cargo project depending on serde, so the run queries the cargo registry and has no Maven
// dependencies.
struct Project : e2e::Project {
  Project()
      : e2e::Project(e2e::Files{
            {"Cargo.toml",
             "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n\n[dependencies]\nserde = \"1.0.150\"\n"}}) {}
};

// Each call gives a fresh replay of the recorded cargo-basic traffic, so arrival counts start from
// zero.
e2e::Scenario cargo_scenario() {
  return e2e::recorded("cargo-basic");
}

}  // namespace

// tokenEnv names the variable holding the token; at -vvv, the most verbose level, neither stdout
// nor stderr may contain its value.
TEST(MavenConfigRun, AllowlistLoadsAndTheRunGoesOnWithoutLeakingTheToken) {
  Project p;
  p.dir.write("conf/maven.json", R"({"schemaVersion": 1, "repositories": [
      {"url": "https://maven.example.com/releases/", "tokenEnv": "QR_E2E_MAVEN_TOKEN"}]})");
  e2e::FakeInternet net(cargo_scenario());
  auto r =
      e2e::run_quillrake({"--maven-config", "conf/maven.json", "-vvv"},
                         {.cwd = p.dir.path(), .env = {{"QR_E2E_MAVEN_TOKEN", "tok-5ecret"}}, .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_NE(r.out.find("serde"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("tok-5ecret"), std::string::npos);
  EXPECT_EQ(r.err.find("tok-5ecret"), std::string::npos);
  // The Maven repository is never contacted for a Cargo project, so no request may carry an
  // Authorization header.
  for (const auto& req : net.requests()) EXPECT_FALSE(req.has_authorization()) << req.target;
}

TEST(MavenConfigRun, ErrorsEndTheRunBeforeAnyRequest) {
  Project p;
  p.dir.write("literal.json",
              R"({"schemaVersion": 1, "repositories": [{"url": "https://m.example.com", "password": "x"}]})");
  // The document ends where it ends: a NUL and anything after it are not white space.
  p.dir.write("trailer.json",
              std::string(R"({"schemaVersion":1,"repositories":[]})") + std::string("\0garbage", 8));
  p.dir.write(
      "unset.json",
      R"({"schemaVersion": 1, "repositories": [{"url": "https://m.example.com", "tokenEnv": "QR_E2E_UNSET"}]})");
  struct Case {
    std::string file;
    std::string message;
  } cases[] = {
      // The key that is not allowed is named, with the ones that are.
      {"literal.json", "Error: Maven configuration " + (p.dir / "literal.json").string() +
                           ": key `password` is not allowed in repositories[0] (allowed: url, usernameEnv, "
                           "passwordEnv, tokenEnv)\n"},
      {"unset.json", "Error: Maven configuration " + (p.dir / "unset.json").string() +
                         ": missing credential environment variable QR_E2E_UNSET\n"},
      {"trailer.json", "Error: Maven configuration " + (p.dir / "trailer.json").string() +
                           ": invalid configuration: not one JSON document: trailing characters at line 1 "
                           "column 38\n"},
      // A file that cannot be read says so, with the system's reason.
      {"absent.json", "Error: failed to read Maven configuration " + (p.dir / "absent.json").string() +
                          ": No such file or directory (os error 2)\n"},
  };
  for (const auto& c : cases) {
    e2e::FakeInternet net(cargo_scenario());
    // .unset keeps QR_E2E_UNSET from leaking in from the caller's environment, so unset.json
    // always fails; zero arrivals shows each error ends the run before any request.
    auto r = e2e::run_quillrake({"--maven-config", c.file},
                                {.cwd = p.dir.path(), .unset = {"QR_E2E_UNSET"}, .net = &net});
    EXPECT_TRUE(r.exited(1)) << c.file << r.describe();
    EXPECT_EQ(r.out, "") << c.file;
    EXPECT_EQ(r.err, c.message) << c.file;
    EXPECT_EQ(net.arrivals(), 0) << c.file;
  }
  // An absolute path is used as given.
  e2e::FakeInternet net(cargo_scenario());
  // The process runs from the new sub directory, so only the absolute path reaches literal.json;
  // under json-report the error also shows up as a message in stdout.
  auto r =
      e2e::run_quillrake({"--maven-config", (p.dir / "literal.json").string(), "--format", "json-report"},
                         {.cwd = p.dir.mkdir("sub"), .net = &net});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  EXPECT_NE(r.out.find("\"message\": \"Maven configuration " + (p.dir / "literal.json").string() +
                       ": key `password` is not allowed"),
            std::string::npos)
      << r.out;
}
