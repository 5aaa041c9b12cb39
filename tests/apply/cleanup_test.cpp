#include "apply/cleanup.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <limits>

#include "apply/fault.hpp"
#include "core/discovery.hpp"
#include "core/log.hpp"
#include "core/temp_tree.hpp"

namespace qa = quillrake::apply;
namespace qc = quillrake::core;
namespace fs = std::filesystem;
using quillrake::test::TempTree;

namespace {

std::vector<std::string> labels(const std::vector<qa::CleanupTarget>& targets) {
  std::vector<std::string> out;
  for (const auto& t : targets) out.push_back(t.label + (t.is_directory ? " dir" : ""));
  return out;
}

std::string failure_text(const qa::RemovalOutcome& outcome) {
  const auto* failed = std::get_if<qa::RemovalFailed>(&outcome);
  return failed ? qa::removal_failure_text(*failed) : "not a failure";
}

// Lowers the soft limit on open files for the life of the object.
class ScopedOpenFileLimit {
 public:
  explicit ScopedOpenFileLimit(rlim_t limit) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~ScopedOpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  ScopedOpenFileLimit(const ScopedOpenFileLimit&) = delete;
  ScopedOpenFileLimit& operator=(const ScopedOpenFileLimit&) = delete;

 private:
  rlimit saved_{};
};

// Makes the open descriptors of this process 0..n-1 without gaps (filling gaps with /dev/null, kept
// open while the object lives) and returns n: a soft limit of n + k then leaves exactly k to open.
class DenseDescriptors {
 public:
  DenseDescriptors() {
    int highest = -1;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd"))
      highest = std::max(highest, std::stoi(entry.path().filename().string()));
    for (;;) {
      int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
      if (fd < 0) break;
      if (fd > highest) {
        ::close(fd);
        break;
      }
      fillers_.push_back(fd);
    }
    count_ = static_cast<rlim_t>(highest + 1);
  }
  ~DenseDescriptors() {
    for (int fd : fillers_) ::close(fd);
  }
  DenseDescriptors(const DenseDescriptors&) = delete;
  DenseDescriptors& operator=(const DenseDescriptors&) = delete;
  rlim_t count() const { return count_; }

 private:
  std::vector<int> fillers_;
  rlim_t count_ = 0;
};

// Sets or clears the immutable flag (as chattr does); false where the file system has no such flag.
bool set_immutable(const fs::path& path, bool on) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> g_events;
void record(qc::log::Level level, std::string_view target, std::string_view message,
            std::initializer_list<qc::log::Field> fields) {
  std::string line =
      std::to_string(static_cast<int>(level)) + " " + std::string(target) + " " + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + f.value;
  g_events.push_back(line);
}

}  // namespace

TEST(FormatSize, Table) {
  const std::vector<std::pair<std::uint64_t, std::string>> cases = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1.00 KiB"},
      {1034, "1.01 KiB"},
      {1536, "1.50 KiB"},
      {1048575, "1024.00 KiB"},
      {1048576, "1.00 MiB"},
      {1073741823, "1024.00 MiB"},
      {1073741824, "1.00 GiB"},
      {1099511627776, "1024.00 GiB"},
      {5 * 1024 + 5, "5.00 KiB"},   // 5/1024 of a unit rounds down
      {5 * 1024 + 51, "5.05 KiB"},  // 4.98 hundredths round up
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 GiB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(qa::format_size(bytes), text) << bytes;
}

