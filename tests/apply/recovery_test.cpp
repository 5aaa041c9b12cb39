#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "apply/fault.hpp"
#include "apply/receipts.hpp"
#include "apply/recovery.hpp"
#include "apply/transaction.hpp"
#include "apply/transaction_support.hpp"

namespace qa = quillrake::apply;
namespace fs = std::filesystem;
using quillrake::test::crash_before_rename;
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

fs::path receipt_of(const ThreeFiles& p) {
  return p.tree / ".qrk-transaction-active.json";
}

nlohmann::ordered_json read_receipt(const ThreeFiles& p) {
  return nlohmann::ordered_json::parse(slurp(receipt_of(p)));
}

void write_receipt(const ThreeFiles& p, const nlohmann::ordered_json& doc) {
  p.tree.file(".qrk-transaction-active.json", doc.dump(2));
}

// Recovery cut short at its k-th file operation: the process ends there (`crash`), or that operation fails.
void recover_cut_short(const fs::path& root, quillrake::core::RecoverMode mode, int k, bool crash) {
  pid_t child = crash ? ::fork() : 0;
  if (child == 0) {
    int seen = 0;
    qa::ScopedFaultHook hook([&](qa::FileOp, const fs::path&) -> std::error_code {
      if (++seen != k) return {};
      if (crash) ::_exit(0);
      return std::make_error_code(std::errc::io_error);
    });
    (void)qa::recover_transaction(root, mode);
    if (crash) ::_exit(1);
    return;
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
}

}  // namespace

TEST(RecoverTransaction, NoReceiptIsNothingToDo) {
  TempTree t;
  t.file("Cargo.toml", "x");
  EXPECT_EQ(qa::recover_transaction(t.root(), kFinish), false);
  EXPECT_EQ(qa::recover_transaction(t.root(), kRollback), false);
}

TEST(RecoverTransaction, FinishesOrRollsBackAnUpdateCutShortMidCommit) {
  for (bool finish : {true, false}) {
    ThreeFiles p;
    crash_before_rename(p, 2);
    ASSERT_EQ(p.state(), State::Mixed);
    auto scanned = qa::scan_pending_markers(std::vector<fs::path>{p.targets[0].path, p.targets[1].path});
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(*scanned, std::vector<fs::path>{receipt_of(p)});
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), finish ? kFinish : kRollback), true);
    EXPECT_EQ(p.state(), finish ? State::Replacement : State::Original);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    EXPECT_EQ(qa::recover_transaction(p.tree.root(), finish ? kFinish : kRollback), false);
  }
}

