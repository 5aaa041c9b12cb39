#include "apply/transaction.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "apply/fault.hpp"
#include "apply/file_metadata.hpp"
#include "apply/leftovers.hpp"
#include "apply/receipts.hpp"
#include "apply/recovery.hpp"
#include "apply/sha256.hpp"
#include "apply/target_checks.hpp"
#include "apply/transaction_support.hpp"
#include "core/file_handle.hpp"

namespace qa = quillrake::apply;
namespace fs = std::filesystem;
using quillrake::test::Files;
using quillrake::test::files_below;
using quillrake::test::lay_down;
using quillrake::test::leftover_work_files;
using quillrake::test::slurp;
using quillrake::test::TempTree;
using quillrake::test::ThreeFiles;
using State = ThreeFiles::State;
using quillrake::test::kFinish;
using quillrake::test::kRollback;

namespace {

// Fails the n-th operation of the given kind (counting from 1) with an I/O error.
qa::FaultHook fail_nth(qa::FileOp op, int n,
                       std::error_code error = std::make_error_code(std::errc::io_error)) {
  auto seen = std::make_shared<int>(0);
  return [=](qa::FileOp o, const fs::path&) -> std::error_code {
    if (o == op && ++*seen == n) return error;
    return {};
  };
}

// The receipt an update cut short before it marked its targets leaves: it records `target`.
std::string receipt_recording(const fs::path& target) {
  qa::Receipt receipt;
  receipt.files.push_back({target, target.parent_path() / ".qrk-stage-AbC123.tmp",
                           target.parent_path() / ".qrk-backup-XyZ789.tmp", qa::sha256_hex("old"),
                           qa::sha256_hex("new")});
  return *qa::format_receipt(receipt);
}

}  // namespace

TEST(ApplyTransaction, CommitsEveryTargetAndLeavesOnlyLockFiles) {
  ThreeFiles p;
  auto result = qa::apply_transaction(p.tree.root(), p.targets);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(p.state(), State::Replacement);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  EXPECT_TRUE(fs::exists(p.tree / "a" / (".qrk-lock-" + qa::sha256_hex("Cargo.toml"))));
}

TEST(ApplyTransaction, EmptyListCreatesNothing) {
  TempTree t;
  ASSERT_TRUE(qa::apply_transaction(t.root(), {}).has_value());
  EXPECT_TRUE(fs::is_empty(t.root()));
}

TEST(ApplyTransaction, ReceiptAndMarkersAsWrittenBeforeTheFirstCommit) {
  ThreeFiles p;
  std::string receipt_text;
  std::vector<std::string> markers;
  qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path&) -> std::error_code {
    if (op == qa::FileOp::Rename && receipt_text.empty()) {
      receipt_text = slurp(p.tree / ".qrk-transaction-active.json");
      for (const char* rel : {"a/Cargo.toml", "b/package.json", "z.toml"})
        markers.push_back(slurp(*qa::target_marker_path(p.tree / rel)));
    }
    return {};
  });
  ASSERT_TRUE(qa::apply_transaction(p.tree.root(), p.targets).has_value());

  ASSERT_FALSE(receipt_text.empty());
  EXPECT_EQ(receipt_text.back(), '}');  // no final newline
  auto doc = nlohmann::ordered_json::parse(receipt_text);
  EXPECT_EQ(doc.dump(2), receipt_text);  // two-space indentation, one key per line
  std::vector<std::string> keys;
  for (const auto& [k, v] : doc.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "files"}));
  EXPECT_EQ(doc["schemaVersion"], 1);
  ASSERT_EQ(doc["files"].size(), 3u);
  std::vector<std::string> paths;
  for (const auto& entry : doc["files"]) {
    std::vector<std::string> entry_keys;
    for (const auto& [k, v] : entry.items()) entry_keys.push_back(k);
    EXPECT_EQ(entry_keys, (std::vector<std::string>{"path", "staged", "backup", "original_sha256",
                                                    "replacement_sha256"}));
    fs::path target = entry["path"].get<std::string>();
    fs::path staged = entry["staged"].get<std::string>();
    fs::path backup = entry["backup"].get<std::string>();
    paths.push_back(target.string());
    EXPECT_EQ(staged.parent_path(), target.parent_path());
    EXPECT_EQ(backup.parent_path(), target.parent_path());
    EXPECT_TRUE(staged.filename().string().starts_with(".qrk-stage-")) << staged;
    EXPECT_TRUE(backup.filename().string().starts_with(".qrk-backup-")) << backup;
    EXPECT_EQ(staged.filename().string().size(), std::string(".qrk-stage-XXXXXX.tmp").size());
    const auto& t =
        *std::find_if(p.targets.begin(), p.targets.end(), [&](const auto& x) { return x.path == target; });
    EXPECT_EQ(entry["original_sha256"], qa::sha256_hex(t.content));
    EXPECT_EQ(entry["replacement_sha256"], qa::sha256_hex(t.replacement));
  }
  EXPECT_EQ(paths,
            (std::vector<std::string>{(p.tree / "a/Cargo.toml").string(),
                                      (p.tree / "b/package.json").string(), (p.tree / "z.toml").string()}));
  for (const auto& marker : markers)
    EXPECT_EQ(marker, "{\"receipt\":\"" + (p.tree / ".qrk-transaction-active.json").string() + "\"}");
}