TEST(CleanupTargets, CandidatesByKindAndOptions) {
  qc::ManifestFile npm{"/p/web/package.json", qc::ManifestKind::PackageJson};
  auto lockfiles = qa::cleanup_targets(npm, "web/package.json", true, false);
  EXPECT_EQ(labels(lockfiles),
            (std::vector<std::string>{"web/package.json:bun.lock", "web/package.json:bun.lockb",
                                      "web/package.json:package-lock.json", "web/package.json:pnpm-lock.yaml",
                                      "web/package.json:yarn.lock"}));
  EXPECT_EQ(lockfiles.front().path, fs::path("/p/web/bun.lock"));

  auto all = qa::cleanup_targets(npm, "web/package.json", true, true);
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(all.back(), (qa::CleanupTarget{"/p/web/node_modules", "web/package.json:node_modules/", true}));

  qc::ManifestFile cargo{"Cargo.toml", qc::ManifestKind::CargoToml};
  auto cargo_targets = qa::cleanup_targets(cargo, "Cargo.toml", true, true);
  EXPECT_EQ(labels(cargo_targets),
            (std::vector<std::string>{"Cargo.toml:Cargo.lock", "Cargo.toml:target/ dir"}));
  EXPECT_EQ(cargo_targets.front().path, fs::path("Cargo.lock"));

  qc::ManifestFile py{"/p/pyproject.toml", qc::ManifestKind::PyprojectToml};
  EXPECT_EQ(labels(qa::cleanup_targets(py, "pyproject.toml", false, true)),
            (std::vector<std::string>{"pyproject.toml:.venv/ dir", "pyproject.toml:venv/ dir",
                                      "pyproject.toml:__pypackages__/ dir", "pyproject.toml:.tox/ dir",
                                      "pyproject.toml:.nox/ dir"}));

  EXPECT_TRUE(qa::cleanup_targets(npm, "package.json", false, false).empty());
  for (auto kind :
       {qc::ManifestKind::Dockerfile, qc::ManifestKind::Gradle, qc::ManifestKind::GithubWorkflow}) {
    EXPECT_TRUE(qa::cleanup_targets({"/p/x", kind}, "x", true, true).empty());
  }
}

TEST(RemoveCleanupTarget, RemovesTreeAndReportsItsSize) {
  TempTree t;
  t.file("node_modules/a/index.js", std::string(1000, 'x'));
  t.file("node_modules/a/deep/er/file", std::string(24, 'y'));
  t.file("node_modules/.bin/tool", "abc");
  t.dir("node_modules/empty");
  qa::CleanupTarget target{t / "node_modules", "package.json:node_modules/", true};
  EXPECT_EQ(qa::disk_usage(target.path), 1027u);
  auto outcome = qa::remove_cleanup_target(target);
  EXPECT_EQ(std::get<qa::RemovedTarget>(outcome), (qa::RemovedTarget{"package.json:node_modules/", 1027}));
  EXPECT_FALSE(fs::exists(t / "node_modules"));

  auto lock = t.file("yarn.lock", "12345");
  EXPECT_EQ(std::get<qa::RemovedTarget>(qa::remove_cleanup_target({lock, "l", false})).bytes, 5u);
  EXPECT_FALSE(fs::exists(lock));
}

TEST(RemoveCleanupTarget, LargeDirectoriesGoCompletely) {
  TempTree t;
  for (int i = 0; i < 3000; ++i) t.file("target/flat/f" + std::to_string(i), "ab");
  std::string deep = "target";
  for (int i = 0; i < 100; ++i) deep += "/d";
  t.file(deep + "/leaf", "abc");
  auto outcome = qa::remove_cleanup_target({t / "target", "Cargo.toml:target/", true});
  ASSERT_TRUE(std::holds_alternative<qa::RemovedTarget>(outcome));
  EXPECT_EQ(std::get<qa::RemovedTarget>(outcome).bytes, 6003u);
  EXPECT_FALSE(fs::exists(t / "target"));
}

TEST(RemoveCleanupTarget, NeverFollowsSymbolicLinks) {
  TempTree outside;
  outside.file("keep/data", std::string(4096, 'k'));
  TempTree t;
  // A link at the target's own name is removed as a link.
  t.symlink((outside / "keep").native(), "node_modules");
  auto link_outcome = qa::remove_cleanup_target({t / "node_modules", "n", true});
  EXPECT_EQ(std::get<qa::RemovedTarget>(link_outcome).bytes, 0u);
  EXPECT_FALSE(fs::symlink_status(t / "node_modules").type() != fs::file_type::not_found);
  // Links below the target are removed, not descended into.
  t.symlink((outside / "keep").native(), "target/escape");
  t.symlink((outside / "keep/data").native(), "target/file-link");
  t.file("target/own", "12");
  auto tree_outcome = qa::remove_cleanup_target({t / "target", "t", true});
  EXPECT_EQ(std::get<qa::RemovedTarget>(tree_outcome).bytes, 2u);
  EXPECT_FALSE(fs::exists(fs::symlink_status(t / "target")));
  EXPECT_EQ(fs::file_size(outside / "keep/data"), 4096u);
}