TEST(RecoverTransaction, RefusesAndChangesNothing) {
  struct Case {
    const char* name;
    std::function<void(ThreeFiles&)> arrange;
    bool finish;
    std::string message;  // "{a}" stands for the path of a/Cargo.toml, "{root}" for the project's
  };
  auto edit_entry = [](const char* key, std::function<std::string(const std::string&)> change) {
    return [=](ThreeFiles& p) {
      auto doc = read_receipt(p);
      doc["files"][0][key] = change(doc["files"][0][key].get<std::string>());
      write_receipt(p, doc);
    };
  };
  const Case cases[] = {
      {"second receipt", [](ThreeFiles& p) { p.tree.file(".qrk-transaction-old.json", "{}"); }, true,
       "multiple recovery receipts; reconcile them individually: {receipt}, "
       "{root}/.qrk-transaction-old.json"},
      {"schema 2",
       [](ThreeFiles& p) {
         auto doc = read_receipt(p);
         doc["schemaVersion"] = 2;
         write_receipt(p, doc);
       },
       true,
       "unsupported recovery receipt schema or file count at path \"{receipt}\"; inspect it, and remove it "
       "when no update is running"},
      {"no files",
       [](ThreeFiles& p) {
         p.tree.file(".qrk-transaction-active.json", R"({"schemaVersion":1,"files":[]})");
       },
       true,
       "unsupported recovery receipt schema or file count at path \"{receipt}\"; inspect it, and remove it "
       "when no update is running"},
      {"4097 files",
       [](ThreeFiles& p) {
         auto doc = read_receipt(p);
         while (doc["files"].size() < 4097) doc["files"].push_back(doc["files"][0]);
         write_receipt(p, doc);
       },
       true,
       "unsupported recovery receipt schema or file count at path \"{receipt}\"; inspect it, and remove it "
       "when no update is running"},
      {"unknown key",
       [](ThreeFiles& p) {
         auto doc = read_receipt(p);
         doc["files"][0]["extra"] = "x";
         write_receipt(p, doc);
       },
       true, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"repeated key",
       [](ThreeFiles& p) {
         p.tree.file(".qrk-transaction-active.json", R"({"schemaVersion":1,"schemaVersion":1,"files":[]})");
       },
       true, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"oversized",
       [](ThreeFiles& p) { p.tree.file(".qrk-transaction-active.json", std::string(4194305, ' ')); }, true,
       "receipt exceeds size limit at path \"{receipt}\"; inspect it, and remove it when no update is "
       "running"},
      // The receipt as written, with bytes after its document: not the receipt that was written.
      {"NUL and more after the document",
       [](ThreeFiles& p) {
         const auto receipt = p.tree / ".qrk-transaction-active.json";
         p.tree.file(receipt.filename().string(), slurp(receipt) + std::string("\0garbage", 8));
       },
       true, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"relative target", edit_entry("path", [](const std::string&) { return std::string("a/Cargo.toml"); }),
       true, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      // Every system call stops at the NUL: unchecked, rollback would move the "backup" over README.md.
      {"NUL inside the paths",
       [](ThreeFiles& p) {
         p.tree.file("README.md", "keep me");
         auto doc = read_receipt(p);
         std::string fake = (p.tree / "README.md").string() + std::string(1, '\0') + "/x";
         doc["files"][0]["path"] = fake + "/y";
         doc["files"][0]["staged"] = fake + "/.qrk-stage-AAAAAA.tmp";
         doc["files"][0]["backup"] = fake + "/.qrk-backup-AAAAAA.tmp";
         write_receipt(p, doc);
       },
       false, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"dot-dot step",
       edit_entry("backup",
                  [](const std::string& s) {
                    fs::path p = s;
                    return (p.parent_path() / ".." / p.parent_path().filename() / p.filename()).string();
                  }),
       false, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"empty component",
       edit_entry("staged",
                  [](const std::string& s) {
                    fs::path p = s;
                    return p.parent_path().string() + "//" + p.filename().string();
                  }),
       true, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"artifact elsewhere",
       edit_entry("staged",
                  [](const std::string& s) {
                    fs::path p = s;
                    return (p.parent_path().parent_path() / p.filename()).string();
                  }),
       true, "invalid recovery artifact path at path \"{staged0 one up}\""},
      {"artifact without .tmp", edit_entry("backup", [](const std::string& s) { return s + ".bak"; }), false,
       "invalid recovery artifact path at path \"{backup0}.bak\""},
      {"upper-case hash",
       edit_entry("replacement_sha256",
                  [](const std::string& s) {
                    std::string u = s;
                    for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    return u;
                  }),
       true, "invalid recovery receipt {receipt}; inspect it, and remove it when no update is running"},
      {"corrupt staged file",
       [](ThreeFiles& p) {
         auto doc = read_receipt(p);
         p.tree.file(fs::relative(doc["files"][1]["staged"].get<std::string>(), p.tree.root()).string(),
                     "junk");
       },
       true, "corrupt recovery artifact {staged1}"},
      {"missing backup",
       [](ThreeFiles& p) { fs::remove(read_receipt(p)["files"][0]["backup"].get<std::string>()); }, false,
       "missing recovery artifact {backup0}: {a} already holds its new text and cannot be rolled back; run "
       "quillrake --recover finish to end the update"},
      {"marker of another receipt",
       [](ThreeFiles& p) {
         auto marker = *qa::target_marker_path(p.tree / "z.toml");
         fs::remove(marker);
         p.tree.file(fs::relative(marker, p.tree.root()).string(),
                     "{\"receipt\":\"" + (p.tree / "x/.qrk-transaction-active.json").string() + "\"}");
       },
       true,
       "target belongs to a different recovery receipt at path \"{root}/z.toml\"; its marker names "
       "{root}/x/.qrk-transaction-active.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ThreeFiles p;
    crash_before_rename(p, 2);
    auto doc = read_receipt(p);
    c.arrange(p);
    std::string expected = c.message;
    const fs::path staged0 = doc["files"][0]["staged"].get<std::string>();
    std::pair<std::string, std::string> names[] = {
        {"{a}", (p.tree / "a/Cargo.toml").string()},
        {"{staged1}", doc["files"][1]["staged"].get<std::string>()},
        {"{backup0}", doc["files"][0]["backup"].get<std::string>()},
        {"{staged0 one up}", (staged0.parent_path().parent_path() / staged0.filename()).string()},
        {"{receipt}", receipt_of(p).string()},
        {"{root}", p.tree.root().string()}};
    for (const auto& [key, value] : names) {
      for (auto at = expected.find(key); at != std::string::npos; at = expected.find(key))
        expected.replace(at, key.size(), value);
    }
    const auto before = files_below(p.tree.root());
    auto result = qa::recover_transaction(p.tree.root(), c.finish ? kFinish : kRollback);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), expected);
    EXPECT_EQ(files_below(p.tree.root()), before);
  }
}