TEST(ApplyTransaction, RefusalsWriteNothing) {
  struct Case {
    const char* name;
    std::function<void(ThreeFiles&)> arrange;
    std::string message;  // "{a}" stands for the path of a/Cargo.toml
  };
  const Case cases[] = {
      {"pending receipt", [](ThreeFiles& p) { p.tree.file(".qrk-transaction-old.json", "{}"); },
       "pending update receipt exists; inspect its backups before another -u"},
      {"changed since read", [](ThreeFiles& p) { p.tree.file("a/Cargo.toml", "edited"); },
       "{a} changed since scanning; refused to overwrite"},
      {"symbolic link",
       [](ThreeFiles& p) {
         auto real = p.tree.file("a/real.toml", p.targets[1].content);
         fs::remove(p.targets[1].path);
         fs::create_symlink(real, p.targets[1].path);
       },
       "{a} is not a regular, non-symlink file"},
      {"hard link", [](ThreeFiles& p) { fs::create_hard_link(p.targets[1].path, p.tree / "a/other.toml"); },
       "hard-linked update target is unsupported: {a}"},
      {"duplicate through a linked directory",
       [](ThreeFiles& p) {
         fs::create_directory_symlink(p.tree / "a", p.tree / "link");
         p.targets.push_back({p.tree / "link/Cargo.toml", p.targets[1].content, "dup"});
       },
       "duplicate update target: " + std::string("{root}/link/Cargo.toml")},
      {"live marker",
       [](ThreeFiles& p) {
         auto receipt = p.tree.file("elsewhere/.qrk-transaction-active.json", "{}");
         p.tree.file("a/.qrk-pending-" + qa::sha256_hex("Cargo.toml") + ".json",
                     "{\"receipt\":\"" + receipt.string() + "\"}");
       },
       "pending update receipt {root}/elsewhere/.qrk-transaction-active.json; recover from its directory"},
      {"receipt recording a target, its markers never written",
       [](ThreeFiles& p) {
         p.tree.file("a/.qrk-transaction-active.json", receipt_recording(p.tree / "a/Cargo.toml"));
       },
       "pending update receipt {root}/a/.qrk-transaction-active.json; recover from its directory"},
      {"unsafe lock file", [](ThreeFiles& p) { p.tree.dir("a/.qrk-lock-" + qa::sha256_hex("Cargo.toml")); },
       "unsafe sibling lock file"},
      {"receipt name holding a directory", [](ThreeFiles& p) { p.tree.dir(".qrk-transaction-active.json"); },
       "invalid recovery receipt {root}/.qrk-transaction-active.json; inspect it, and remove it when no "
       "update "
       "is running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeFiles p;
    c.arrange(p);
    auto before = leftover_work_files(p.tree.root());
    auto result = qa::apply_transaction(p.tree.root(), p.targets);
    ASSERT_FALSE(result.has_value());
    std::string expected = c.message;
    for (auto [key, value] : {std::pair{std::string("{a}"), (p.tree / "a/Cargo.toml").string()},
                              std::pair{std::string("{root}"), p.tree.root().string()}}) {
      if (auto at = expected.find(key); at != std::string::npos) expected.replace(at, key.size(), value);
    }
    EXPECT_EQ(result.error(), (qa::TransactionError{expected, false, false, false}));
    EXPECT_EQ(leftover_work_files(p.tree.root()), before);
    EXPECT_EQ(slurp(p.tree / "z.toml"), p.targets[0].content);
    EXPECT_EQ(slurp(p.tree / "b/package.json"), p.targets[2].content);
  }
}

// An update started further up and cut short before it marked its targets holds them all the same:
// an update of a directory below refuses the ones its receipt records, and only those.
TEST(ApplyTransaction, AReceiptAboveThatRecordsATargetRefusesIt) {
  ThreeFiles p;
  const auto receipt =
      p.tree.file(".qrk-transaction-active.json", receipt_recording(p.tree / "a/Cargo.toml"));
  auto refused = qa::apply_transaction(p.tree / "a", {p.targets[1]});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error(), (qa::TransactionError{"pending update receipt " + receipt.string() +
                                                       "; recover from its directory",
                                                   false, false, false}));
  EXPECT_EQ(p.state(), State::Original);

  ASSERT_TRUE(qa::apply_transaction(p.tree / "b", {p.targets[2]}).has_value());
  EXPECT_EQ(slurp(p.tree / "b/package.json"), p.targets[2].replacement);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{".qrk-transaction-active.json"});
}

TEST(ApplyTransaction, TargetOutsideTheRootIsRefused) {
  TempTree root, outside;
  auto file = outside.file("Cargo.toml", "old");
  fs::create_directory_symlink(outside.root(), root / "out");
  auto result = qa::apply_transaction(root.root(), {{root / "out/Cargo.toml", "old", "new"}});
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "update target escapes the working directory; run from its project root");
  EXPECT_EQ(slurp(file), "old");
  EXPECT_EQ(leftover_work_files(outside.root()), std::vector<std::string>{});
}

TEST(ApplyTransaction, BusyTargetIsRefusedAndOtherLocksReleased) {
  ThreeFiles p;
  auto lock_path = p.tree / "b" / (".qrk-lock-" + qa::sha256_hex("package.json"));
  int fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto result = qa::apply_transaction(p.tree.root(), p.targets);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().message, "update target is busy: " + (p.tree / "b/package.json").string());
  EXPECT_EQ(p.state(), State::Original);
  // The lock of a/Cargo.toml, taken first, was let go again.
  int other = ::open((p.tree / "a" / (".qrk-lock-" + qa::sha256_hex("Cargo.toml"))).c_str(), O_RDWR);
  ASSERT_GE(other, 0);
  EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  ::close(other);
  ::close(fd);
  // A recovery is refused the same way while the receipt is held.
}

// A receipt whose lock is held belongs to an update running now, not to one waiting for recovery.
TEST(ApplyTransaction, ReceiptHeldByARunningUpdateMeansTheProjectIsBusy) {
  ThreeFiles p;
  auto receipt = p.tree.file(".qrk-transaction-active.json", "{}");
  int fd = ::open(receipt.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto result = qa::apply_transaction(p.tree.root(), p.targets);
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (qa::TransactionError{"update target is busy: " + p.tree.root().string(), false, false, false}));
  EXPECT_EQ(p.state(), State::Original);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{".qrk-transaction-active.json"});
}

TEST(ApplyTransaction, FailedRenameRollsBackWhatWasCommitted) {
  for (int failing : {1, 2, 3}) {
    SCOPED_TRACE(failing);
    ThreeFiles p;
    qa::ScopedFaultHook hook(fail_nth(qa::FileOp::Rename, failing));
    auto result = qa::apply_transaction(p.tree.root(), p.targets);
    ASSERT_FALSE(result.has_value());
    const char* sorted[] = {"a/Cargo.toml", "b/package.json", "z.toml"};
    EXPECT_EQ(result.error(),
              (qa::TransactionError{"cannot replace " + (p.tree / sorted[failing - 1]).string() +
                                        ": Input/output error (os error 5); all committed files rolled back",
                                    false, failing > 1, false}));
    EXPECT_EQ(p.state(), State::Original);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  }
}

TEST(ApplyTransaction, EditDuringRollbackKeepsEverythingForRecovery) {
  ThreeFiles p;
  // The rename of b/package.json fails; by then someone has edited the committed a/Cargo.toml.
  int renames = 0;
  qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path&) -> std::error_code {
    if (op != qa::FileOp::Rename || ++renames != 2) return {};
    p.tree.file("a/Cargo.toml", "theirs");
    return std::make_error_code(std::errc::io_error);
  });
  auto result = qa::apply_transaction(p.tree.root(), p.targets);
  ASSERT_FALSE(result.has_value());
  std::string a = (p.tree / "a/Cargo.toml").string();
  EXPECT_EQ(result.error(), (qa::TransactionError{
                                "cannot replace " + (p.tree / "b/package.json").string() +
                                    ": Input/output error (os error 5); recovery required: " + a + ": " + a +
                                    " changed since scanning; refused to overwrite; receipt and original "
                                    "backups: " +
                                    (p.tree / ".qrk-transaction-active.json").string(),
                                true, true, false}));
  EXPECT_TRUE(fs::exists(p.tree / ".qrk-transaction-active.json"));
  // Recovery will not overwrite the edit either: it leaves it, names it, and ends the update.
  std::vector<std::string> notes;
  ASSERT_EQ(qa::recover_transaction(p.tree.root(), kRollback, nullptr, &notes), true);
  EXPECT_EQ(notes,
            std::vector<std::string>{"Left " + a +
                                     " as it was edited after the update began: the edit wins over the "
                                     "update's backup."});
  EXPECT_EQ(slurp(a), "theirs");
  EXPECT_EQ(slurp(p.tree / "b/package.json"), p.targets[2].content);
  EXPECT_EQ(slurp(p.tree / "z.toml"), p.targets[0].content);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
}

