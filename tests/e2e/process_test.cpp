// The process as a whole: start-up order, fatal errors in every format, logging, colour, and
// output streams that cannot be written.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "e2e/harness.hpp"

namespace e2e = quillrake::e2e;

namespace {

const char* kCargo = "[package]\nname = \"demo\"\nversion = \"0.1.0\"\n";

}  // namespace

TEST(Process, RemovedWorkingDirectoryIsAnErrorInEveryFormat) {
  for (const char* format : {"table", "json", "json-report", "json-legacy"}) {
    e2e::TempDir dir;
    auto gone = dir.mkdir("gone");
    // The shell enters the directory, removes it, then becomes quillrake inside it.
    auto r = e2e::run_program("/bin/sh", {"-c", "cd \"$1\" && rmdir \"$1\" && exec \"$2\" --format \"$3\"",
                                          "sh", gone.string(), QR_BINARY, format});
    EXPECT_TRUE(r.exited(1)) << format << "\n" << r.describe();
    EXPECT_EQ(r.out, "") << format;
    EXPECT_EQ(r.err, "Error: failed to read manifest at .\n") << format;
  }
}

TEST(Process, FatalErrorReportDependsOnFormatAndMode) {
  e2e::TempDir empty;
  struct Case {
    std::vector<std::string> args;
    const char* outcome;  // nullptr: no report, only the "Error:" line
  };
  const Case cases[] = {
      {{"--format", "json-report"}, "not-requested"},
      {{"--format", "json-report", "-u"}, "aborted"},
      {{"--format", "json"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto r = e2e::run_quillrake(c.args, {.cwd = empty.path()});
    SCOPED_TRACE(r.describe());
    EXPECT_TRUE(r.exited(1));
    std::string message = "no manifest found in " + empty.path().string();
    if (!c.outcome) {
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: " + message + "\n");
      continue;
    }
    auto report = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(report["applyOutcome"], c.outcome);
    EXPECT_EQ(report["summary"]["incomplete"], 1);
    ASSERT_EQ(report["diagnostics"].size(), 1u);
    EXPECT_EQ(report["diagnostics"][0]["code"], "execution-failed");
    EXPECT_EQ(report["diagnostics"][0]["message"], message);
    EXPECT_TRUE(report["diagnostics"][0]["path"].is_null());
    EXPECT_EQ(r.err, "");
  }
}

// A project whose manifests only -d reads is told so, whatever the format.
TEST(Process, NoManifestSuggestsTheDeepScanThatFindsOne) {
  e2e::TempDir dir;
  dir.write("api.Dockerfile", "FROM alpine:3.18\n");
  const std::string message = "no manifest found in " + dir.path().string() +
                              "; -d (--deep) scans the whole tree and finds api.Dockerfile";
  auto table = e2e::run_quillrake({}, {.cwd = dir.path()});
  EXPECT_TRUE(table.exited(1)) << table.describe();
  EXPECT_EQ(table.err, "Error: " + message + "\n");
  auto json = e2e::run_quillrake({"--format", "json-report"}, {.cwd = dir.path()});
  EXPECT_TRUE(json.exited(1)) << json.describe();
  EXPECT_EQ(nlohmann::ordered_json::parse(json.out)["diagnostics"][0]["message"], message);
}

// A manifest that is not UTF-8 says where its first stray byte is, whatever its kind; a --manifest
// that names no manifest says which way it is none. A FIFO is never opened, so the run cannot wait.
TEST(Process, FileErrorsGiveTheirReason) {
  const std::pair<const char*, std::string> not_utf8[] = {
      {"package.json", "{\"dependencies\": {\"caf\xe9\": \"1.0.0\"}}\n"},
      {"Cargo.toml", "[package]\nname = \"caf\xe9\"\n"},
      {"pyproject.toml", "[project]\nname = \"caf\xe9\"\n"},
      {"Dockerfile", "# caf\xe9\nFROM alpine:3.18\n"},
  };
  const char* where[] = {"line 1, column 23 (byte offset 22)", "line 2, column 12 (byte offset 21)",
                         "line 2, column 12 (byte offset 21)", "line 1, column 6 (byte offset 5)"};
  for (std::size_t i = 0; i < std::size(not_utf8); ++i) {
    e2e::TempDir dir;
    dir.write(not_utf8[i].first, not_utf8[i].second);
    auto r = e2e::run_quillrake({}, {.cwd = dir.path()});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.err, "Error: failed to read manifest at " + (dir.path() / not_utf8[i].first).string() +
                         ": not UTF-8: byte 0xE9 at " + where[i] + "\n");
  }

  e2e::TempDir dir;
  dir.write("README.md", "# demo\n");
  dir.mkdir("sub");
  ASSERT_EQ(::mkfifo((dir.path() / "package.json").c_str(), 0600), 0);
  const std::pair<const char*, const char*> named[] = {
      {"README.md", "not a manifest kind quillrake reads"},
      {"sub", "a directory, not a file"},
      {"package.json", "a FIFO, not a regular file"},
      {"gone/Cargo.toml", "no such file"},
  };
  for (const auto& [path, why] : named) {
    auto r = e2e::run_quillrake({"--manifest", path}, {.cwd = dir.path()});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.err, "Error: no manifest found in " + (dir.path() / path).string() + "; " + why + "\n");
  }
}

