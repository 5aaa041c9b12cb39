// The runner that every end-to-end test goes through: environment, working directory, standard streams,
// time-outs and the cleanup of stray processes. A plain shell stands in for the binary.
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "e2e/harness.hpp"

namespace quillrake::e2e {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

RunResult sh(const std::string& script, const RunOptions& options = {}) {
  return run_program("/bin/sh", {"-c", script}, options);
}

// A process that is gone, or a zombie waiting for a reaper that never comes (PID 1 of a container).
bool process_ended(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.size() > close + 2 && line[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(RunProgram, EnvironmentIsCleanAndExplicit) {
  ::setenv("HTTPS_PROXY", "http://leaked.invalid:1", 1);
  ::setenv("GITHUB_TOKEN", "leaked", 1);
  const RunResult r = sh("env", {.env = {{"EXTRA", "yes"}, {"TZ", "Europe/Paris"}}, .unset = {"NO_COLOR"}});
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("GITHUB_TOKEN");
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_THAT(r.out, Not(HasSubstr("leaked")));
  EXPECT_THAT(r.out, Not(HasSubstr("NO_COLOR")));
  EXPECT_THAT(r.out, HasSubstr("EXTRA=yes\n"));
  EXPECT_THAT(r.out, HasSubstr("TZ=Europe/Paris\n"));
  EXPECT_THAT(r.out, HasSubstr("XDG_CONFIG_HOME="));
  EXPECT_THAT(r.out, HasSubstr("HOME=/"));
}

TEST(RunProgram, HomeIsFreshPerRunUnlessGiven) {
  const RunResult first = sh("touch \"$HOME/marker\"; echo \"$HOME\"");
  const RunResult second = sh("ls -A \"$HOME\"; echo \"$HOME\"");
  ASSERT_TRUE(first.exited(0) && second.exited(0)) << first.describe() << second.describe();
  EXPECT_NE(first.out, second.out);
  EXPECT_THAT(second.out, Not(HasSubstr("marker")));
  EXPECT_FALSE(std::filesystem::exists(first.out.substr(0, first.out.size() - 1))) << "temp HOME not removed";

  TempDir home;
  const RunResult kept = sh("echo x > \"$HOME/kept\"", {.home = home.path()});
  ASSERT_TRUE(kept.exited(0)) << kept.describe();
  EXPECT_TRUE(home.exists("kept"));
}

TEST(RunProgram, WorkingDirectoryAndStdin) {
  TempDir project;
  project.write("sub/Cargo.toml", "[package]\n");
  const RunResult r = sh("pwd; cat sub/Cargo.toml; cat", {.cwd = project.path(), .stdin_data = "from stdin"});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, project.path().string() + "\n[package]\nfrom stdin");

  // Without stdin data the child reads an empty /dev/null, it never waits on the terminal.
  EXPECT_EQ(sh("cat").out, "");
}

TEST(RunProgram, LargeStdinAndStdoutDoNotDeadlock) {
  const std::string big(3 * 1024 * 1024, 'q');
  const RunResult r = sh("cat; cat /dev/null >&2", {.stdin_data = big, .timeout = std::chrono::seconds(20)});
  ASSERT_TRUE(r.exited(0)) << r.describe().substr(0, 200);
  EXPECT_EQ(r.out.size(), big.size());
}

TEST(RunProgram, ChildThatStopsReadingStdinEarly) {
  const RunResult r = sh("exit 4", {.stdin_data = std::string(1 << 20, 'x')});
  EXPECT_TRUE(r.exited(4)) << r.describe();
}

TEST(RunProgram, ExitStatusAndSignal) {
  struct Case {
    const char* script;
    int exit_code;
    int signal;
  };
  for (const Case& c : {Case{"exit 0", 0, 0}, Case{"echo out; echo err >&2; exit 3", 3, 0},
                        Case{"kill -TERM $$", -1, SIGTERM}, Case{"kill -SEGV $$", -1, SIGSEGV}}) {
    const RunResult r = sh(c.script);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.script << "\n" << r.describe();
    EXPECT_EQ(r.signal, c.signal) << c.script;
    EXPECT_FALSE(r.timed_out);
  }
  const RunResult r = sh("echo out; echo err >&2");
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "err\n");
}

// The sleeps outlast the test's own time-out: a runner that waited for them would never return.
TEST(RunProgram, TimeoutKillsTheWholeProcessGroup) {
  TempDir dir;
  // A busy machine may end the shell before it has named its grandchild (the file appears whole, by a
  // rename): the time-out grows until the shell got that far.
  RunResult r;
  for (auto timeout = std::chrono::milliseconds(300); !dir.exists("grandchild"); timeout *= 2) {
    r = sh("sleep 3600 & echo $! > named; mv named grandchild; sleep 3600",
           {.cwd = dir.path(), .timeout = timeout});
  }
  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.signal, SIGKILL);
  EXPECT_TRUE(process_ended(std::stoi(dir.read("grandchild"))));
}