TEST(ApplyTransaction, ReceiptThatCannotBeRemovedNeedsRecovery) {
  ThreeFiles p;
  int removes = 0;
  qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
    if (op == qa::FileOp::Remove && path.filename() == ".qrk-transaction-active.json" && ++removes == 1)
      return std::make_error_code(std::errc::permission_denied);
    return {};
  });
  auto result = qa::apply_transaction(p.tree.root(), p.targets);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(),
            (qa::TransactionError{"files committed but finalization failed: Permission denied (os "
                                  "error 13); finish recovery at " +
                                      (p.tree / ".qrk-transaction-active.json").string(),
                                  true, false, true}));
  EXPECT_EQ(p.state(), State::Replacement);
  ASSERT_TRUE(qa::recover_transaction(p.tree.root(), kFinish).value_or(false));
  EXPECT_EQ(p.state(), State::Replacement);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
}

TEST(ApplyTransaction, ReplacementKeepsOwnerModeAndExtendedAttributes) {
  TempTree t;
  auto path = t.file("tool.sh", "old");
  bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(path.c_str(), 1234, 2345), 0);
  }
  ASSERT_EQ(::chmod(path.c_str(), 04755), 0);  // after chown, which clears the bit
  bool xattrs = ::setxattr(path.c_str(), "user.origin", "kept", 4, 0) == 0;
  ASSERT_TRUE(qa::apply_transaction(t.root(), {{path, "old", "new"}}).has_value());
  EXPECT_EQ(slurp(path), "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 04755u);
  if (root) {
    EXPECT_EQ(st.st_uid, 1234u);
    EXPECT_EQ(st.st_gid, 2345u);
  }
  if (xattrs) {
    char value[16] = {};
    ASSERT_EQ(::getxattr(path.c_str(), "user.origin", value, sizeof value), 4);
    EXPECT_STREQ(value, "kept");
  }
}

// Every file operation of a three-file update, made to fail in turn: each file always holds its
// old or its new bytes, and either the transaction cleaned up after itself or recovery gets to one
// consistent state in both directions.
TEST(ApplyTransaction, EveryInjectedFailureEndsConsistentOrRecoverable) {
  int total = 0;
  {
    ThreeFiles p;
    qa::ScopedFaultHook count([&](qa::FileOp, const fs::path&) -> std::error_code {
      ++total;
      return {};
    });
    ASSERT_TRUE(qa::apply_transaction(p.tree.root(), p.targets).has_value());
  }
  ASSERT_GT(total, 30);
  int rolled_back = 0, recovered_count = 0;
  for (int k = 1; k <= total; ++k) {
    for (bool finish : {true, false}) {
      SCOPED_TRACE("operation " + std::to_string(k) + (finish ? " finish" : " rollback"));
      ThreeFiles p;
      std::string injected_at;
      std::expected<void, qa::TransactionError> result;
      {
        int seen = 0;
        qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
          if (++seen != k) return {};
          injected_at = std::string(qa::file_op_name(op)) + " " + path.string();
          return std::make_error_code(std::errc::io_error);
        });
        result = qa::apply_transaction(p.tree.root(), p.targets);
      }
      SCOPED_TRACE(injected_at);
      State state = p.state();
      if (result) {
        EXPECT_EQ(state, State::Replacement);  // the fault hit an operation whose failure is harmless
        continue;
      }
      const auto& error = result.error();
      if (!error.recovery_required) {
        if (error.committed) {
          EXPECT_EQ(state, State::Replacement);
        } else {
          EXPECT_EQ(state, State::Original) << error.message;
          EXPECT_FALSE(fs::exists(p.tree / ".qrk-transaction-active.json")) << error.message;
          if (error.rolled_back) ++rolled_back;
        }
        continue;
      }
      ASSERT_TRUE(fs::exists(p.tree / ".qrk-transaction-active.json")) << error.message;
      ++recovered_count;
      auto recovered = qa::recover_transaction(p.tree.root(), finish ? kFinish : kRollback);
      if (!recovered && finish) {
        // Backups already moved back consumed nothing needed to roll back; finishing can then lack
        // a staged file, which is reported without touching anything.
        EXPECT_TRUE(recovered.error().starts_with("missing recovery artifact")) << recovered.error();
        EXPECT_TRUE(recovered.error().ends_with("; run quillrake --recover rollback to end the update"))
            << recovered.error();
        EXPECT_EQ(p.state(), state);
        recovered = qa::recover_transaction(p.tree.root(), kRollback);
        finish = false;
      }
      ASSERT_TRUE(recovered.has_value()) << error.message << " / " << recovered.error();
      EXPECT_TRUE(*recovered);
      EXPECT_EQ(p.state(), finish ? State::Replacement : State::Original);
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    }
  }
  // Both ways out were taken: some failures were rolled back in place, some left work for recovery.
  EXPECT_GT(rolled_back, 0);
  EXPECT_GT(recovered_count, 0);
}

// The same with the process ending at each operation: afterwards the files are whole. Then either
// recovery (in either direction) or the next update cleans up: recovery brings the files to one state
// and removes the rest, leftovers included; the next update first removes the temporary files that
// nothing names (as the run does before it writes), and leaves no work file but the lock files.
TEST(ApplyTransaction, CrashAtEveryOperationIsRecoverable) {
  int total = 0;
  {
    ThreeFiles p;
    qa::ScopedFaultHook count([&](qa::FileOp, const fs::path&) -> std::error_code {
      ++total;
      return {};
    });
    ASSERT_TRUE(qa::apply_transaction(p.tree.root(), p.targets).has_value());
  }
  enum class Next { Finish, Rollback, Update };
  int pending_count = 0, leftovers_seen = 0;
  for (int k = 1; k <= total; ++k) {
    for (Next next : {Next::Finish, Next::Rollback, Next::Update}) {
      SCOPED_TRACE("crash at operation " + std::to_string(k) + ", then " +
                   (next == Next::Finish     ? "finish"
                    : next == Next::Rollback ? "rollback"
                                             : "update"));
      ThreeFiles p;
      quillrake::test::crash_at_operation(p.tree.root(), p.targets, k);
      State state = p.state();
      bool pending = fs::exists(p.tree / ".qrk-transaction-active.json");
      std::vector<fs::path> directories;
      for (const auto& t : p.targets) directories.push_back(t.path.parent_path());
      if (next == Next::Update) {
        if (pending) {
          // A live receipt: the next update refuses, and no file it names may go.
          auto before = leftover_work_files(p.tree.root());
          EXPECT_EQ(qa::remove_leftover_work_files(p.tree.root(), directories), 0u);
          EXPECT_EQ(leftover_work_files(p.tree.root()), before);
          continue;
        }
        EXPECT_NE(state, State::Mixed);
        if (qa::remove_leftover_work_files(p.tree.root(), directories) > 0) ++leftovers_seen;
      } else if (!pending) {
        EXPECT_NE(state, State::Mixed);
        // Without a receipt recovery knows no targets: it clears every directory an update of the
        // project can write in, and counts what it removed.
        const std::size_t before = leftover_work_files(p.tree.root()).size();
        std::size_t removed = 0;
        EXPECT_EQ(
            qa::recover_transaction(p.tree.root(), next == Next::Finish ? kFinish : kRollback, &removed),
            false);
        EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
        EXPECT_EQ(removed, before);
      } else {
        ++pending_count;
        auto recovered = qa::recover_transaction(p.tree.root(), next == Next::Finish ? kFinish : kRollback);
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        EXPECT_EQ(p.state(), next == Next::Finish ? State::Replacement : State::Original);
        EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      }
      // Whatever is left now does not block the next update, which (as the run does) first clears
      // the leftovers beside its files and leaves nothing but lock files.
      if (next != Next::Update) qa::remove_leftover_work_files(p.tree.root(), directories);
      std::vector<qa::ApplyTarget> again;
      for (const auto& t : p.targets) again.push_back({t.path, slurp(t.path), t.content + "#"});
      EXPECT_TRUE(qa::apply_transaction(p.tree.root(), again).has_value());
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    }
  }
  EXPECT_GT(pending_count, 12);  // every crash from the receipt to its removal, in both directions
  EXPECT_GT(leftovers_seen, 6);  // crashes while staging, and after the receipt was removed
}