// The junk is no text of the update's: it is moved aside, not removed.
TEST(RecoverTransaction, CorruptStagedFileDoesNotHinderRollback) {
  ThreeFiles p;
  crash_before_rename(p, 2);
  auto doc = read_receipt(p);
  p.tree.file(fs::relative(doc["files"][2]["staged"].get<std::string>(), p.tree.root()).string(), "junk");
  ASSERT_EQ(qa::recover_transaction(p.tree.root(), kRollback), true);
  EXPECT_EQ(p.state(), State::Original);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  auto kept = quillrake::test::kept_beside(p.tree / "z.toml");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(slurp(kept[0]), "junk");
}

// Someone edits a file after the update stopped: whichever file it is, and in either direction,
// recovery leaves it as edited and names it, brings the others to the wanted state and ends the update.
TEST(RecoverTransaction, AnEditAfterTheUpdateStoppedIsLeftAndNamed) {
  // The update stopped before its second rename: a/Cargo.toml holds its new text, the others their old.
  for (int edited : {1, 0}) {
    for (auto mode : {kRollback, kFinish}) {
      ThreeFiles p;
      crash_before_rename(p, 2);
      const fs::path target = p.targets[edited].path;
      SCOPED_TRACE(target.string() + (mode == kFinish ? ", finish" : ", rollback"));
      const std::string saved = slurp(target) + "EDIT";
      p.tree.file(fs::relative(target, p.tree.root()).string(), saved);
      std::vector<std::string> notes;
      ASSERT_EQ(qa::recover_transaction(p.tree.root(), mode, nullptr, &notes), true);
      EXPECT_EQ(notes,
                std::vector<std::string>{"Left " + target.string() +
                                         " as it was edited after the update began: the edit wins over "
                                         "the update's " +
                                         (mode == kFinish ? "new text." : "backup.")});
      for (const auto& t : p.targets) {
        if (t.path == target) {
          EXPECT_EQ(slurp(t.path), saved);
        } else {
          EXPECT_EQ(slurp(t.path), mode == kFinish ? t.replacement : t.content);
        }
      }
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      EXPECT_EQ(qa::recover_transaction(p.tree.root(), mode), false);
    }
  }
}

// A save lands on a file just as recovery swaps its artifact in: recovery writes as the update
// commits, so the save is swapped back in place and wins, and a second save landing there then is kept
// beside it. Recovery cut short, or failing, at any step from that save on leaves nothing a second
// recovery cannot end, and every save stays.
TEST(RecoverTransaction, ASaveAsRecoveryWritesAFileWins) {
  // Rollback after the update stopped before its third rename writes a/Cargo.toml and b/package.json
  // back; finish after it stopped before its second one writes b/package.json and z.toml.
  struct Saves {
    fs::path b;
    bool second_save;
    int renames_of_b = 0;
    int seen = 0;
    int save_at = 0;
    void operator()(qa::FileOp op, const fs::path& path) {
      ++seen;
      if (op != qa::FileOp::Rename || path != b) return;
      if (++renames_of_b == 1) {
        save_at = seen;
        std::ofstream(b, std::ios::binary | std::ios::app) << "EDIT-99";
      } else if (renames_of_b == 2 && second_save) {
        std::ofstream(b.string() + ".swp", std::ios::binary) << "SECOND-99";
        fs::rename(b.string() + ".swp", b);
      }
    }
  };
  for (auto mode : {kRollback, kFinish}) {
    ThreeFiles p;
    crash_before_rename(p, mode == kFinish ? 2 : 3);
    const fs::path b = p.tree / "b/package.json";
    const std::string saved = slurp(b) + "EDIT-99";
    const Files left = files_below(p.tree.root());
    auto others_wanted = [&] {
      for (const auto& t : p.targets) {
        if (t.path == b) continue;
        EXPECT_EQ(slurp(t.path), mode == kFinish ? t.replacement : t.content) << t.path;
      }
    };
    int total = 0, save_at = 0;
    for (bool second_save : {false, true}) {
      SCOPED_TRACE(std::string(mode == kFinish ? "finish" : "rollback") +
                   (second_save ? ", second save" : ""));
      lay_down(p.tree.root(), left);
      Saves saves{b, second_save};
      std::vector<std::string> notes;
      {
        qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
          saves(op, path);
          return {};
        });
        ASSERT_EQ(qa::recover_transaction(p.tree.root(), mode, nullptr, &notes), true);
      }
      total = saves.seen;
      save_at = saves.save_at;
      EXPECT_EQ(slurp(b), saved);
      others_wanted();
      auto kept = quillrake::test::kept_beside(b);
      ASSERT_EQ(kept.size(), second_save ? 1u : 0u);
      std::vector<std::string> said{"Left " + b.string() +
                                    " as it was edited while recovery ran: the edit wins over the update's " +
                                    (mode == kFinish ? "new text." : "backup.")};
      if (second_save) {
        EXPECT_EQ(slurp(kept[0]), "SECOND-99");
        said.push_back("Another save of " + b.string() + " is kept at " + kept[0].string() + ".");
      }
      EXPECT_EQ(notes, said);
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      for (const auto& k : kept) fs::remove(k);
    }
    ASSERT_GT(save_at, 0);
    for (int k = save_at; k <= total; ++k) {
      for (bool crash : {false, true}) {
        SCOPED_TRACE(std::string(mode == kFinish ? "finish" : "rollback") +
                     (crash ? ", crash at " : ", error at ") + std::to_string(k));
        lay_down(p.tree.root(), left);
        pid_t child = crash ? ::fork() : 0;
        if (child == 0) {
          Saves saves{b, true};
          qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
            saves(op, path);
            if (saves.seen != k) return {};
            if (crash) ::_exit(0);
            return std::make_error_code(std::errc::io_error);
          });
          (void)qa::recover_transaction(p.tree.root(), mode);
          if (crash) ::_exit(1);
        } else {
          int status = 0;
          ASSERT_EQ(::waitpid(child, &status, 0), child);
        }
        std::vector<std::string> saves_made{saved};
        for (const auto& [path, bytes] : files_below(p.tree / "b")) {
          if (bytes == "SECOND-99") {
            saves_made.push_back(bytes);
            break;
          }
        }
        std::vector<std::string> notes;
        auto again = qa::recover_transaction(p.tree.root(), mode, nullptr, &notes);
        ASSERT_TRUE(again.has_value()) << again.error();
        std::vector<std::string> found{slurp(b)};
        for (const auto& kept : quillrake::test::kept_beside(b)) {
          // While the receipt was there to go by, the recovery that ended the update named the save.
          if (*again) {
            const std::string note = "Another save of " + b.string() + " is kept at " + kept.string() + ".";
            EXPECT_NE(std::find(notes.begin(), notes.end(), note), notes.end()) << note;
          }
          found.push_back(slurp(kept));
          fs::remove(kept);
        }
        std::sort(found.begin(), found.end());
        std::sort(saves_made.begin(), saves_made.end());
        EXPECT_EQ(found, saves_made);
        others_wanted();
        EXPECT_FALSE(fs::exists(receipt_of(p)));
        EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      }
    }
  }
}