TEST(RemoveCleanupTarget, MissingIsSkippedAndWrongTypeFails) {
  TempTree t;
  EXPECT_TRUE(
      std::holds_alternative<qa::RemovalSkipped>(qa::remove_cleanup_target({t / "yarn.lock", "l", false})));
  EXPECT_TRUE(
      std::holds_alternative<qa::RemovalSkipped>(qa::remove_cleanup_target({t / "node_modules", "n", true})));

  // A directory at a lockfile's name is left in place.
  t.file("Cargo.lock/inner", "x");
  auto dir_at_lock = qa::remove_cleanup_target({t / "Cargo.lock", "c", false});
  ASSERT_TRUE(std::holds_alternative<qa::RemovalFailed>(dir_at_lock));
  EXPECT_TRUE(fs::exists(t / "Cargo.lock/inner"));

  // A file at a directory's name is left in place.
  t.file("target", "x");
  auto file_at_dir = qa::remove_cleanup_target({t / "target", "t", true});
  ASSERT_TRUE(std::holds_alternative<qa::RemovalFailed>(file_at_dir));
  EXPECT_EQ(std::get<qa::RemovalFailed>(file_at_dir).error, std::errc::not_a_directory);
  EXPECT_TRUE(fs::exists(t / "target"));
}

TEST(CleanupOutcome, ErrorTextsProgressMessagesAndWarnings) {
  qa::CleanupTarget target{"/p/yarn.lock", "package.json:yarn.lock", false};
  qa::FinishedRemoval removed{target, qa::RemovedTarget{"package.json:yarn.lock", 2048}};
  qa::FinishedRemoval skipped{target, qa::RemovalSkipped{}};
  qa::FinishedRemoval failed{target, qa::RemovalFailed{std::make_error_code(std::errc::is_a_directory)}};
  qa::FinishedRemoval worker{target, std::unexpected(qa::WorkerFailure{"worker died"})};

  EXPECT_EQ(qa::cleanup_error_text(removed), std::nullopt);
  EXPECT_EQ(qa::cleanup_error_text(skipped), std::nullopt);
  EXPECT_EQ(qa::cleanup_error_text(failed), "Is a directory (os error 21)");
  EXPECT_EQ(qa::cleanup_error_text(worker), "worker died");
  const std::error_code eperm(EPERM, std::system_category());
  EXPECT_EQ(qa::removal_failure_text({eperm, "node_modules/a/b", false}),
            "node_modules/a/b: Operation not permitted (os error 1); nothing was removed");
  EXPECT_EQ(qa::removal_failure_text({eperm, "node_modules/a/b", true}),
            "partly removed; stopped at node_modules/a/b: Operation not permitted (os error 1)");

  std::vector<qa::RemovedTarget> list;
  std::uint64_t total = std::numeric_limits<std::uint64_t>::max() - 10;
  g_events.clear();
  qc::log::set_capture(&record);
  EXPECT_EQ(qa::record_cleanup_outcome(skipped, list, total), std::nullopt);
  EXPECT_EQ(qa::record_cleanup_outcome(failed, list, total), std::nullopt);
  EXPECT_EQ(qa::record_cleanup_outcome(worker, list, total), std::nullopt);
  auto message = qa::record_cleanup_outcome(removed, list, total);
  qc::log::set_capture(nullptr);

  EXPECT_EQ(message, "removed package.json:yarn.lock (2.00 KiB, total 17179869184.00 GiB)");
  EXPECT_EQ(total, std::numeric_limits<std::uint64_t>::max());  // saturated
  EXPECT_EQ(list, (std::vector<qa::RemovedTarget>{{"package.json:yarn.lock", 2048}}));
  EXPECT_EQ(
      g_events,
      (std::vector<std::string>{
          "3 quillrake::cleanup_progress failed to remove cleanup target path=\"/p/yarn.lock\" "
          "error=Is a directory (os error 21)",
          "3 quillrake::cleanup_progress cleanup worker failed path=\"/p/yarn.lock\" error=worker died"}));
}