// A marker left by an earlier update from this same directory names the very receipt path this
// update creates; it must not make every later update refuse itself.
TEST(ApplyTransaction, LeftoverMarkerNamingThisReceiptPathIsStale) {
  ThreeFiles p;
  auto marker = *qa::target_marker_path(p.targets[1].path);
  p.tree.file(fs::relative(marker, p.tree.root()).string(),
              "{\"receipt\":\"" + (p.tree / ".qrk-transaction-active.json").string() + "\"}");
  auto result = qa::apply_transaction(p.tree.root(), p.targets);
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_EQ(p.state(), State::Replacement);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
}

TEST(CopyFileMetadata, TemporaryFileGetsExactlyTheTargetsAttributes) {
  TempTree t;
  auto target = t.file("target", "x");
  auto temp = t.file("temp", "y");
  if (::setxattr(target.c_str(), "user.keep", "1", 1, 0) != 0) GTEST_SKIP() << "no user attributes here";
  ASSERT_EQ(::setxattr(temp.c_str(), "user.keep", "old", 3, 0), 0);
  ASSERT_EQ(::setxattr(temp.c_str(), "user.extra", "2", 1, 0), 0);
  quillrake::core::FileHandle file(::open(temp.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(file);
  ASSERT_TRUE(qa::copy_metadata_to_fd(target, file.get()).has_value());
  char names[256] = {};
  ssize_t size = ::listxattr(temp.c_str(), names, sizeof names);
  std::string listed(names, size > 0 ? static_cast<size_t>(size) : 0);
  EXPECT_EQ(listed.find("user.extra"), std::string::npos) << listed;
  char value[8] = {};
  ASSERT_EQ(::getxattr(temp.c_str(), "user.keep", value, sizeof value), 1);
  EXPECT_STREQ(value, "1");
}

// "Input/output error (os error 5)" alone does not say which of the many files of an update failed:
// every system error names the file it concerns, in the update and in recovery.
TEST(ApplyTransaction, SystemErrorsNameTheirFile) {
  for (qa::FileOp op : {qa::FileOp::Create, qa::FileOp::Write, qa::FileOp::Sync, qa::FileOp::SyncDirectory,
                        qa::FileOp::Read}) {
    SCOPED_TRACE(std::string(qa::file_op_name(op)));
    ThreeFiles p;
    fs::path failed_at;
    std::expected<void, qa::TransactionError> result;
    {
      qa::ScopedFaultHook hook([&](qa::FileOp o, const fs::path& path) -> std::error_code {
        if (o != op || !failed_at.empty()) return {};
        failed_at = path;
        return std::make_error_code(std::errc::io_error);
      });
      result = qa::apply_transaction(p.tree.root(), p.targets);
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_NE(
        result.error().message.find("Input/output error (os error 5) at path \"" + failed_at.string() + "\""),
        std::string::npos)
        << result.error().message;
  }
  ThreeFiles p;
  crash_before_rename(p, 2);
  fs::path failed_at;
  std::expected<bool, std::string> recovered;
  {
    qa::ScopedFaultHook hook([&](qa::FileOp o, const fs::path& path) -> std::error_code {
      if (o != qa::FileOp::Remove || !failed_at.empty()) return {};
      failed_at = path;
      return std::make_error_code(std::errc::io_error);
    });
    recovered = qa::recover_transaction(p.tree.root(), kFinish);
  }
  EXPECT_EQ(recovered,
            std::unexpected("Input/output error (os error 5) at path \"" + failed_at.string() + "\""));
}

namespace {

// The name of the staged file beside `target` (there is one until the target is committed).
fs::path staged_beside(const fs::path& target) {
  for (const auto& entry : fs::directory_iterator(target.parent_path())) {
    if (entry.path().filename().native().starts_with(".qrk-stage-")) return entry.path();
  }
  return {};
}

// Runs the update under `hook`: here, or in a child process that the hook ends (`killed`), when the
// result is nothing.
std::expected<void, qa::TransactionError> update_under(const ThreeFiles& p, const qa::FaultHook& hook,
                                                       bool killed) {
  if (killed) {
    quillrake::test::run_until_killed(hook, [&] { (void)qa::apply_transaction(p.tree.root(), p.targets); });
    return {};
  }
  qa::ScopedFaultHook in_process(hook);
  return qa::apply_transaction(p.tree.root(), p.targets);
}

// Recovers, in each direction, from what the update left, and `check`s each outcome: no work file is left.
void recover_each_way(
    const ThreeFiles& p,
    const std::function<void(quillrake::core::RecoverMode, const std::vector<std::string>&)>& check) {
  const Files left = files_below(p.tree.root());
  for (auto mode : {kRollback, kFinish}) {
    SCOPED_TRACE(mode == kFinish ? "finish" : "rollback");
    lay_down(p.tree.root(), left);
    std::vector<std::string> notes;
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), mode, nullptr, &notes), true);
    check(mode, notes);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  }
}

// Runs the update with `watch` told of every file operation, failing none.
template <typename Watch>
std::expected<void, qa::TransactionError> update_watched(const ThreeFiles& p, Watch& watch) {
  return update_under(
      p,
      [&](qa::FileOp op, const fs::path& path) -> std::error_code {
        watch(op, path);
        return {};
      },
      false);
}

}  // namespace

