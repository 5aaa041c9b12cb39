// A small project of three files to update, and helpers to look at what a transaction left behind.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "apply/transaction.hpp"
#include "core/temp_tree.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::test {

inline constexpr core::RecoverMode kFinish = core::RecoverMode::Finish;
inline constexpr core::RecoverMode kRollback = core::RecoverMode::Rollback;

inline std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Every ".qrk-" file below `root` except the lock files, which stay by design; relative, sorted.
inline std::vector<std::string> leftover_work_files(const std::filesystem::path& root) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".qrk-") && !name.starts_with(".qrk-lock-"))
      found.push_back(std::filesystem::relative(entry.path(), root).string());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// The files beside `target` into which an update or a recovery moved someone's file it met at one of its
// work-file names ("<name>.qrk-kept-XXXXXX"), sorted.
inline std::vector<std::filesystem::path> kept_beside(const std::filesystem::path& target) {
  std::vector<std::filesystem::path> found;
  const std::string prefix = target.filename().string() + ".qrk-kept-";
  for (const auto& entry : std::filesystem::directory_iterator(target.parent_path())) {
    if (entry.path().filename().string().starts_with(prefix)) found.push_back(entry.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Every file below `root` but the lock files, with its bytes: what an interrupted update left, laid
// down again before each of many recoveries instead of interrupting an update anew.
using Files = std::map<std::filesystem::path, std::string>;

inline Files files_below(const std::filesystem::path& root) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file() && !entry.path().filename().string().starts_with(".qrk-lock-"))
      files[entry.path()] = slurp(entry.path());
  }
  return files;
}

inline void lay_down(const std::filesystem::path& root, const Files& files) {
  for (const auto& [path, bytes] : files_below(root)) {
    if (!files.contains(path)) std::filesystem::remove(path);
  }
  for (const auto& [path, bytes] : files) std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Tests that run a transaction hundreds of times use memory-backed storage when there is some, so
// that each flush does not wait for a disk.
inline std::filesystem::path fast_temp_base() {
  std::error_code ec;
  if (std::filesystem::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0) return "/dev/shm";
  return std::filesystem::temp_directory_path();
}

struct ThreeFiles {
  TempTree tree{fast_temp_base()};
  std::vector<apply::ApplyTarget> targets;

  ThreeFiles() {
    // Passed out of path order on purpose: the transaction sorts them.
    add("z.toml", "z = \"1.0\"\n", "z = \"2.0\"\n");
    add("a/Cargo.toml", "[dependencies]\ncc = \"1.0.79\"\n", "[dependencies]\ncc = \"1.0.98\"\n");
    add("b/package.json", "{\"x\": \"^1.0.0\"}", "{\"x\": \"^1.2.0\"}");
  }
  void add(const char* rel, std::string old_text, std::string new_text) {
    targets.push_back({tree.file(rel, old_text), std::move(old_text), std::move(new_text)});
  }

  enum class State { Original, Replacement, Mixed };
  // Every file holds exactly its old or its new bytes (never anything else); and are they all alike?
  State state() const {
    int old_count = 0, new_count = 0;
    for (const auto& t : targets) {
      std::string now = slurp(t.path);
      if (now == t.content) {
        ++old_count;
      } else if (now == t.replacement) {
        ++new_count;
      } else {
        ADD_FAILURE() << t.path << " holds neither its old nor its new bytes: " << now;
      }
    }
    if (new_count == 0) return State::Original;
    if (old_count == 0) return State::Replacement;
    return State::Mixed;
  }
};

}  // namespace quillrake::test

#include <sys/wait.h>

#include "apply/fault.hpp"

namespace quillrake::test {

// Runs `body` in a child process under `hook`, which stands for a crash by ending the child with
// _exit(0) where it is; a child that gets to the end fails the test.
inline void run_until_killed(const apply::FaultHook& hook, const std::function<void()>& body) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    apply::ScopedFaultHook installed(hook);
    body();
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// Runs the transaction in a child process that ends abruptly just before its n-th rename: what a
// power cut in the middle of committing leaves on disk (n = 2: the first file is already replaced).
inline void crash_before_rename(const ThreeFiles& p, int n) {
  int renames = 0;
  run_until_killed(
      [&](apply::FileOp op, const std::filesystem::path&) -> std::error_code {
        if (op == apply::FileOp::Rename && ++renames == n) ::_exit(0);
        return {};
      },
      [&] { (void)apply::apply_transaction(p.tree.root(), p.targets); });
}

// Runs the transaction in a child process that ends abruptly at its k-th file operation (counting
// from 1): what a crash at that point leaves on disk.
inline void crash_at_operation(const std::filesystem::path& root,
                               const std::vector<apply::ApplyTarget>& targets, int k) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int seen = 0;
    apply::ScopedFaultHook hook([&](apply::FileOp, const std::filesystem::path&) -> std::error_code {
      if (++seen == k) ::_exit(0);
      return {};
    });
    (void)apply::apply_transaction(root, targets);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
}

}  // namespace quillrake::test