TEST(RecoverTransaction, LockedReceiptMeansTheUpdateIsStillRunning) {
  ThreeFiles p;
  crash_before_rename(p, 2);
  int fd = ::open(receipt_of(p).c_str(), O_RDONLY);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  auto result = qa::recover_transaction(p.tree.root(), kFinish);
  ::close(fd);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "transaction is still active or recovery is already running");
  EXPECT_EQ(p.state(), State::Mixed);
}

// A receipt name that holds no regular file is neither a receipt to recover nor the absence of one:
// recovery refuses, and leaves even the leftover work files where they are.
TEST(RecoverTransaction, ReceiptNameHoldingSomethingElseIsRefused) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> holders = {
      {"directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }},
  };
  for (const auto& [name, make] : holders) {
    SCOPED_TRACE(name);
    TempTree t;
    auto leftover = t.file(".qrk-stage-AAAAAA.tmp", "x");
    make(t / ".qrk-transaction-active.json");
    auto result = qa::recover_transaction(t.root(), kFinish);
    EXPECT_EQ(result,
              std::unexpected("invalid recovery receipt " + (t / ".qrk-transaction-active.json").string() +
                              "; inspect it, and remove it when no update is running"));
    EXPECT_TRUE(fs::exists(leftover));
  }
}

// Recovery run in a directory whose files an update from the directory above was writing finds no
// receipt there, but the markers beside those files: it names the receipt and where to recover from,
// and leaves everything, that update's work files included, as it is; so it does in a directory
// below that holds no file of the update. A marker it cannot read may stand for such an update too. Recovered
// from its own directory, the update marks nothing any more.
TEST(RecoverTransaction, BelowTheUpdatesDirectoryNamesItsReceipt) {
  for (auto mode : {kFinish, kRollback}) {
    ThreeFiles p;
    crash_before_rename(p, 2);
    const auto before = files_below(p.tree.root());
    for (const char* sub : {"a", "b"}) {
      SCOPED_TRACE(sub);
      EXPECT_EQ(qa::recover_transaction(p.tree / sub, mode),
                std::unexpected("no recovery receipt in " + (p.tree / sub).string() +
                                "; files here belong to the unfinished update recorded in " +
                                receipt_of(p).string() + ": run --recover from " + p.tree.root().string()));
    }
    // A directory that holds no file of the update, further down: the receipt above is named all the same.
    p.tree.dir("docs/guide");
    EXPECT_EQ(qa::recover_transaction(p.tree / "docs/guide", mode),
              std::unexpected("no recovery receipt in " + (p.tree / "docs/guide").string() +
                              "; the update started in " + p.tree.root().string() +
                              " is not finished (its receipt is " + receipt_of(p).string() +
                              "): run --recover from " + p.tree.root().string()));
    EXPECT_EQ(files_below(p.tree.root()), before);

    const auto marker = *qa::target_marker_path(p.tree / "b/package.json");
    const std::string marker_text = slurp(marker);
    p.tree.file("b/" + marker.filename().string(), "{\"receipt\":");
    EXPECT_EQ(qa::recover_transaction(p.tree / "b", mode),
              std::unexpected("invalid target recovery marker at path \"" + marker.string() +
                              "\"; inspect it, and remove it when no update is running"));
    p.tree.file("b/" + marker.filename().string(), marker_text);

    ASSERT_EQ(qa::recover_transaction(p.tree.root(), mode), true);
    EXPECT_EQ(qa::recover_transaction(p.tree / "a", mode), false);
    EXPECT_EQ(qa::recover_transaction(p.tree / "docs/guide", mode), false);
  }
}