// Someone writes b/package.json after its last check, just before the staged file takes its place:
// in place, or as an editor does, by writing a new file and renaming it over. Their file stands
// afterwards, the update fails as the check would have failed, and a/Cargo.toml, committed before,
// is restored.
TEST(ApplyTransaction, AnEditMadeAtTheLastMomentIsKept) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> edits = {
      {"append in place",
       [](const fs::path& target) { std::ofstream(target, std::ios::binary | std::ios::app) << " "; }},
      {"write and rename",
       [](const fs::path& target) {
         std::ofstream(target.string() + ".swp", std::ios::binary) << "{\"x\": \"^9.0.0\"}";
         fs::rename(target.string() + ".swp", target);
       }},
      {"link in its place",
       [](const fs::path& target) {
         std::ofstream(target.string() + ".real", std::ios::binary) << slurp(target);
         fs::remove(target);
         fs::create_symlink(target.string() + ".real", target);
       }},
  };
  for (const auto& [name, edit] : edits) {
    SCOPED_TRACE(name);
    ThreeFiles p;
    const fs::path b = p.tree / "b/package.json";
    std::string theirs;
    {
      qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
        if (op == qa::FileOp::Rename && path == b && theirs.empty()) {
          edit(b);
          theirs = slurp(b);
        }
        return {};
      });
      auto result = qa::apply_transaction(p.tree.root(), p.targets);
      ASSERT_FALSE(result.has_value());
      const std::string reason = std::string(name) == "link in its place"
                                     ? b.string() + " is not a regular, non-symlink file"
                                     : b.string() + " changed since scanning; refused to overwrite";
      EXPECT_EQ(result.error(), (qa::TransactionError{"cannot replace " + b.string() + ": " + reason +
                                                          "; all committed files rolled back",
                                                      false, true, false}));
    }
    EXPECT_EQ(slurp(b), theirs);
    EXPECT_EQ(fs::is_symlink(b), std::string(name) == "link in its place");
    EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"), p.targets[1].content);
    EXPECT_EQ(slurp(p.tree / "z.toml"), p.targets[0].content);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  }
}

// Where the file system cannot swap two names, the staged file is renamed over its target as before,
// carrying the target's mode and extended attributes all the same.
TEST(ApplyTransaction, WithoutSwapsTheStagedFileIsRenamedIntoPlace) {
  for (auto unsupported :
       {std::errc::invalid_argument, std::errc::function_not_supported, std::errc::operation_not_supported}) {
    SCOPED_TRACE(std::make_error_code(unsupported).message());
    ThreeFiles p;
    ASSERT_EQ(::chmod(p.targets[0].path.c_str(), 0640), 0);
    bool xattrs = ::setxattr(p.targets[0].path.c_str(), "user.origin", "kept", 4, 0) == 0;
    int renames = 0;
    qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path&) -> std::error_code {
      if (op != qa::FileOp::Rename) return {};
      ++renames;
      return std::make_error_code(unsupported);
    });
    auto result = qa::apply_transaction(p.tree.root(), p.targets);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_EQ(renames, 3);
    EXPECT_EQ(p.state(), State::Replacement);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    struct stat st {};
    ASSERT_EQ(::stat(p.targets[0].path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    if (xattrs) {
      char value[16] = {};
      EXPECT_EQ(::getxattr(p.targets[0].path.c_str(), "user.origin", value, sizeof value), 4);
    }
  }
}

// The edit was swapped out to the staged name, and then the swap back failed, or the process ended
// before it compared what it had swapped out. Their text lives only in that staged file now: the
// update keeps it for recovery, and recovery in either direction puts it back in place, never removes
// it.
TEST(ApplyTransaction, AnEditSwappedOutIsNeverRemoved) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed before the comparison" : "swap back failed");
    ThreeFiles p;
    const fs::path b = p.tree / "b/package.json";
    const std::string theirs = "{\"x\": \"^1.0.0\", \"mine\": true}";
    fs::path staged;
    auto hook = [&](qa::FileOp op, const fs::path& path) -> std::error_code {
      if (op == qa::FileOp::Rename && path == b) {
        if (staged.empty()) {
          staged = staged_beside(b);
          p.tree.file("b/package.json", theirs);
          return {};
        }
        return std::make_error_code(std::errc::io_error);  // the swap back
      }
      if (killed && op == qa::FileOp::Read && !staged.empty() && path == staged) ::_exit(0);
      return {};
    };
    if (killed) {
      quillrake::test::run_until_killed(hook, [&] { (void)qa::apply_transaction(p.tree.root(), p.targets); });
      staged = staged_beside(b);
    } else {
      qa::ScopedFaultHook in_process(hook);
      auto result = qa::apply_transaction(p.tree.root(), p.targets);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(
          result.error(),
          (qa::TransactionError{
              "cannot replace " + b.string() + ": " + b.string() +
                  " changed since scanning; refused to overwrite; recovery required: " + b.string() +
                  ": Input/output error (os error 5); its edited file is at " + staged.string() +
                  "; receipt and original backups: " + (p.tree / ".qrk-transaction-active.json").string(),
              true, true, false}));
    }
    ASSERT_EQ(slurp(staged), theirs);
    EXPECT_EQ(slurp(b), p.targets[2].replacement);
    std::vector<std::string> notes;
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), kRollback, nullptr, &notes), true);
    EXPECT_EQ(slurp(b), theirs);
    EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"), p.targets[1].content);
    EXPECT_EQ(slurp(p.tree / "z.toml"), p.targets[0].content);
    EXPECT_EQ(notes, std::vector<std::string>{
                         "Put back " + b.string() + " as it was edited while the update ran (from " +
                         staged.string() + "): the edit wins over the update's backup."});
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    EXPECT_EQ(quillrake::test::kept_beside(b), std::vector<fs::path>{});
  }
}

// A second save of b/package.json lands just before the update puts the first one back: the swap
// back moves it to the staged name, where it is not the update's own text. It is kept beside the file
// and the message says where; the first save stands, and the other files are rolled back. The move
// aside may report a failure although it took effect (a rename, or the link of a file system that
// cannot rename without replacing): the message names where the save went, and it is there once.
TEST(ApplyTransaction, AnotherSaveWhereTheEditIsPutBackIsKept) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> second_saves = {
      {"write and rename",
       [](const fs::path& target) {
         std::ofstream(target.string() + ".swp", std::ios::binary) << "SECOND-EDIT-77";
         fs::rename(target.string() + ".swp", target);
       }},
      {"in place",
       [](const fs::path& target) { std::ofstream(target, std::ios::binary) << "SECOND-EDIT-77"; }},
  };
  // How the move aside goes; it reports an error after moving the file itself.
  const std::vector<std::pair<const char*, std::function<void(const fs::path&, const fs::path&)>>> moves = {
      {"moved", nullptr},
      {"renamed, then failed", [](const fs::path& from, const fs::path& to) { fs::rename(from, to); }},
      {"linked, then failed",
       [](const fs::path& from, const fs::path& to) { fs::create_hard_link(from, to); }},
  };
  for (const auto& [name, second_save] : second_saves) {
    for (const auto& [how, move] : moves) {
      SCOPED_TRACE(std::string(name) + ", " + how);
      ThreeFiles p;
      const fs::path b = p.tree / "b/package.json";
      int renames_of_b = 0;
      std::string first;
      std::expected<void, qa::TransactionError> result;
      {
        qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
          if (op != qa::FileOp::Rename) return {};
          if (move && path.filename().string().starts_with("package.json.qrk-kept-")) {
            move(staged_beside(b), path);
            return std::make_error_code(std::errc::io_error);
          }
          if (path != b) return {};
          if (++renames_of_b == 1) {
            std::ofstream(b, std::ios::binary | std::ios::app) << " ";
            first = slurp(b);
          } else {
            second_save(b);
          }
          return {};
        });
        result = qa::apply_transaction(p.tree.root(), p.targets);
      }
      EXPECT_EQ(renames_of_b, 2);
      auto kept = quillrake::test::kept_beside(b);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(slurp(kept[0]), "SECOND-EDIT-77");
      EXPECT_EQ(slurp(b), first);
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(),
                (qa::TransactionError{"cannot replace " + b.string() + ": " + b.string() +
                                          " changed since scanning; refused to overwrite; another save of " +
                                          b.string() + " is kept at " + kept[0].string() +
                                          "; all committed files rolled back",
                                      false, true, false}));
      EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"), p.targets[1].content);
      EXPECT_EQ(slurp(p.tree / "z.toml"), p.targets[0].content);
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    }
  }
}