TEST(Process, LocalToolsRefuseJsonLegacy) {
  // --local-tools under json-legacy is refused by the inspection itself: an ordinary error line.
  auto r = e2e::run_quillrake({"--local-tools", "--format", "json-legacy"});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  // It names the forms that serve: the table too.
  EXPECT_EQ(
      r.err,
      "Error: --format json-legacy: --local-tools reports as table (the default), json or json-report\n");
}

TEST(Process, DebugLogLineFromTwoVerboseFlags) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kCargo);
  auto quiet = e2e::run_quillrake({"-v"}, {.cwd = dir.path()});
  EXPECT_EQ(quiet.err.find("working directory"), std::string::npos) << quiet.describe();

  auto r = e2e::run_quillrake({"-vv"}, {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(0)) << r.describe();
  std::regex line(
      "(^|\\n)\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{6}Z DEBUG working directory root=\"" +
      dir.path().string() + "\"\\n");
  EXPECT_TRUE(std::regex_search(r.err, line)) << r.err;

  // A valid filter variable replaces the -v default; an invalid one leaves it in force.
  auto filtered = e2e::run_quillrake({"-vv"}, {.cwd = dir.path(), .env = {{"QUILLRAKE_LOG", "error"}}});
  EXPECT_EQ(filtered.err, "") << filtered.describe();
  auto invalid = e2e::run_quillrake({"-vv"}, {.cwd = dir.path(), .env = {{"QUILLRAKE_LOG", "very=loud"}}});
  EXPECT_NE(invalid.err.find("DEBUG working directory"), std::string::npos) << invalid.describe();
}

TEST(Process, NoColorEmptyKeepsColourAndNonEmptyTurnsItOff) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kCargo);
  auto on = e2e::run_quillrake({"-vv"}, {.cwd = dir.path(), .env = {{"NO_COLOR", ""}}});
  EXPECT_NE(on.err.find("\x1b[34mDEBUG"), std::string::npos) << on.describe();
  auto unset = e2e::run_quillrake({"-vv"}, {.cwd = dir.path(), .unset = {"NO_COLOR"}});
  EXPECT_NE(unset.err.find("\x1b["), std::string::npos) << unset.describe();
  auto off = e2e::run_quillrake({"-vv"}, {.cwd = dir.path(), .env = {{"NO_COLOR", "1"}}});
  EXPECT_EQ(off.err.find("\x1b["), std::string::npos) << off.describe();
  EXPECT_NE(off.err.find("DEBUG working directory"), std::string::npos);
}

TEST(Process, UnwritableStdoutNeverLooksLikeSuccess) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kCargo);
  for (auto mode : {e2e::StdoutMode::Closed, e2e::StdoutMode::BrokenPipe}) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--format", "json"}, std::vector<std::string>{"--format", "json-report"},
          std::vector<std::string>{"--version"}, std::vector<std::string>{"--help"}}) {
      auto r = e2e::run_quillrake(args, {.cwd = dir.path(), .stdout_mode = mode});
      SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : "") + "\n" + r.describe());
      EXPECT_EQ(r.signal, 0);
      EXPECT_GT(r.exit_code, 0);
      // The run says what failed: the output, not a lookup.
      if (mode == e2e::StdoutMode::BrokenPipe && args[0] == "--format") {
        EXPECT_EQ(r.err, "Error: failed to write standard output: Broken pipe (os error 32)\n");
      }
    }
  }
}

TEST(Process, UsageErrorsComeBeforeAnyOtherWork) {
  e2e::TempDir dir;
  // No manifest here: a usage error must win over the run's failure, and nothing is logged.
  auto r = e2e::run_quillrake({"-vvv", "--format", "yaml"}, {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(2)) << r.describe();
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("error: invalid value 'yaml' for '--format <FORMAT>'")) << r.err;
  EXPECT_NE(r.err.find("For more information, try '--help'."), std::string::npos);
  EXPECT_EQ(r.err.find("DEBUG"), std::string::npos);
}