TEST(CleanupSummary, SortedByLabelWithTotal) {
  EXPECT_EQ(qa::format_cleanup_summary({}, 0), "");
  std::vector<qa::RemovedTarget> removed{{"web/package.json:node_modules/", 1048576},
                                         {"Cargo.toml:target/", 1536},
                                         {"Cargo.toml:Cargo.lock", 10}};
  EXPECT_EQ(qa::format_cleanup_summary(removed, 1048576 + 1536 + 10),
            " Removed Cargo.toml:Cargo.lock (10 B)\n"
            " Removed Cargo.toml:target/ (1.50 KiB)\n"
            " Removed web/package.json:node_modules/ (1.00 MiB)\n"
            " Total removed 1.00 MiB\n");
  // A label from a hostile file name cannot write escape sequences to the terminal.
  EXPECT_EQ(qa::format_cleanup_summary({{"a\x1b[2J:yarn.lock", 1}}, 1),
            " Removed a\\u{1b}[2J:yarn.lock (1 B)\n Total removed 1 B\n");
}

TEST(RemoveCleanupTarget, TreesDeeperThanTheOpenFileLimit) {
  TempTree t;
  // A chain far deeper than the limit, with a file at every level and a side directory now and
  // then, so levels that gave their descriptor up still have entries to visit when the walk comes
  // back up to them.
  std::string level = "node_modules";
  std::uint64_t expected = 0;
  for (int i = 0; i < 300; ++i) {
    level += "/d";
    t.file(level + "/f", "x");
    expected += 1;
    if (i % 7 == 0) {
      t.file(level + "/side/s", "yy");
      t.file(level + "/zz-after", "zzz");
      expected += 5;
    }
  }
  qa::CleanupTarget target{t / "node_modules", "package.json:node_modules/", true};
  qa::RemovalOutcome outcome;
  {
    ScopedOpenFileLimit limit(40);
    EXPECT_EQ(qa::disk_usage(target.path), expected);
    outcome = qa::remove_cleanup_target(target);
  }
  EXPECT_EQ(outcome, qa::RemovalOutcome(qa::RemovedTarget{target.label, expected})) << failure_text(outcome);
  EXPECT_FALSE(fs::exists(fs::symlink_status(target.path)));
}

// A removal keeping `open_levels` directories open needs exactly removal_descriptors(open_levels)
// descriptors on a tree deeper than that: it succeeds with that many left under the limit, and with
// one fewer it stops at the limit and says so. What the run budgets for each removal is what the walk
// takes.
TEST(RemoveCleanupTarget, HoldsNoMoreDescriptorsThanItsBudget) {
  {
    // The sanitizer runtime of the checking build takes a descriptor the first time it checks the
    // type behind a call: let it do so for the removal's calls before the limit leaves none.
    TempTree warm_up;
    warm_up.file("node_modules/a/b", "x");
    ASSERT_TRUE(std::holds_alternative<qa::RemovedTarget>(
        qa::remove_cleanup_target({warm_up / "node_modules", "n", true}, 1)));
  }
  for (std::size_t levels : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(levels);
    for (bool enough : {true, false}) {
      TempTree t;
      std::string level = "node_modules";
      for (int i = 0; i < 40; ++i) {
        level += "/d";
        t.file(level + "/f", "x");
        if (i % 3 == 0) t.file(level + "/side/s", "yy");
      }
      qa::CleanupTarget target{t / "node_modules", "n", true};
      qa::RemovalOutcome outcome;
      {
        DenseDescriptors dense;
        ScopedOpenFileLimit limit(dense.count() + qa::removal_descriptors(levels) - (enough ? 0 : 1));
        outcome = qa::remove_cleanup_target(target, levels);
      }
      if (enough) {
        EXPECT_TRUE(std::holds_alternative<qa::RemovedTarget>(outcome)) << failure_text(outcome);
        EXPECT_FALSE(fs::exists(target.path));
      } else {
        EXPECT_NE(failure_text(outcome).find("Too many open files"), std::string::npos)
            << failure_text(outcome);
        EXPECT_TRUE(fs::exists(target.path));
      }
    }
  }
}