// An edit of b/package.json caught at its swap starts the rollback, and a save of a/Cargo.toml lands
// just before its backup goes back: the backup goes back as the staged file went in, by a swap, and
// what that displaced is compared. The save is put back and stands (a second save landing where it is
// put back is kept beside it); the message names the file, and recovery then ends the update, leaving
// both edited files alone. Ended there, or failed, at any step from that save on, nothing is lost
// either: recovery ends the update the same way.
TEST(ApplyTransaction, ASaveWhereTheRollbackPutsABackupBackIsKept) {
  struct Saves {
    fs::path a, b;
    bool second_save;
    int renames_of_a = 0;
    int renames_of_b = 0;
    int seen = 0;
    int save_at = 0;
    void operator()(qa::FileOp op, const fs::path& path) {
      ++seen;
      if (op != qa::FileOp::Rename) return;
      if (path == b && ++renames_of_b == 1) std::ofstream(b, std::ios::binary | std::ios::app) << " ";
      if (path != a) return;
      ++renames_of_a;  // 1: its commit, 2: its backup going back, 3: the save put back
      if (renames_of_a == 2) {
        save_at = seen;
        std::ofstream(a, std::ios::binary | std::ios::app) << "EDIT-99";
      } else if (renames_of_a == 3 && second_save) {
        std::ofstream(a.string() + ".swp", std::ios::binary) << "SECOND-99";
        fs::rename(a.string() + ".swp", a);
      }
    }
  };
  for (bool second_save : {false, true}) {
    SCOPED_TRACE(second_save ? "with a second save" : "one save");
    ThreeFiles p;
    const fs::path a = p.tree / "a/Cargo.toml";
    const fs::path b = p.tree / "b/package.json";
    Saves saves{a, b, second_save};
    auto result = update_watched(p, saves);
    ASSERT_FALSE(result.has_value());
    const std::string saved = p.targets[1].replacement + "EDIT-99";
    EXPECT_EQ(slurp(a), saved);
    auto kept = quillrake::test::kept_beside(a);
    ASSERT_EQ(kept.size(), second_save ? 1u : 0u);
    std::string also_kept;
    if (second_save) {
      EXPECT_EQ(slurp(kept[0]), "SECOND-99");
      also_kept = "; another save of " + a.string() + " is kept at " + kept[0].string();
    }
    const fs::path receipt = p.tree / ".qrk-transaction-active.json";
    EXPECT_EQ(result.error(),
              (qa::TransactionError{
                  "cannot replace " + b.string() + ": " + b.string() +
                      " changed since scanning; refused to overwrite; recovery required: " + a.string() +
                      ": " + a.string() + " changed since scanning; refused to overwrite" + also_kept +
                      "; receipt and original backups: " + receipt.string(),
                  true, true, false}));
    recover_each_way(p, [&](quillrake::core::RecoverMode mode, const std::vector<std::string>& notes) {
      EXPECT_EQ(slurp(a), saved);
      EXPECT_EQ(quillrake::test::kept_beside(a), kept);
      EXPECT_EQ(slurp(b), p.targets[2].content + " ");
      EXPECT_EQ(slurp(p.tree / "z.toml"), mode == kFinish ? p.targets[0].replacement : p.targets[0].content);
      const std::string wins = mode == kFinish ? "new text." : "backup.";
      std::vector<std::string> said{
          "Left " + a.string() + " as it was edited while the update ran: the edit wins over the update's " +
              wins,
          "Left " + b.string() + " as it was edited while the update ran: the edit wins over the update's " +
              wins};
      // The save the update kept is named again beside its file.
      for (const auto& k : kept)
        said.push_back("Another save of " + a.string() + " is kept at " + k.string() + ".");
      EXPECT_EQ(notes, said);
    });
  }

  // Ended, or failed, at each step from the save of a/Cargo.toml on.
  int total = 0, save_at = 0;
  {
    ThreeFiles p;
    Saves saves{p.tree / "a/Cargo.toml", p.tree / "b/package.json", true};
    ASSERT_FALSE(update_watched(p, saves).has_value());
    total = saves.seen;
    save_at = saves.save_at;
  }
  ASSERT_GT(save_at, 0);
  for (int k = save_at; k <= total; ++k) {
    for (bool killed : {true, false}) {
      for (auto mode : {kRollback, kFinish}) {
        SCOPED_TRACE((killed ? "killed at " : "failed at ") + std::to_string(k) +
                     (mode == kFinish ? ", finish" : ", rollback"));
        ThreeFiles p;
        const fs::path a = p.tree / "a/Cargo.toml";
        Saves saves{a, p.tree / "b/package.json", true};
        auto hook = [&](qa::FileOp op, const fs::path& path) -> std::error_code {
          saves(op, path);
          if (saves.seen != k) return {};
          if (killed) ::_exit(0);
          return std::make_error_code(std::errc::io_error);
        };
        ASSERT_EQ(update_under(p, hook, killed).has_value(), killed);
        // The saves made: the child's count is not ours, so the second one is seen on disk.
        std::vector<std::string> saves_made{p.targets[1].replacement + "EDIT-99"};
        for (const auto& [path, bytes] : files_below(p.tree / "a")) {
          if (bytes == "SECOND-99") {
            saves_made.push_back(bytes);
            break;
          }
        }
        ASSERT_TRUE(fs::exists(p.tree / ".qrk-transaction-active.json"));
        auto recovered = qa::recover_transaction(p.tree.root(), mode);
        ASSERT_TRUE(recovered.has_value()) << recovered.error();
        // Every save made is in a/Cargo.toml or kept beside it, once.
        std::vector<std::string> found{slurp(a)};
        for (const auto& kept : quillrake::test::kept_beside(a)) found.push_back(slurp(kept));
        std::sort(found.begin(), found.end());
        std::sort(saves_made.begin(), saves_made.end());
        EXPECT_EQ(found, saves_made);
        EXPECT_EQ(slurp(p.tree / "z.toml"),
                  mode == kFinish ? p.targets[0].replacement : p.targets[0].content);
        EXPECT_FALSE(fs::exists(p.tree / ".qrk-transaction-active.json"));
        EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      }
    }
  }
}