TEST(RunProgram, StrayGrandchildDoesNotHoldTheRunOpen) {
  TempDir dir;
  const RunResult r = sh("sleep 3600 & echo $! > grandchild; echo done", {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, "done\n");
  EXPECT_TRUE(process_ended(std::stoi(dir.read("grandchild"))));
}

TEST(RunProgram, ClosedAndBrokenStdout) {
  // The test process itself ignores SIGPIPE (so that feeding stdin cannot kill it); the child must still
  // start with the default disposition, as it would from a shell.
  const RunResult broken = sh("echo hi", {.stdout_mode = StdoutMode::BrokenPipe});
  EXPECT_EQ(broken.signal, SIGPIPE) << broken.describe();

  const RunResult ignored =
      sh("trap '' PIPE; echo hi; echo \"rc=$?\" >&2", {.stdout_mode = StdoutMode::BrokenPipe});
  EXPECT_TRUE(ignored.exited(0)) << ignored.describe();
  EXPECT_THAT(ignored.err, HasSubstr("rc=1"));

  const RunResult closed = sh("echo hi; echo \"rc=$?\" >&2", {.stdout_mode = StdoutMode::Closed});
  EXPECT_TRUE(closed.exited(0)) << closed.describe();
  EXPECT_THAT(closed.err, HasSubstr("rc=1"));
  EXPECT_EQ(closed.out, "");
}

TEST(RunProgram, MissingProgramIsStatus127) {
  const RunResult r = run_program("/nonexistent/quillrake", {});
  EXPECT_TRUE(r.exited(127)) << r.describe();
  EXPECT_THAT(r.err, HasSubstr("/nonexistent/quillrake"));
}

TEST(TempDirFixture, TreeSnapshotAndRemoval) {
  std::filesystem::path where;
  {
    TempDir dir;
    where = dir.path();
    dir.write_tree({{"Cargo.toml", "[package]\n"}, {"web/package.json", "{}"}});
    dir.mkdir("empty/inner");
    const auto before = dir.snapshot();
    EXPECT_EQ(before.size(), 2u);
    EXPECT_EQ(before.at("web/package.json"), "{}");
    dir.write("web/package.json", std::string("{\"a\":\"\xff\"}", 8));
    EXPECT_NE(dir.snapshot(), before);
    EXPECT_EQ(dir.read("web/package.json").size(), 8u);

    TempDir copy;
    copy.copy_fixture(dir.path(), "nested");
    EXPECT_EQ(copy.read("nested/Cargo.toml"), "[package]\n");
    EXPECT_TRUE(copy.exists("nested/empty/inner"));
  }
  EXPECT_FALSE(std::filesystem::exists(where));
}

// The binary does little yet: only check that the runner drives it and that it neither hangs nor dies by a
// signal, also when its standard output is closed or a broken pipe.
TEST(RunQuillrake, VersionLikeInvocationsEndCleanly) {
  struct Case {
    std::vector<std::string> args;
    StdoutMode mode;
  };
  for (const Case& c : {Case{{"--version"}, StdoutMode::Capture}, Case{{"-V"}, StdoutMode::Capture},
                        Case{{"--help"}, StdoutMode::Capture}, Case{{"--version"}, StdoutMode::Closed},
                        Case{{"--version"}, StdoutMode::BrokenPipe}}) {
    const RunResult r = run_quillrake(c.args, {.stdout_mode = c.mode, .timeout = std::chrono::seconds(20)});
    EXPECT_FALSE(r.timed_out) << c.args[0];
    EXPECT_EQ(r.signal, 0) << c.args[0] << " mode " << static_cast<int>(c.mode) << "\n" << r.describe();
    EXPECT_GE(r.exit_code, 0);
  }
}

}  // namespace
}  // namespace quillrake::e2e
