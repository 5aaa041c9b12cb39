/*
 * Checks the local tool probes: version_from_output picks a version out of a tool's text,
 * local_row_status compares an installed version with a selected one, local_tool_specs gives the
 * fixed probe table, and probe_tool_version runs a real child process. The ProbeTest fixture
 * writes small shell scripts into a temporary bin directory placed first on PATH, so each probe
 * runs a known fake tool. Child cases cover exit failure, death by signal, a missing or
 * non-executable program, huge output, a time-out, the child's working directory and environment,
 * and relative PATH entries.
 */
#include "tools/local_tools.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/support/scripted_server.hpp"
#include "core/temp_tree.hpp"

namespace quillrake::tools {
namespace {

namespace fs = std::filesystem;
using quillrake::testing::ScopedEnv;
using report::UpdateStatus;
using Clock = std::chrono::steady_clock;

// Builds the success arm of ProbeOutcome by implicit conversion from the bare string; failed below
// builds the ProbeFailure arm, so each expected value reads as one call.
ProbeOutcome ok(std::string v) {
  return v;
}
ProbeOutcome failed(std::string m) {
  return ProbeFailure{std::move(m)};
}

// The cases show the accepted shape: digits preceded by the start of the text, a space, a tab or a
// double quote, or by one lowercase v. A doubled v, an uppercase V or another letter is refused.
// Surrounding whitespace is trimmed from a refused text, only the first version counts, at most
// three parts are kept (1.2.3.4.5 gives 1.2.3), and a single part such as 17 is a version.
TEST(VersionOutputTest, FirstVersionAfterStartSpaceOrQuote) {
  struct Case {
    std::string output;
    ProbeOutcome expected;
  } cases[] = {
      {"rustc 1.80.0 (051478957 2024-07-21)\n ", ok("1.80.0")},
      {" openjdk version \"21.0.2\" 2024-01-16\nOpenJDK Runtime Environment (build 21.0.2+13)\n",
       ok("21.0.2")},
      {"9.1.0\n ", ok("9.1.0")},
      {"v20.11.0\n ", ok("20.11.0")},
      {"x1.2.3 ", failed("unrecognized version output: x1.2.3")},
      {"vv1.2.3 ", failed("unrecognized version output: vv1.2.3")},
      {"V1.2.3 ", failed("unrecognized version output: V1.2.3")},
      {" \nno digits here\n", failed("unrecognized version output: no digits here")},
      {"tool 1.2.3.4.5", ok("1.2.3")},
      {"java\t17 ", ok("17")},
  };
  // Streaming the output names the failing case, since the loop itself gives no index.
  for (const auto& c : cases) EXPECT_EQ(version_from_output(c.output), c.expected) << c.output;
}

TEST(VersionOutputTest, UnrecognisedOutputShowsItsFirst200Characters) {
  // Concatenates unit n times, so long inputs can be built from a multi-byte unit.
  auto repeat = [](std::string_view unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  const std::string prefix = "unrecognized version output: ";
  // Characters, not bytes: a two-byte character is never split.
  EXPECT_EQ(version_from_output(repeat("\xC3\xA9", 200) + "\n"), failed(prefix + repeat("\xC3\xA9", 200)));
  // 201 characters is one over the limit, so the text is cut to 200 and a trailing marker is
  // added; in the case above, the newline is trimmed first, leaving exactly 200 characters and no
  // marker.
  EXPECT_EQ(version_from_output(repeat("\xC3\xA9", 201)),
            failed(prefix + repeat("\xC3\xA9", 200) + "\u2026"));
  // One MiB of x after a space: the space is trimmed, then the cut at 200 characters applies.
  EXPECT_EQ(version_from_output(" " + std::string(1024 * 1024, 'x')),
            failed(prefix + std::string(200, 'x') + "\u2026"));
}

// Per the cases: Update only when the selected version is newer; equal or older is Current; a
// missing part counts as zero (21 against 21.0.0 is Current); a +13 suffix on an equal core gives
// Update. A part with a leading zero on either side, or no selected version, gives Unverified.
TEST(LocalRowStatusTest, SelectedAgainstInstalled) {
  struct Case {
    const char* installed;
    std::optional<std::string> selected;
    UpdateStatus expected;
  } cases[] = {
      {"1.80.0", "1.81.0", UpdateStatus::Update},
      {"1.80.0", "1.80.0", UpdateStatus::Current},
      {"1.80.0", "1.79.0", UpdateStatus::Current},
      {"21", "21.0.0", UpdateStatus::Current},
      {"21.0.2", "21.0.2+13", UpdateStatus::Update},
      {"1.08", "1.9", UpdateStatus::Unverified},
      {"1.8", "1.08", UpdateStatus::Unverified},
      {"22", std::nullopt, UpdateStatus::Unverified},
      {"20", "22", UpdateStatus::Update},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(local_row_status(c.installed, c.selected), c.expected)
        << c.installed << " " << c.selected.value_or("-");
  }
}

// The table has exactly five entries, in this order; java takes the single-dash -version while the
// others take --version, and only the first argument is checked. The bun hint is a command, and
// the node and jdk hints end with their download pages.
TEST(LocalToolSpecsTest, TableOrderProgramsAndArguments) {
  const auto& tool_defs = local_tool_specs();
  ASSERT_EQ(tool_defs.size(), 5u);
  std::vector<std::string> seen;
  for (const auto& s : tool_defs) seen.push_back(s.tool + "=" + s.program + " " + s.args.at(0));
  EXPECT_EQ(seen, (std::vector<std::string>{"node=node --version", "bun=bun --version", "pnpm=pnpm --version",
                                            "rust=rustc --version", "jdk=java -version"}));
  EXPECT_EQ(tool_defs[1].hint, "bun upgrade");
  EXPECT_TRUE(tool_defs[0].hint.ends_with("https://nodejs.org/en/download"));
  EXPECT_TRUE(tool_defs[4].hint.ends_with("https://adoptium.net/installation"));
}

// Fake tools: small shell scripts in a directory that leads PATH.
class ProbeTest : public ::testing::Test {
 protected:
  // The test process ignores SIGPIPE so that ChildRunsNeutrallyAndItsDirectoryIsRemoved can show
  // the child gets the default disposition back rather than inheriting the ignore.
  void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

  // Writes the script under bin with a shell shebang and gives its owner read, write and execute;
  // the non-executable case below skips this and writes through tree_.file directly.
  void tool(const std::string& name, const std::string& body) {
    fs::path p = tree_.file("bin/" + name, "#!/bin/sh\n" + body + "\n");
    fs::permissions(p, fs::perms::owner_all);
  }

  // tree_ is declared before env_ so it is built first and env_ can use its bin path.
  quillrake::test::TempTree tree_;
  // The fake bin comes first, then the system directories, so the scripts still find sh, echo,
  // head and tr. The two variables set to 1 let the neutral-environment case show the probe
  // overrides them.
  ScopedEnv env_{{"PATH", (tree_ / "bin").string() + ":/usr/bin:/bin"},
                 {"COREPACK_ENABLE_NETWORK", "1"},
                 {"RUSTUP_AUTO_INSTALL", "1"}};
};

// The cases show output on stdout or stderr both read (java prints to stderr), a non-zero exit
// reported with its output, invalid bytes of unrecognised output replaced rather than kept, and a
// missing file and a file without execute permission both reported as not installed.
TEST_F(ProbeTest, OutcomesOfRealChildren) {
  tool("qr-rustc", "echo 'rustc 1.80.0 (051478957 2024-07-21)'");
  tool("qr-java", "echo 'openjdk version \"21.0.2\" 2024-01-16' >&2");
  tool("qr-boom", "echo boom >&2; exit 1");
  tool("qr-garbage", "printf 'x1.2.3\\n\\001\\377'");
  // The shell kills itself, so the probe sees a death by signal with no output, giving an empty
  // text after the prefix.
  tool("qr-killed", "kill -9 $$");
  tool("qr-noisy", "head -c 1048576 /dev/zero | tr '\\0' e >&2; exit 1");
  tree_.file("bin/qr-not-executable", "#!/bin/sh\necho 1.0.0\n");
  struct Case {
    const char* program;
    ProbeOutcome expected;
  } cases[] = {
      {"qr-rustc", ok("1.80.0")},
      {"qr-java", ok("21.0.2")},
      {"qr-boom", failed("version query failed: boom")},
      {"qr-garbage", failed("unrecognized version output: x1.2.3\n\001\xEF\xBF\xBD")},
      {"qr-killed", failed("version query failed: ")},
      // A failing tool's output is shown by its start, as unrecognised output is.
      {"qr-noisy", failed("version query failed: " + std::string(200, 'e') + "\u2026")},
      {"qr-no-such-tool", failed("not installed")},
      {"qr-not-executable", failed("not installed")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(probe_tool_version(c.program, {"--version"}), c.expected) << c.program;
}

// The script prints five fields separated by bars: its working directory, the six variables run
// together, the number of entries in that directory, its ignored-signal mask from /proc, and its
// first two arguments.
TEST_F(ProbeTest, ChildRunsNeutrallyAndItsDirectoryIsRemoved) {
  // Exit 1 so that the whole output comes back in the message.
  tool("qr-env",
       "echo \"$(pwd)|$COREPACK_ENABLE_NETWORK$COREPACK_ENABLE_AUTO_PIN$COREPACK_ENABLE_PROJECT_SPEC"
       "$COREPACK_ENV_FILE$COREPACK_DEFAULT_TO_LATEST$RUSTUP_AUTO_INSTALL|$(ls -A | wc -l)|"
       "$(awk '/^SigIgn/ {print $2}' /proc/$$/status)|$1$2\"; exit 1");
  // The arguments reach the script unsplit: "$1$2" gives -ab c, so "b c" arrives as one argument.
  auto outcome = probe_tool_version("qr-env", {"-a", "b c"});
  ASSERT_TRUE(std::holds_alternative<ProbeFailure>(outcome));
  std::string message = std::get<ProbeFailure>(outcome).message;
  ASSERT_TRUE(message.starts_with("version query failed: ")) << message;
  std::string rest = message.substr(std::string("version query failed: ").size());
  std::vector<std::string> fields;
  // Splits rest at every bar; exactly five fields means no field contained a bar.
  for (std::size_t start = 0;;) {
    std::size_t bar = rest.find('|', start);
    fields.push_back(rest.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  ASSERT_EQ(fields.size(), 5u) << message;
  fs::path dir = fields[0];
  // The child ran in a fresh directory directly under the temporary directory, named .tmp plus six
  // characters (ten in all), which no longer exists once the probe has returned.
  EXPECT_EQ(dir.parent_path(), fs::temp_directory_path());
  EXPECT_TRUE(dir.filename().string().starts_with(".tmp")) << dir;
  EXPECT_EQ(dir.filename().string().size(), 10u) << dir;
  EXPECT_FALSE(fs::exists(dir));
  // Each of the six variables comes through as 0, including the two the fixture set to 1.
  EXPECT_EQ(fields[1], "000000");
  EXPECT_EQ(fields[2], "0");
  // SIGPIPE (signal 13) is not ignored in the child although this process ignores it.
  EXPECT_EQ(std::stoull(fields[3], nullptr, 16) & (1ull << 12), 0u) << fields[3];
  EXPECT_EQ(fields[4], "-ab c");
}

// Both values of TMPDIR make the probe fail with the neutral-directory message, though qr-rustc
// itself would print a version.
TEST_F(ProbeTest, UnusableTemporaryDirectoryIsReported) {
  tool("qr-rustc", "echo 'rustc 1.80.0'");
  // The first path is a regular file, the second does not exist.
  for (std::string tmp : {(tree_ / "bin/qr-rustc").string(), (tree_ / "absent").string()}) {
    ScopedEnv env{{"TMPDIR", tmp}};
    auto outcome = probe_tool_version("qr-rustc", {});
    ASSERT_TRUE(std::holds_alternative<ProbeFailure>(outcome)) << tmp;
    EXPECT_TRUE(
        std::get<ProbeFailure>(outcome).message.starts_with("cannot create neutral probe directory: "))
        << std::get<ProbeFailure>(outcome).message;
  }
}

// All three PATH entries are relative and the working directory holds rel/qr-here as an
// executable, so a search that resolved relative entries would find the tool; an empty entry
// between colons is also relative.
TEST_F(ProbeTest, RelativePathEntriesAreNeverSearched) {
  tree_.file("rel/qr-here", "#!/bin/sh\necho 1.2.3\n");
  fs::permissions(tree_ / "rel/qr-here", fs::perms::owner_all);
  fs::path before = fs::current_path();
  fs::current_path(tree_.root());
  ScopedEnv path{{"PATH", std::string("rel::.:/usr/bin:/bin")}};
  auto outcome = probe_tool_version("qr-here", {});
  // The working directory is restored before the assertion, so a failure does not leave it changed
  // for later tests.
  fs::current_path(before);
  EXPECT_EQ(outcome, failed("not installed"));
}

TEST_F(ProbeTest, HugeOutputIsBoundedAndDoesNotStall) {
  // Several times the kept part and far beyond a pipe's buffer: a probe that stopped reading would
  // leave the tool blocked until the kill, and report a time-out instead of the version.
  tool("qr-huge", "echo 'tool 3.4.5'; head -c 4000000 /dev/zero | tr '\\0' x");
  // The version on the first line is still found after four million bytes of trailing output.
  EXPECT_EQ(probe_tool_version("qr-huge", {}), ok("3.4.5"));
}

TEST_F(ProbeTest, SlowToolIsKilledAfterFiveSeconds) {
  // The tool would answer after an hour, longer than the test may run: a probe that waited for it instead
  // of killing it never returns here.
  tool("qr-slow", "sleep 3600 & wait; echo 1.0.0");
  auto start = Clock::now();
  EXPECT_EQ(probe_tool_version("qr-slow", {}), failed("version query failed or timed out after 5s"));
  // Only a lower bound is checked: the probe must not give up before five seconds.
  EXPECT_GE(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace quillrake::tools