// The update that owned the receipt ends just after it was listed: there is nothing left to recover.
TEST(RecoverTransaction, ReceiptGoneSinceListedCountsAsNone) {
  ThreeFiles p;
  crash_before_rename(p, 2);
  std::size_t leftovers = 0;
  {
    qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
      if (op == qa::FileOp::Lock && path == p.tree.root() && fs::exists(receipt_of(p)))
        fs::remove(receipt_of(p));
      return {};
    });
    EXPECT_EQ(qa::recover_transaction(p.tree.root(), kFinish, &leftovers), false);
  }
  EXPECT_EQ(p.state(), State::Mixed);
  // Its work files are nobody's now and went as leftovers, in the root and beside the other targets:
  // the backup and marker of the committed a/Cargo.toml, and the staged file, backup and marker of
  // each of the others.
  EXPECT_EQ(leftovers, 8u);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
}

TEST(RecoverTransaction, CompletedWorkIsSkippedAndMissingArtifactsAccepted) {
  // Finish where every target already holds its new bytes and the staged files are gone.
  ThreeFiles p;
  crash_before_rename(p, 2);
  auto doc = read_receipt(p);
  for (std::size_t i = 1; i < 3; ++i) {
    fs::rename(doc["files"][i]["staged"].get<std::string>(), doc["files"][i]["path"].get<std::string>());
  }
  ASSERT_EQ(p.state(), State::Replacement);
  ASSERT_EQ(qa::recover_transaction(p.tree.root(), kFinish), true);
  EXPECT_EQ(p.state(), State::Replacement);
  EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
}

// Recovery itself failing, or the process ending, at each of its operations: a second recovery
// always reaches the wanted state. The update was cut short mid-commit, or after it caught an edit of
// b/package.json: just after its swap (the edit at the staged name) or just after it put the edit
// back. The edit stays in b/package.json either way.
TEST(RecoverTransaction, InterruptedRecoveryCanBeRunAgain) {
  // The update killed just before its second rename, or at the operation after its first or second
  // rename of b/package.json, the first one meeting an edit.
  auto interrupted = [](ThreeFiles& p, int renames_of_b) {
    if (renames_of_b == 0) return crash_before_rename(p, 2);
    const fs::path b = p.tree / "b/package.json";
    int renames = 0;
    quillrake::test::run_until_killed(
        [&](qa::FileOp op, const fs::path& path) -> std::error_code {
          if (renames == renames_of_b) ::_exit(0);
          if (op == qa::FileOp::Rename && path == b && ++renames == 1)
            std::ofstream(b, std::ios::binary | std::ios::app) << " ";
          return {};
        },
        [&] { (void)qa::apply_transaction(p.tree.root(), p.targets); });
  };
  for (int renames_of_b : {0, 1, 2}) {
    for (bool finish : {true, false}) {
      ThreeFiles p;
      interrupted(p, renames_of_b);
      const Files left = files_below(p.tree.root());
      int total = 0;
      {
        qa::ScopedFaultHook count([&](qa::FileOp, const fs::path&) -> std::error_code {
          ++total;
          return {};
        });
        ASSERT_EQ(qa::recover_transaction(p.tree.root(), finish ? kFinish : kRollback), true);
      }
      for (int k = 1; k <= total; ++k) {
        for (bool crash : {false, true}) {
          SCOPED_TRACE(std::to_string(renames_of_b) + " renames of b, then " + std::to_string(k) +
                       (finish ? " finish" : " rollback") + (crash ? " crash" : " error"));
          lay_down(p.tree.root(), left);
          recover_cut_short(p.tree.root(), finish ? kFinish : kRollback, k, crash);
          if (renames_of_b == 0) {
            State state = p.state();
            EXPECT_TRUE(state == State::Mixed || state == (finish ? State::Replacement : State::Original));
          }
          auto again = qa::recover_transaction(p.tree.root(), finish ? kFinish : kRollback);
          ASSERT_TRUE(again.has_value()) << again.error();
          if (renames_of_b == 0) {
            EXPECT_EQ(p.state(), finish ? State::Replacement : State::Original);
          } else {
            EXPECT_EQ(slurp(p.tree / "b/package.json"), p.targets[2].content + " ");
            EXPECT_EQ(slurp(p.tree / "a/Cargo.toml"),
                      finish ? p.targets[1].replacement : p.targets[1].content);
            EXPECT_EQ(slurp(p.tree / "z.toml"), finish ? p.targets[0].replacement : p.targets[0].content);
            EXPECT_EQ(quillrake::test::kept_beside(p.tree / "b/package.json"), std::vector<fs::path>{});
          }
          EXPECT_FALSE(fs::exists(receipt_of(p)));
          // Also after the first one ended past removing the receipt: its markers beside the targets
          // (and any temporary file) are found without it.
          EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
        }
      }
    }
  }
}

