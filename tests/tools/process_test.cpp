/*
 * Runs real child processes through run_process. shell starts /bin/sh -c with only a fixed PATH in
 * the given environment list, a working directory and a 30-second limit. The tests check captured
 * stdout and stderr, exit status, working directory and environment, and the NotStarted failure
 * carrying ENOENT when the program file is absent.
 */
#include "tools/process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "core/temp_tree.hpp"

namespace quillrake::tools {
namespace {

namespace fs = std::filesystem;

ProcessRequest shell(const std::string& script, const fs::path& directory) {
  return {"/bin/sh", {"sh", "-c", script}, {"PATH=/usr/bin:/bin"}, directory, std::chrono::seconds(30)};
}

TEST(RunProcess, StreamsStatusDirectoryAndEnvironment) {
  quillrake::test::TempTree tree;
  auto ran = run_process(shell("pwd; echo \"$PATH\"; echo oops >&2; exit 3", tree.root()));
  ASSERT_TRUE(ran.has_value());
  // pwd prints the resolved directory, so the root is canonicalised to compare equal through any
  // symlinks in the temporary location.
  EXPECT_EQ(ran->out, fs::canonical(tree.root()).string() + "\n/usr/bin:/bin\n");
  EXPECT_EQ(ran->err, "oops\n");
  // Exit status 3 is enough to fail succeeded even though output was captured.
  EXPECT_FALSE(ran->succeeded());

  auto ok = run_process(shell("exit 0", tree.root()));
  ASSERT_TRUE(ok.has_value());
  EXPECT_TRUE(ok->succeeded());
}

TEST(RunProcess, AMissingProgramDoesNotStart) {
  quillrake::test::TempTree tree;
  auto ran = run_process({tree.root() / "absent", {"absent"}, {}, tree.root(), std::chrono::seconds(30)});
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().kind, ProcessFailure::Kind::NotStarted);
  EXPECT_EQ(ran.error().error.value(), ENOENT);
}

}  // namespace
}  // namespace quillrake::tools
