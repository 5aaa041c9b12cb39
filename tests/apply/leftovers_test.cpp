#include "apply/leftovers.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include "apply/fault.hpp"
#include "apply/sha256.hpp"
#include "apply/transaction.hpp"
#include "apply/transaction_support.hpp"

namespace qa = quillrake::apply;
namespace fs = std::filesystem;
using quillrake::test::leftover_work_files;
using quillrake::test::TempTree;
using quillrake::test::ThreeFiles;

TEST(LeftoverWorkFiles, OnlyNamesOfOurOwnMaking) {
  for (const char* name : {".qrk-stage-AbC123.tmp", ".qrk-backup-zzzzzz.tmp", ".qrk-receipt-000000.tmp",
                           ".qrk-marker-Q1w2E3.tmp"}) {
    EXPECT_TRUE(qa::is_leftover_name(name)) << name;
  }
  for (const char* name : {".qrk-stage-AbC12.tmp", ".qrk-stage-AbC1234.tmp", ".qrk-stage-AbC-12.tmp",
                           ".qrk-stage-AbC123.tmpx", ".qrk-lock-AbC123.tmp", ".qrk-transaction-active.json",
                           ".qrk-pending-AbC123.tmp", "qrk-stage-AbC123.tmp", "Cargo.toml"}) {
    EXPECT_FALSE(qa::is_leftover_name(name)) << name;
  }
}

TEST(LeftoverWorkFiles, RemovesBesideTheGivenDirectoriesAndTheRootOnly) {
  TempTree t;
  for (const char* rel : {".qrk-receipt-AAAAAA.tmp", "a/.qrk-stage-BBBBBB.tmp", "a/.qrk-backup-CCCCCC.tmp",
                          "b/.qrk-marker-DDDDDD.tmp", "elsewhere/.qrk-stage-EEEEEE.tmp"})
    t.file(rel, "x");
  t.file("a/.qrk-stage-x.tmp", "not ours: the name has no six characters");
  t.file("a/.qrk-lock-0123", "");
  t.dir("a/.qrk-stage-FFFFFF.tmp");                       // a directory is not a file we made
  t.symlink("../elsewhere", "b/.qrk-backup-GGGGGG.tmp");  // nor is a link
  std::vector<fs::path> directories{t / "a", t / "b", t / "a"};
  EXPECT_EQ(qa::remove_leftover_work_files(t.root(), directories), 4u);
  EXPECT_TRUE(fs::is_symlink(t / "b/.qrk-backup-GGGGGG.tmp"));
  fs::remove(t / "b/.qrk-backup-GGGGGG.tmp");
  EXPECT_EQ(leftover_work_files(t.root()),
            (std::vector<std::string>{"a/.qrk-stage-FFFFFF.tmp", "a/.qrk-stage-x.tmp",
                                      "elsewhere/.qrk-stage-EEEEEE.tmp"}));
}

// A marker outlives its receipt when the process dies between removing the one and the other. Only
// a marker of our exact name whose receipt is gone goes; one we cannot read names nothing we can judge.
TEST(LeftoverWorkFiles, MarkersWhoseReceiptIsGoneGoToo) {
  TempTree t;
  const std::string hex = qa::sha256_hex("Cargo.toml");
  auto marker_naming = [](const fs::path& receipt) { return "{\"receipt\":\"" + receipt.string() + "\"}"; };
  auto live_receipt = t.file("elsewhere/.qrk-transaction-active.json", "{}");
  auto stale = t.file("a/.qrk-pending-" + hex + ".json", marker_naming(t / ".qrk-transaction-active.json"));
  auto stale_in_root = t.file(".qrk-pending-" + qa::sha256_hex("z.toml") + ".json",
                              marker_naming(t / "gone/.qrk-transaction-x.json"));
  auto live = t.file("b/.qrk-pending-" + hex + ".json", marker_naming(live_receipt));
  auto unreadable = t.file("c/.qrk-pending-" + hex + ".json", "{\"receipt\":");
  std::string upper = hex;
  upper[0] = 'A';
  auto misnamed = t.file("c/.qrk-pending-" + upper + ".json", marker_naming(t / ".qrk-transaction-x.json"));
  t.dir("c/.qrk-pending-" + qa::sha256_hex("package.json") + ".json");

  std::vector<fs::path> directories{t / "a", t / "b", t / "c"};
  EXPECT_EQ(qa::remove_leftover_work_files(t.root(), directories), 2u);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_FALSE(fs::exists(stale_in_root));
  for (const auto& kept : {live, unreadable, misnamed}) EXPECT_TRUE(fs::exists(kept)) << kept;
  EXPECT_TRUE(fs::is_directory(t / "c" / (".qrk-pending-" + qa::sha256_hex("package.json") + ".json")));
}