// Two failures in one update: a rename fails and so does putting a backup back. Recovery can still
// roll everything back, or else says what is missing without touching anything.
TEST(RecoverTransaction, AfterAFailedRollback) {
  for (int first = 1; first <= 3; ++first) {
    for (int second = first + 1; second <= first + 3; ++second) {
      SCOPED_TRACE(std::to_string(first) + "," + std::to_string(second));
      ThreeFiles p;
      int renames = 0;
      std::expected<void, qa::TransactionError> result;
      {
        qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path&) -> std::error_code {
          if (op != qa::FileOp::Rename) return {};
          ++renames;
          return renames == first || renames == second ? std::make_error_code(std::errc::io_error)
                                                       : std::error_code{};
        });
        result = qa::apply_transaction(p.tree.root(), p.targets);
      }
      ASSERT_FALSE(result.has_value());
      State state = p.state();
      if (!result.error().recovery_required) {
        EXPECT_EQ(state, State::Original);
        EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
        continue;
      }
      EXPECT_TRUE(result.error().rolled_back);
      auto finished = qa::recover_transaction(p.tree.root(), kFinish);
      if (!finished) {
        EXPECT_TRUE(finished.error().starts_with("missing recovery artifact")) << finished.error();
        EXPECT_EQ(p.state(), state);
      }
      auto rolled = qa::recover_transaction(p.tree.root(), kRollback);
      ASSERT_TRUE(rolled.has_value()) << rolled.error();
      EXPECT_EQ(*rolled, !finished.has_value());
      EXPECT_EQ(p.state(), finished ? State::Replacement : State::Original);
      EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
    }
  }
}

// A -u --deep of a tree ended at each of its operations. Whenever it ended before its receipt existed
// (or after it was removed), recovery has no receipt to go by: it still clears every directory that
// such an update can write in, however deep, says how many files it removed, and leaves alone the
// directories the deep scan never enters.
TEST(RecoverTransaction, ADeepTreeIsLeftWithoutWorkFiles) {
  auto deep_tree = [](TempTree& t) {
    std::vector<qa::ApplyTarget> targets;
    for (const char* rel : {"package.json", "apps/api/package.json", "libs/core/native/Cargo.toml"})
      targets.push_back({t.file(rel, "old"), "old", "new"});
    t.file("node_modules/x/.qrk-stage-AAAAAA.tmp", "not below a manifest an update writes");
    t.file(".cache/.qrk-backup-BBBBBB.tmp", "nor here");
    return targets;
  };
  auto ours = [](const TempTree& t) {
    std::vector<std::string> found;
    for (const auto& rel : leftover_work_files(t.root()))
      if (!rel.starts_with("node_modules/") && !rel.starts_with(".cache/")) found.push_back(rel);
    return found;
  };
  int total = 0;
  {
    TempTree t(quillrake::test::fast_temp_base());
    auto targets = deep_tree(t);
    qa::ScopedFaultHook count([&](qa::FileOp, const fs::path&) -> std::error_code {
      ++total;
      return {};
    });
    ASSERT_TRUE(qa::apply_transaction(t.root(), targets).has_value());
  }
  int swept = 0;
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("killed at operation " + std::to_string(k));
    TempTree t(quillrake::test::fast_temp_base());
    auto targets = deep_tree(t);
    quillrake::test::crash_at_operation(t.root(), targets, k);
    const std::size_t before = ours(t).size();
    std::size_t removed = 0;
    auto recovered = qa::recover_transaction(t.root(), kRollback, &removed);
    ASSERT_TRUE(recovered.has_value()) << recovered.error();
    if (!*recovered) {
      EXPECT_EQ(removed, before);
      if (before > 0) ++swept;
    }
    EXPECT_EQ(ours(t), std::vector<std::string>{});
    EXPECT_TRUE(fs::exists(t / "node_modules/x/.qrk-stage-AAAAAA.tmp"));
    EXPECT_TRUE(fs::exists(t / ".cache/.qrk-backup-BBBBBB.tmp"));
  }
  EXPECT_GT(swept, 6);
}