// Removals side by side, each keeping as many directories open as fits, never hold more than the
// descriptors left: as many full removals as fit, up to the worker limit, and always one.
TEST(RemovalBudget, SharesTheDescriptorsLeft) {
  struct Case {
    std::size_t free;
    std::size_t max_workers;
    qa::RemovalBudget expected;
  };
  const Case cases[] = {
      {100000, 16, {16, 16}}, {288, 16, {16, 16}}, {287, 16, {15, 16}}, {100000, 4, {4, 16}},
      {100000, 0, {1, 16}},   {46, 16, {2, 16}},   {36, 16, {2, 16}},   {35, 16, {1, 16}},
      {10, 16, {1, 8}},       {3, 16, {1, 1}},     {2, 16, {1, 1}},     {0, 16, {1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.free) + " free, " + std::to_string(c.max_workers) + " workers");
    EXPECT_EQ(qa::removal_budget(c.free, c.max_workers), c.expected);
  }
  for (std::size_t free = 3; free < 400; ++free) {
    auto budget = qa::removal_budget(free, 16);
    EXPECT_LE(budget.workers * qa::removal_descriptors(budget.open_levels), free) << free;
  }
}

// What is left under the soft limit, less a few kept back for the rest of the process.
TEST(RemovalBudget, FreeDescriptorsFollowTheSoftLimit) {
  DenseDescriptors dense;
  {
    ScopedOpenFileLimit limit(dense.count() + 50);
    EXPECT_LE(qa::free_descriptors(), 50u);
    EXPECT_GE(qa::free_descriptors(), 30u);
  }
  {
    ScopedOpenFileLimit limit(dense.count() + 2);
    EXPECT_EQ(qa::free_descriptors(), 0u);
  }
}

TEST(RemoveCleanupTarget, EntriesVanishingWhileMeasuredAreNoReasonToSkip) {
  TempTree t;
  t.file("node_modules/pkg/index.js", "12345");
  t.file("node_modules/pkg/vanishing.js", std::string(100, 'v'));
  t.file("node_modules/vanishing-dir/deep/file", std::string(100, 'w'));
  // Another removal takes these away just as the measurement comes to them.
  qa::ScopedFaultHook hook([](qa::FileOp op, const fs::path& path) -> std::error_code {
    if (op == qa::FileOp::Read && path.filename().native().starts_with("vanishing")) fs::remove_all(path);
    return {};
  });
  qa::CleanupTarget target{t / "node_modules", "package.json:node_modules/", true};
  auto outcome = qa::remove_cleanup_target(target);
  EXPECT_EQ(outcome, qa::RemovalOutcome(qa::RemovedTarget{target.label, 5})) << failure_text(outcome);
  EXPECT_FALSE(fs::exists(target.path));
}

TEST(RemoveCleanupTarget, ARemovalThatStopsPartWaySaysSoAndNamesTheEntry) {
  TempTree t;
  t.file("node_modules/keep/inner/file", "abc");
  t.file("node_modules/other.js", "x");
  qa::CleanupTarget target{t / "node_modules", "package.json:node_modules/", true};
  qa::RemovalOutcome outcome;
  std::string stopped_at;
  // With an immutable directory nothing can leave it, though what lies below its subdirectories
  // can: the file goes, then the directory holding it cannot. Without the flag a seam stands in.
  if (set_immutable(t / "node_modules/keep", true)) {
    outcome = qa::remove_cleanup_target(target);
    EXPECT_TRUE(set_immutable(t / "node_modules/keep", false));
    stopped_at = "node_modules/keep/inner";
  } else {
    int removes = 0;
    qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
      if (op != qa::FileOp::Remove || ++removes != 2) return {};
      stopped_at = path.lexically_relative(t.root()).native();
      return {EPERM, std::system_category()};
    });
    outcome = qa::remove_cleanup_target(target);
  }
  ASSERT_TRUE(std::holds_alternative<qa::RemovalFailed>(outcome));
  EXPECT_EQ(std::get<qa::RemovalFailed>(outcome),
            (qa::RemovalFailed{{EPERM, std::system_category()}, stopped_at, true}));
  EXPECT_EQ(failure_text(outcome),
            "partly removed; stopped at " + stopped_at + ": Operation not permitted (os error 1)");
  EXPECT_TRUE(fs::exists(t / stopped_at));
}