// The sweep stays in the project: beside a manifest outside the root, even one reached through a
// link inside it, another project's update may own what it finds.
TEST(LeftoverWorkFiles, DirectoriesOutsideTheRootAreLeftAlone) {
  TempTree project, other;
  auto theirs = other.file("x/.qrk-stage-AAAAAA.tmp", "x");
  auto ours = project.file("sub/.qrk-stage-BBBBBB.tmp", "x");
  fs::create_directory_symlink(other / "x", project / "link");
  std::vector<fs::path> directories{other / "x", project / "link", project / "sub"};
  EXPECT_EQ(qa::remove_leftover_work_files(project.root(), directories), 1u);
  EXPECT_TRUE(fs::exists(theirs));
  EXPECT_FALSE(fs::exists(ours));
}

TEST(LeftoverWorkFiles, NothingGoesWhileAReceiptOrAnotherUpdateMayNeedIt) {
  TempTree t;
  t.file("sub/.qrk-stage-AAAAAA.tmp", "x");
  t.file("other/.qrk-stage-BBBBBB.tmp", "x");
  std::vector<fs::path> directories{t / "sub", t / "other"};

  // A receipt in the root, or in a directory above, may name any of them.
  t.file(".qrk-transaction-old.json", "{}");
  EXPECT_EQ(qa::remove_leftover_work_files(t / "sub", {}), 0u);
  EXPECT_EQ(qa::remove_leftover_work_files(t.root(), directories), 0u);
  fs::remove(t / ".qrk-transaction-old.json");
  // So may a receipt name that holds something else: it is no proof that no update is pending.
  t.dir(".qrk-transaction-odd.json");
  EXPECT_EQ(qa::remove_leftover_work_files(t.root(), directories), 0u);
  fs::remove(t / ".qrk-transaction-odd.json");

  // Another process works in `other` (it holds that directory's lock), or holds the project's lock.
  int other = ::open((t / "other").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(qa::remove_leftover_work_files(t.root(), directories), 1u);
  EXPECT_TRUE(fs::exists(t / "other/.qrk-stage-BBBBBB.tmp"));
  EXPECT_EQ(qa::remove_leftover_work_files(t / "other", {}), 0u);
  ::close(other);
  EXPECT_EQ(qa::remove_leftover_work_files(t.root(), directories), 1u);
}

// A parent directory the user may enter but not list (a shared /home of mode 0711) holds no receipt of
// ours, so it does not keep the files below it. Run as an unprivileged user: root lists everything.
TEST(LeftoverWorkFiles, AParentThatCannotBeListedHoldsNoReceipt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  constexpr uid_t kNobody = 65534;
  TempTree t;
  fs::path project = t.dir("shared/project");
  fs::path leftover = t.file("shared/project/.qrk-stage-AAAAAA.tmp", "x");
  fs::permissions(t.root(), fs::perms(0711));
  fs::permissions(t / "shared", fs::perms(0711));
  ASSERT_EQ(::chown(project.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(::chown(leftover.c_str(), kNobody, kNobody), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(100);
    ::_exit(static_cast<int>(qa::remove_leftover_work_files(project, {})));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_FALSE(fs::exists(leftover));
}

// A removal of leftovers that runs while an update has made its staged files and backups, but not
// yet its receipt, must find the project locked and take nothing away.
TEST(LeftoverWorkFiles, ARunningUpdateKeepsItsFiles) {
  ThreeFiles p;
  std::vector<fs::path> directories;
  for (const auto& target : p.targets) directories.push_back(target.path.parent_path());
  std::optional<std::size_t> removed_meanwhile;
  {
    qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
      if (op == qa::FileOp::Create && path.filename().native().starts_with(".qrk-receipt-") &&
          !removed_meanwhile) {
        removed_meanwhile = qa::remove_leftover_work_files(p.tree.root(), directories);
      }
      return {};
    });
    auto result = qa::apply_transaction(p.tree.root(), p.targets);
    ASSERT_TRUE(result.has_value()) << result.error().message;
  }
  EXPECT_EQ(removed_meanwhile, std::optional<std::size_t>(0));
  EXPECT_EQ(p.state(), ThreeFiles::State::Replacement);
}