// Someone saves b/package.json as its staged file is swapped in, and the swap fails (or the process
// ends there). The staged file, still whole at its name, shows that b/package.json was never
// replaced: the update rolls back the rest and ends, and b/package.json keeps the save. Ended there,
// either recovery ends the update the same way and names the file.
TEST(ApplyTransaction, AnEditAtTheSwapThenAFailureEndsTheUpdate) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed at the swap" : "the swap failed");
    ThreeFiles p;
    const fs::path b = p.tree / "b/package.json";
    const std::string saved = p.targets[2].content + "EDIT-99";
    auto hook = [&](qa::FileOp op, const fs::path& path) -> std::error_code {
      if (op != qa::FileOp::Rename || path != b || slurp(b) == saved) return {};
      std::ofstream(b, std::ios::binary | std::ios::app) << "EDIT-99";
      if (killed) ::_exit(0);
      return std::make_error_code(std::errc::io_error);
    };
    auto result = update_under(p, hook, killed);
    if (!killed) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), (qa::TransactionError{
                                    "cannot replace " + b.string() +
                                        ": Input/output error (os error 5); all committed files rolled back",
                                    false, true, false}));
      EXPECT_EQ(slurp(b), saved);
      EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"), p.targets[1].content);
      EXPECT_EQ(slurp(p.tree / "z.toml"), p.targets[0].content);
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      continue;
    }
    recover_each_way(p, [&](quillrake::core::RecoverMode mode, const std::vector<std::string>& notes) {
      EXPECT_EQ(slurp(b), saved);
      EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"),
                mode == kFinish ? p.targets[1].replacement : p.targets[1].content);
      EXPECT_EQ(slurp(p.tree / "z.toml"), mode == kFinish ? p.targets[0].replacement : p.targets[0].content);
      EXPECT_EQ(notes,
                std::vector<std::string>{"Left " + b.string() +
                                         " as it was edited after the update began: the edit wins over "
                                         "the update's " +
                                         (mode == kFinish ? "new text." : "backup.")});
    });
  }
}

// After an edit is caught, the process ends, or one operation fails, at each step from the swap to
// the end of the rollback; with and without another save landing when the edit is put back. Nothing
// is left that recovery cannot end: rollback restores the other files; finish completes them, unless
// the update had already put their backups back, when it says which file it lacks and changes
// nothing (rollback then ends it). Every save made stands in b/package.json or is kept beside it, and
// the messages name where.
TEST(ApplyTransaction, ACaughtEditNeverLeavesAStateNoRecoveryEnds) {
  for (bool second_save : {false, true}) {
    // Puts the saves in at the swap and at the swap back; `seen` counts every operation.
    struct Saves {
      fs::path b;
      bool second_save;
      int renames_of_b = 0;
      int seen = 0;
      int swap_at = 0;
      void operator()(qa::FileOp op, const fs::path& path) {
        ++seen;
        if (op != qa::FileOp::Rename || path != b) return;
        if (++renames_of_b == 1) {
          swap_at = seen;
          std::ofstream(b, std::ios::binary | std::ios::app) << " ";
        } else if (renames_of_b == 2 && second_save) {
          std::ofstream(b.string() + ".swp", std::ios::binary) << "SECOND-EDIT-77";
          fs::rename(b.string() + ".swp", b);
        }
      }
    };
    int total = 0, swap_at = 0;
    {
      ThreeFiles p;
      Saves saves{p.tree / "b/package.json", second_save};
      ASSERT_FALSE(update_watched(p, saves).has_value());
      total = saves.seen;
      swap_at = saves.swap_at;
    }
    ASSERT_GT(swap_at, 0);
    for (int k = swap_at + 1; k <= total; ++k) {
      for (bool killed : {true, false}) {
        for (auto mode : {kFinish, kRollback}) {
          SCOPED_TRACE(std::string(second_save ? "second save, " : "") +
                       (killed ? "killed at " : "failed at ") + std::to_string(k) +
                       (mode == kFinish ? ", finish" : ", rollback"));
          ThreeFiles p;
          const fs::path b = p.tree / "b/package.json";
          const std::string first = p.targets[2].content + " ";
          Saves saves{b, second_save};
          auto hook = [&](qa::FileOp op, const fs::path& path) -> std::error_code {
            saves(op, path);
            if (saves.seen != k) return {};
            if (killed) ::_exit(0);
            return std::make_error_code(std::errc::io_error);
          };
          auto result = update_under(p, hook, killed);
          ASSERT_EQ(result.has_value(), killed);
          // The saves made: the child's count is not ours, so the second one is seen on disk.
          std::vector<std::string> saves_made{first};
          bool second_seen = slurp(b) == "SECOND-EDIT-77";
          for (const auto& kept : quillrake::test::kept_beside(b))
            second_seen |= slurp(kept) == "SECOND-EDIT-77";
          for (const auto& entry : fs::directory_iterator(b.parent_path())) {
            if (entry.path().filename().string().starts_with(".qrk-stage-"))
              second_seen |= slurp(entry.path()) == "SECOND-EDIT-77";
          }
          if (second_seen) saves_made.push_back("SECOND-EDIT-77");
          if (!killed) {
            // Whatever the message says is kept somewhere holds what it says.
            const std::string& message = result.error().message;
            for (const std::string mark : {"its edited file is at ", "is kept at "}) {
              auto at = message.find(mark);
              if (at == std::string::npos) continue;
              auto from = at + mark.size();
              fs::path named = message.substr(from, message.find(';', from) - from);
              std::string held = slurp(named);
              EXPECT_TRUE(held == first || held == "SECOND-EDIT-77") << message;
            }
          }
          const bool pending = fs::exists(p.tree / ".qrk-transaction-active.json");
          if (!killed && result.error().recovery_required) {
            EXPECT_TRUE(pending) << result.error().message;
          }
          State others = State::Original;
          if (pending) {
            std::vector<std::string> notes;
            auto recovered = qa::recover_transaction(p.tree.root(), mode, nullptr, &notes);
            others = mode == kFinish ? State::Replacement : State::Original;
            if (!recovered && mode == kFinish) {
              EXPECT_TRUE(recovered.error().starts_with("missing recovery artifact")) << recovered.error();
              EXPECT_TRUE(recovered.error().ends_with("; run quillrake --recover rollback to end the update"))
                  << recovered.error();
              EXPECT_TRUE(fs::exists(p.tree / ".qrk-transaction-active.json"));
              recovered = qa::recover_transaction(p.tree.root(), kRollback, nullptr, &notes);
              others = State::Original;
            }
            ASSERT_TRUE(recovered.has_value()) << recovered.error();
            EXPECT_TRUE(*recovered);
            ASSERT_FALSE(notes.empty());
            EXPECT_NE(notes.front().find(b.string() + " as it was edited while the update ran"),
                      std::string::npos)
                << notes.front();
            // Every save kept beside the file is named, whichever run moved it aside.
            for (const auto& kept : quillrake::test::kept_beside(b)) {
              const std::string note = "Another save of " + b.string() + " is kept at " + kept.string() + ".";
              EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
            }
          } else {
            std::vector<fs::path> directories{p.tree.root(), p.tree / "a", p.tree / "b"};
            (void)qa::remove_leftover_work_files(p.tree.root(), directories);
          }
          EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"),
                    others == State::Original ? p.targets[1].content : p.targets[1].replacement);
          EXPECT_EQ(slurp(p.tree / "z.toml"),
                    others == State::Original ? p.targets[0].content : p.targets[0].replacement);
          std::vector<std::string> found{slurp(b)};
          for (const auto& kept : quillrake::test::kept_beside(b)) found.push_back(slurp(kept));
          std::sort(found.begin(), found.end());
          std::sort(saves_made.begin(), saves_made.end());
          EXPECT_EQ(found, saves_made);
          EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
        }
      }
    }
  }
}