// A target below a directory whose name is not UTF-8 is updated like any other, and an update cut
// short there is finished or rolled back from what its receipt and markers recorded.
TEST(RecoverTransaction, PathsThatAreNotUtf8AreRecordedAndRecovered) {
  for (bool finish : {true, false}) {
    ThreeFiles p;
    p.add("d\xFF\xFEz/package.json", "{\"y\": \"1.0.0\"}", "{\"y\": \"1.2.0\"}");
    crash_before_rename(p, 2);
    ASSERT_EQ(p.state(), State::Mixed);
    EXPECT_NE(slurp(receipt_of(p)).find("d%FF%FEz/package.json"), std::string::npos);
    auto scanned = qa::scan_pending_markers(std::vector<fs::path>{p.targets[3].path});
    ASSERT_TRUE(scanned.has_value()) << scanned.error();
    EXPECT_EQ(*scanned, std::vector<fs::path>{receipt_of(p)});
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), finish ? kFinish : kRollback), true);
    EXPECT_EQ(p.state(), finish ? State::Replacement : State::Original);
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  }
  ThreeFiles whole;
  whole.add("d\xFF\xFEz/package.json", "{\"y\": \"1.0.0\"}", "{\"y\": \"1.2.0\"}");
  auto applied = qa::apply_transaction(whole.tree.root(), whole.targets);
  ASSERT_TRUE(applied.has_value()) << applied.error().message;
  EXPECT_EQ(whole.state(), State::Replacement);
}

// An update cut short before none, one or two of its renames; then a person removes one of its files,
// renames its directory, replaces it with a symbolic link (to another file of the update) or gives it
// a second hard link. As with an edit, the person's change wins in either direction: the file is left
// as it is and named, the others are recovered, the work files go (those that went along with a
// renamed directory too) and the update is over.
TEST(RecoverTransaction, ATargetRemovedMovedOrRelinkedAfterACrashIsLeftAndNamed) {
  struct Change {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::string said;  // "{P}" stands for the file's path
  };
  const Change changes[] = {
      {"removed", [](const fs::path& target) { fs::remove(target); },
       "Left {P} missing as it was removed or renamed after the update began"},
      {"directory renamed",
       [](const fs::path& target) {
         fs::rename(target.parent_path(), target.parent_path().string() + "-moved");
       },
       "Left {P} missing as its directory was removed or renamed after the update began"},
      {"symbolic link",
       [](const fs::path& target) {
         fs::remove(target);
         fs::create_symlink("../z.toml", target);
       },
       "Left {P} as it was replaced by a symbolic link after the update began"},
      {"hard link", [](const fs::path& target) { fs::create_hard_link(target, target.string() + ".copy"); },
       "Left {P} as it was given another hard link after the update began"},
  };
  for (int crash_before : {1, 2, 3}) {
    for (std::size_t changed : {1u, 2u}) {  // a/Cargo.toml, the first committed; b/package.json, the last
      for (const auto& change : changes) {
        for (auto mode : {kRollback, kFinish}) {
          ThreeFiles p;
          crash_before_rename(p, crash_before);
          const fs::path target = p.targets[changed].path;
          SCOPED_TRACE(target.string() + " " + change.name + " after a crash before rename " +
                       std::to_string(crash_before) + (mode == kFinish ? ", finish" : ", rollback"));
          const std::string held = slurp(target);
          change.make(target);
          std::vector<std::string> notes;
          auto recovered = qa::recover_transaction(p.tree.root(), mode, nullptr, &notes);
          ASSERT_TRUE(recovered.has_value()) << recovered.error();
          EXPECT_TRUE(*recovered);
          std::string said = change.said;
          said.replace(said.find("{P}"), 3, target.string());
          EXPECT_EQ(notes, std::vector<std::string>{said + ": the change wins over the update's " +
                                                    (mode == kFinish ? "new text." : "backup.")});
          for (std::size_t i = 0; i < p.targets.size(); ++i) {
            if (i == changed) continue;
            EXPECT_EQ(slurp(p.targets[i].path),
                      mode == kFinish ? p.targets[i].replacement : p.targets[i].content);
          }
          if (std::string(change.name) == "symbolic link") {
            EXPECT_TRUE(fs::is_symlink(target));
          } else if (std::string(change.name) == "hard link") {
            EXPECT_EQ(fs::hard_link_count(target), 2u);
            EXPECT_EQ(slurp(target), held);
          } else {
            EXPECT_FALSE(fs::exists(fs::symlink_status(target)));
          }
          EXPECT_FALSE(fs::exists(receipt_of(p)));
          EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
          EXPECT_EQ(qa::recover_transaction(p.tree.root(), mode), false);
        }
      }
    }
  }
}