TEST(RemoveCleanupTarget, ADirectoryReplacedSinceTheManifestWasReadIsLeftAlone) {
  for (bool as_link : {true, false}) {
    SCOPED_TRACE(as_link ? "a link to another project" : "another project moved into place");
    TempTree t;
    t.file("sub/package.json", "{}");
    t.file("sub/node_modules/mine", "1");
    t.file("other/node_modules/theirs", "2");
    t.file("other/yarn.lock", "3");
    auto identity = qa::manifest_directory_identity(t / "sub/package.json");
    ASSERT_TRUE(identity);
    fs::rename(t / "sub", t / "sub.before");
    if (as_link) {
      t.symlink((t / "other").native(), "sub");
    } else {
      fs::rename(t / "other", t / "sub");
    }
    for (auto [name, is_directory] : {std::pair{"node_modules", true}, std::pair{"yarn.lock", false}}) {
      auto outcome = qa::remove_cleanup_target({t / "sub" / name, name, is_directory, identity});
      EXPECT_EQ(failure_text(outcome),
                "the manifest's directory was replaced after it was read; not followed");
    }
    EXPECT_TRUE(fs::exists(t / "sub/node_modules/theirs"));
    EXPECT_TRUE(fs::exists(t / "sub/yarn.lock"));
    // The directory it was read from is still the one to clean.
    auto kept = qa::remove_cleanup_target({t / "sub.before/node_modules", "n", true, identity});
    EXPECT_EQ(kept, qa::RemovalOutcome(qa::RemovedTarget{"n", 1})) << failure_text(kept);
  }
}

TEST(RemoveCleanupTarget, ADirectoryMovedAwayDuringTheWalkIsNotFollowedUpwards) {
  TempTree t;
  t.file("outside", "not ours");
  std::string level = "node_modules/a";
  for (int i = 0; i < 40; ++i) level += "/d";
  t.file(level + "/leaf", "x");
  // Once the walk is deep down, a directory above it (long since without a descriptor) moves out
  // of the target: going back up through it would land in the directory it moved to.
  qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
    if (op == qa::FileOp::Remove && path.filename() == "leaf")
      fs::rename(t / "node_modules/a/d/d", t / "moved");
    return {};
  });
  auto outcome = qa::remove_cleanup_target({t / "node_modules", "n", true});
  ASSERT_TRUE(std::holds_alternative<qa::RemovalFailed>(outcome));
  const auto& failed = std::get<qa::RemovalFailed>(outcome);
  EXPECT_TRUE(failed.partial);
  EXPECT_EQ(failure_text(outcome), "partly removed; stopped at " + failed.entry +
                                       ": directory moved or replaced during the cleanup; not followed");
  EXPECT_EQ(fs::file_size(t / "outside"), 8u);
  EXPECT_TRUE(fs::exists(t / "moved"));
}

TEST(CleanupTargets, TheDeepScanNeverEntersAnInstalledDependencyDirectory) {
  // A manifest inside one belongs to an installed package: the scan must not take it for the
  // project's, nor an update rewrite it, nor the cleanup remove its lockfiles.
  for (auto kind :
       {qc::ManifestKind::PackageJson, qc::ManifestKind::CargoToml, qc::ManifestKind::PyprojectToml}) {
    for (const auto& target : qa::cleanup_targets({"/p/m", kind}, "m", false, true)) {
      const std::string path = target.path.native();
      EXPECT_FALSE(qc::deep_scan_entry_filter(nullptr, {path, 1, qc::EntryType::Directory})) << path;
    }
  }
}