// The rename that publishes the receipt (or a marker) under its name takes effect and reports an
// error all the same, as NFS and FUSE can. Nothing is committed yet: the document is taken away again
// and the update fails cleanly. A receipt that cannot be taken away (after that, or after any other
// failure before the first commit) keeps every file it names, for recovery.
TEST(ApplyTransaction, AReceiptLeftBehindKeepsTheFilesItNames) {
  struct Case {
    const char* name;
    std::string failing;  // prefix of the final name whose publication fails
    bool took_effect;
    bool receipt_stays;  // its removal fails
  };
  const Case cases[] = {
      {"receipt published", ".qrk-transaction-", true, false},
      {"receipt published that cannot be removed", ".qrk-transaction-", true, true},
      {"marker published", ".qrk-pending-", true, false},
      {"marker not published, receipt that cannot be removed", ".qrk-pending-", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeFiles p;
    const fs::path receipt = p.tree / ".qrk-transaction-active.json";
    fs::path failed_at;
    std::expected<void, qa::TransactionError> result;
    {
      qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
        if (op == qa::FileOp::Create && failed_at.empty() &&
            path.filename().native().starts_with(c.failing)) {
          const std::string temp_prefix = c.failing == ".qrk-pending-" ? ".qrk-marker-" : ".qrk-receipt-";
          for (const auto& entry : fs::directory_iterator(path.parent_path())) {
            if (c.took_effect && entry.path().filename().native().starts_with(temp_prefix))
              fs::rename(entry.path(), path);
          }
          failed_at = path;
          return std::make_error_code(std::errc::io_error);
        }
        if (op == qa::FileOp::Remove && c.receipt_stays && path == receipt)
          return std::make_error_code(std::errc::permission_denied);
        return {};
      });
      result = qa::apply_transaction(p.tree.root(), p.targets);
    }
    ASSERT_FALSE(result.has_value());
    ASSERT_FALSE(failed_at.empty());
    const std::string error = "Input/output error (os error 5) at path \"" + failed_at.string() + "\"";
    EXPECT_EQ(p.state(), State::Original);
    if (!c.receipt_stays) {
      EXPECT_EQ(result.error(), (qa::TransactionError{error, false, false, false}));
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      ASSERT_TRUE(qa::apply_transaction(p.tree.root(), p.targets).has_value());
      EXPECT_EQ(p.state(), State::Replacement);
      continue;
    }
    EXPECT_EQ(
        result.error(),
        (qa::TransactionError{error + "; recovery required: Permission denied (os error 13) at path \"" +
                                  receipt.string() + "\"; receipt and original backups: " + receipt.string(),
                              true, false, false}));
    auto doc = nlohmann::json::parse(slurp(receipt));
    for (const auto& entry : doc["files"]) {
      EXPECT_TRUE(fs::exists(entry["staged"].get<std::string>()));
      EXPECT_TRUE(fs::exists(entry["backup"].get<std::string>()));
    }
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), kFinish), true);
    EXPECT_EQ(p.state(), State::Replacement);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  }
}

// What an update must refuse is said before anything is locked or written, for every file at once.
// Tests run as root, who may give a file any owner: who the process is comes in as a value.
TEST(UpdateRefusal, LinksHardLinksAndOwnersThisProcessCannotKeep) {
  TempTree t;
  const auto plain = t.file("plain.json", "{}");
  const auto real = t.file("conf/nvmrc", "20\n");
  const auto link = t.symlink("conf/nvmrc", ".nvmrc");
  const auto linked = t.file("linked.toml", "x");
  fs::create_hard_link(linked, t / "other.toml");
  const auto dir = t.dir("a-directory");
  ASSERT_EQ(::chown(plain.c_str(), 1000, 1000), 0);

  const qa::ProcessIdentity root{0, {0}, true};
  const qa::ProcessIdentity owner{1000, {1000, 27}, false};
  const qa::ProcessIdentity other_group{1000, {27}, false};
  const qa::ProcessIdentity stranger{1001, {1000}, false};
  using Refusal = std::optional<std::string>;
  const Refusal link_text = "not a regular, non-symlink file";
  const Refusal hard_text = "hard-linked update target is unsupported";
  const Refusal owner_text = "cannot preserve Unix owner/group (uid 1000, gid 1000)";
  struct Case {
    fs::path path;
    const qa::ProcessIdentity& who;
    Refusal refusal;
  };
  const Case cases[] = {
      {plain, root, std::nullopt},   {plain, owner, std::nullopt}, {plain, other_group, owner_text},
      {plain, stranger, owner_text}, {link, root, link_text},      {dir, root, link_text},
      {linked, root, hard_text},     {real, root, std::nullopt},   {t / "missing", stranger, std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(qa::update_refusal(c.path, c.who), c.refusal) << c.path << " uid " << c.who.uid;

  // In a set-group-ID directory a new file takes the directory's group: keeping that one needs no
  // membership.
  const auto shared = t.dir("shared");
  const auto in_shared = t.file("shared/x.json", "{}");
  ASSERT_EQ(::chown(shared.c_str(), 0, 1000), 0);
  ASSERT_EQ(::chmod(shared.c_str(), 02775), 0);
  ASSERT_EQ(::chown(in_shared.c_str(), 1000, 1000), 0);
  EXPECT_EQ(qa::update_refusal(in_shared, other_group), std::nullopt);
  ASSERT_EQ(::chown(in_shared.c_str(), 1000, 1001), 0);
  EXPECT_EQ(qa::update_refusal(in_shared, other_group),
            Refusal("cannot preserve Unix owner/group (uid 1000, gid 1001)"));

  // This process as it is: the tests' root may give any file any owner.
  const auto self = qa::current_process_identity();
  EXPECT_EQ(self.uid, ::geteuid());
  EXPECT_EQ(qa::update_refusal(plain, self), self.can_chown ? Refusal() : owner_text);
}