// Recovery after a target was removed, itself cut short or failing at each of its operations: a second
// recovery ends the update, and the removed file stays removed.
TEST(RecoverTransaction, ARecoveryPastARemovedTargetCanBeRunAgain) {
  for (auto mode : {kRollback, kFinish}) {
    ThreeFiles p;
    crash_before_rename(p, 2);
    fs::remove(p.targets[1].path);
    const Files left = files_below(p.tree.root());
    int total = 0;
    {
      qa::ScopedFaultHook count([&](qa::FileOp, const fs::path&) -> std::error_code {
        ++total;
        return {};
      });
      ASSERT_EQ(qa::recover_transaction(p.tree.root(), mode), true);
    }
    // A sample: every third operation, and the last.
    for (int k = 1; k <= total; k = (k < total && k + 3 > total) ? total : k + 3) {
      for (bool crash : {false, true}) {
        SCOPED_TRACE(std::string(mode == kFinish ? "finish" : "rollback") +
                     (crash ? ", crash at " : ", error at ") + std::to_string(k));
        lay_down(p.tree.root(), left);
        recover_cut_short(p.tree.root(), mode, k, crash);
        auto again = qa::recover_transaction(p.tree.root(), mode);
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_FALSE(fs::exists(p.targets[1].path));
        for (std::size_t i : {0u, 2u})
          EXPECT_EQ(slurp(p.targets[i].path),
                    mode == kFinish ? p.targets[i].replacement : p.targets[i].content);
        EXPECT_FALSE(fs::exists(receipt_of(p)));
        EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
      }
    }
  }
}

// What recovery cannot do it says how to end. A finish cut short after it removed a backup leaves a
// file that only finishing can end: rollback names finish. A save landing as recovery takes its locks
// stops it: running it again ends the update, and it says so.
TEST(RecoverTransaction, WhatRecoveryCannotEndItSaysHowToEnd) {
  // The finish killed at each removal it makes.
  int removals = 0;
  {
    ThreeFiles p;
    crash_before_rename(p, 2);
    qa::ScopedFaultHook count([&](qa::FileOp op, const fs::path&) -> std::error_code {
      removals += op == qa::FileOp::Remove;
      return {};
    });
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), kFinish), true);
  }
  int refused = 0;
  for (int n = 1; n <= removals; ++n) {
    SCOPED_TRACE("finish killed at removal " + std::to_string(n));
    ThreeFiles p;
    crash_before_rename(p, 2);
    int seen = 0;
    quillrake::test::run_until_killed(
        [&](qa::FileOp op, const fs::path&) -> std::error_code {
          if (op == qa::FileOp::Remove && ++seen == n) ::_exit(0);
          return {};
        },
        [&] { (void)qa::recover_transaction(p.tree.root(), kFinish); });
    const auto before = files_below(p.tree.root());
    auto rolled = qa::recover_transaction(p.tree.root(), kRollback);
    if (!rolled) {
      ++refused;
      EXPECT_TRUE(rolled.error().starts_with("missing recovery artifact ")) << rolled.error();
      EXPECT_TRUE(rolled.error().ends_with(
          " already holds its new text and cannot be rolled back; run quillrake --recover finish to end the "
          "update"))
          << rolled.error();
      EXPECT_EQ(files_below(p.tree.root()), before);
      ASSERT_EQ(qa::recover_transaction(p.tree.root(), kFinish), true);
    }
    EXPECT_FALSE(fs::exists(receipt_of(p)));
    EXPECT_EQ(leftover_work_files(p.tree.root()), std::vector<std::string>{});
  }
  EXPECT_GT(refused, 0);

  for (auto mode : {kRollback, kFinish}) {
    SCOPED_TRACE(mode == kFinish ? "finish" : "rollback");
    ThreeFiles p;
    crash_before_rename(p, 2);
    const fs::path b = p.tree / "b/package.json";
    const std::string saved = slurp(b) + "EDIT-99";
    std::expected<bool, std::string> result;
    {
      qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
        if (op == qa::FileOp::Lock && path.filename().string().starts_with(".qrk-lock-") && slurp(b) != saved)
          std::ofstream(b, std::ios::binary | std::ios::app) << "EDIT-99";
        return {};
      });
      result = qa::recover_transaction(p.tree.root(), mode);
    }
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), b.string() +
                                  " changed since scanning; refused to overwrite; run quillrake --recover " +
                                  (mode == kFinish ? "finish" : "rollback") +
                                  " again to end the update, leaving that file as it is now");
    std::vector<std::string> notes;
    ASSERT_EQ(qa::recover_transaction(p.tree.root(), mode, nullptr, &notes), true);
    EXPECT_EQ(slurp(b), saved);
    EXPECT_EQ(notes,
              std::vector<std::string>{"Left " + b.string() +
                                       " as it was edited after the update began: the edit wins over the "
                                       "update's " +
                                       (mode == kFinish ? "new text." : "backup.")});
  }
}
