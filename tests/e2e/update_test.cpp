// `-u` writing a Cargo project through the update transaction, and `--recover` finishing or rolling
// back an update that was interrupted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;
namespace fs = std::filesystem;

namespace {

const char* kOld = R"([package]
name = "demo"
version = "0.1.0"

[dependencies]
serde = { version = "^1.0.150", features = ["derive"] }  # keep me
cc = "1.0.79"
)";

const char* kNew = R"([package]
name = "demo"
version = "0.1.0"

[dependencies]
serde = { version = "^1.0.200", features = ["derive"] }  # keep me
cc = "1.0.98"
)";

e2e::Scenario cargo_scenario() {
  return e2e::recorded("cargo-basic");
}

std::string sha256(const std::string& bytes) {
  auto r = e2e::run_program("/usr/bin/sha256sum", {"-"}, {.stdin_data = bytes});
  EXPECT_TRUE(r.exited(0)) << r.describe();
  return r.out.substr(0, 64);
}

// File names in the directory (not recursive) that begin with ".qrk-".
std::vector<std::string> work_files(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (name.starts_with(".qrk-")) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string lock_name() {
  return ".qrk-lock-" + sha256("Cargo.toml");
}
std::string marker_name() {
  return ".qrk-pending-" + sha256("Cargo.toml") + ".json";
}

// What an update interrupted between two renames leaves on disk: receipt, marker, staged file and
// backup, with Cargo.toml holding `current`; the staged file and the backup hold `staged` and `backup`,
// or are gone. The file and its work files lie in `sub` (the root when empty), the receipt in the root;
// a receipt already there gets this file as one more entry.
void craft_interrupted_update(const e2e::TempDir& dir, const std::string& current,
                              const std::optional<std::string>& staged = kNew,
                              const std::optional<std::string>& backup = kOld, const std::string& sub = "") {
  fs::path root = fs::canonical(dir.path());
  const fs::path at = root / sub;
  dir.write((fs::path(sub) / "Cargo.toml").string(), current);
  if (staged) dir.write((fs::path(sub) / ".qrk-stage-AbC123.tmp").string(), *staged);
  if (backup) dir.write((fs::path(sub) / ".qrk-backup-XyZ789.tmp").string(), *backup);
  nlohmann::ordered_json entry;
  entry["path"] = (at / "Cargo.toml").string();
  entry["staged"] = (at / ".qrk-stage-AbC123.tmp").string();
  entry["backup"] = (at / ".qrk-backup-XyZ789.tmp").string();
  entry["original_sha256"] = sha256(kOld);
  entry["replacement_sha256"] = sha256(kNew);
  nlohmann::ordered_json receipt;
  receipt["schemaVersion"] = 1;
  receipt["files"] = nlohmann::ordered_json::array();
  if (fs::exists(root / ".qrk-transaction-active.json"))
    receipt = nlohmann::ordered_json::parse(dir.read(".qrk-transaction-active.json"));
  receipt["files"].push_back(entry);
  dir.write(".qrk-transaction-active.json", receipt.dump(2));
  nlohmann::ordered_json marker;
  marker["receipt"] = (root / ".qrk-transaction-active.json").string();
  dir.write((fs::path(sub) / marker_name()).string(), marker.dump());
}

bool ends_with(const std::string& text, const std::string& end) {
  return text.ends_with(end);
}

const std::string kReceiptAdvice = "; inspect it, and remove it when no update is running";

}  // namespace

TEST(Update, WritesOnlyTheVersionBytesAndLeavesOnlyTheLockFile) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kOld);
  e2e::FakeInternet net(cargo_scenario());
  auto r = e2e::run_quillrake({"-u", "--format", "json-report"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(dir.read("Cargo.toml"), kNew);
  auto j = nlohmann::json::parse(r.out);
  EXPECT_EQ(j["applyOutcome"], "committed");
  EXPECT_EQ(j["summary"]["updated"], 2);
  for (const auto& item : j["items"]) EXPECT_EQ(item["updated"], true) << item.dump();
  // The lock file is meant to stay; no receipt, marker, staged file or backup does.
  EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});

  // A second run finds nothing to do and does not write.
  auto again = e2e::run_quillrake({"-u"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(again.exited(0)) << again.describe();
  EXPECT_EQ(dir.read("Cargo.toml"), kNew);
}

TEST(Update, TableReportOfACommittedUpdate) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kOld);
  e2e::FakeInternet net(cargo_scenario());
  auto r = e2e::run_quillrake({"-u"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out.find("not committed"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("1.0.98"), std::string::npos) << r.out;
  EXPECT_EQ(dir.read("Cargo.toml"), kNew);
}

TEST(Update, PendingReceiptRefusesBeforeAnythingIsRead) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kOld);
  dir.write(".qrk-transaction-old.json", "{}");
  auto before = dir.snapshot();
  auto r = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});  // no network: nothing may be fetched
  EXPECT_TRUE(r.exited(1)) << r.describe();
  EXPECT_NE(r.err.find("pending-recovery"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("unfinished update receipt " + (dir.path() / ".qrk-transaction-old.json").string() +
                       "; run --recover from its directory before another update"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(dir.snapshot(), before);
}

TEST(Update, LiveMarkerBesideAManifestRefusesTheUpdate) {
  e2e::TempDir dir;
  e2e::TempDir elsewhere;  // an update started from another directory is still pending there
  dir.write("Cargo.toml", kOld);
  auto receipt = elsewhere.write(".qrk-transaction-active.json", "{}");
  nlohmann::ordered_json marker;
  marker["receipt"] = fs::canonical(receipt).string();
  dir.write(marker_name(), marker.dump());
  auto before = dir.snapshot();
  e2e::FakeInternet net(cargo_scenario());
  auto r = e2e::run_quillrake({"-u"}, {.cwd = dir.path(), .net = &net});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  EXPECT_NE(r.err.find("pending-recovery"), std::string::npos) << r.err;
  EXPECT_EQ(dir.snapshot(), before);

  // Once that receipt is gone the marker is stale: the update goes ahead and replaces it.
  fs::remove(receipt);
  auto ok = e2e::run_quillrake({"-u"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(ok.exited(0)) << ok.describe();
  EXPECT_EQ(dir.read("Cargo.toml"), kNew);
  EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});
}

TEST(Recover, NothingToRecover) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kOld);
  for (const char* mode : {"finish", "rollback"}) {
    auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out, "Recovery outcome: NoChanges\n");
  }
  auto j = e2e::run_quillrake({"--recover", "finish", "--format", "json-report"}, {.cwd = dir.path()});
  ASSERT_TRUE(j.exited(0)) << j.describe();
  EXPECT_EQ(nlohmann::json::parse(j.out)["applyOutcome"], "no-changes");
}

TEST(Recover, FinishesOrRollsBackAnInterruptedUpdate) {
  struct Case {
    const char* mode;
    std::string current;  // what Cargo.toml holds when the update was interrupted
    std::string expected;
    const char* outcome;
  };
  const Case cases[] = {
      {"finish", kOld, kNew, "Committed"},
      {"finish", kNew, kNew, "Committed"},
      {"rollback", kNew, kOld, "RolledBack"},
      {"rollback", kOld, kOld, "RolledBack"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.current == kOld ? " from old" : " from new"));
    e2e::TempDir dir;
    craft_interrupted_update(dir, c.current);
    // Until recovered, a check run names the receipt and -u refuses.
    auto check = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});
    EXPECT_TRUE(check.exited(1)) << check.describe();

    auto r = e2e::run_quillrake({"--recover", c.mode}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out, std::string("Recovery outcome: ") + c.outcome + "\n");
    EXPECT_EQ(dir.read("Cargo.toml"), c.expected);
    // Recovery takes the target lock too; every other work file is gone.
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});

    auto again = e2e::run_quillrake({"--recover", c.mode}, {.cwd = dir.path()});
    EXPECT_EQ(again.out, "Recovery outcome: NoChanges\n");
  }
}

// An update of Cargo.toml and sub/Cargo.toml stopped between its renames, and then someone edited
// Cargo.toml. Either recovery leaves the edit as it is and names the file, brings sub/Cargo.toml to the
// wanted text and ends the update: -u goes ahead afterwards.
TEST(Recover, AnEditAfterTheUpdateStoppedIsLeftAndNamed) {
  const std::string edit = std::string(kNew) + "# edited after the update stopped\n";
  for (const char* mode : {"rollback", "finish"}) {
    SCOPED_TRACE(mode);
    const bool finish = std::string(mode) == "finish";
    e2e::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    craft_interrupted_update(dir, edit, std::nullopt, kOld);
    craft_interrupted_update(dir, kOld, kNew, kOld, "sub");
    auto refused = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});
    EXPECT_TRUE(refused.exited(1)) << refused.describe();

    auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out, std::string("Recovery outcome: ") + (finish ? "Committed" : "RolledBack") + "\n");
    EXPECT_EQ(r.err, "Left " + (root / "Cargo.toml").string() +
                         " as it was edited after the update began: the edit wins over the update's " +
                         (finish ? "new text.\n" : "backup.\n"));
    EXPECT_EQ(dir.read("Cargo.toml"), edit);
    EXPECT_EQ(dir.read("sub/Cargo.toml"), finish ? kNew : kOld);
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});
    EXPECT_EQ(work_files(root / "sub"), std::vector<std::string>{lock_name()});

    e2e::FakeInternet net(cargo_scenario());
    auto update = e2e::run_quillrake({"-u", "--format", "json-report"}, {.cwd = dir.path(), .net = &net});
    ASSERT_TRUE(update.exited(0)) << update.describe();
  }
}

// An update that caught an edit of Cargo.toml and was cut short while it put the edit back and rolled
// back: the edit stands (or is still at the staged name, where the update had swapped it out), the
// backup is gone. Either recovery ends the update, keeps the edit in Cargo.toml, says so, and moves
// aside another save found at the staged name; the next -u then goes ahead.
TEST(Recover, AnEditCaughtByTheUpdateWins) {
  const std::string edit = std::string(kOld) + "# saved while the update ran\n";
  struct Case {
    const char* name;
    std::string current;
    std::optional<std::string> staged;
    std::optional<std::string> backup;
    const char* said;  // "{P}": the path of Cargo.toml, "{S}": the staged file's
    bool another_save;
  };
  const Case cases[] = {
      {"edit in place", edit, kNew, std::nullopt, "Left {P} as it was edited while the update ran", false},
      {"edit swapped out", kNew, edit, kOld, "Put back {P} as it was edited while the update ran (from {S})",
       false},
      {"edit swapped out, backup gone", kNew, edit, std::nullopt,
       "Put back {P} as it was edited while the update ran (from {S})", false},
      {"another save at the staged name", edit, "SECOND-EDIT-77", std::nullopt,
       "Left {P} as it was edited while the update ran", true},
  };
  for (const auto& c : cases) {
    for (const char* mode : {"rollback", "finish"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + mode);
      e2e::TempDir dir;
      const fs::path root = fs::canonical(dir.path());
      craft_interrupted_update(dir, c.current, c.staged, c.backup);
      auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
      ASSERT_TRUE(r.exited(0)) << r.describe();
      EXPECT_EQ(r.out, std::string("Recovery outcome: ") +
                           (std::string(mode) == "finish" ? "Committed" : "RolledBack") + "\n");
      std::string said = c.said;
      said.replace(said.find("{P}"), 3, (root / "Cargo.toml").string());
      if (auto at = said.find("{S}"); at != std::string::npos)
        said.replace(at, 3, (root / ".qrk-stage-AbC123.tmp").string());
      said += std::string(": the edit wins over the update's ") +
              (std::string(mode) == "finish" ? "new text" : "backup") + ".\n";
      std::vector<std::string> kept;
      for (const auto& entry : fs::directory_iterator(dir.path())) {
        if (entry.path().filename().string().starts_with("Cargo.toml.qrk-kept-"))
          kept.push_back(entry.path().filename().string());
      }
      if (c.another_save) {
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(dir.read(kept[0]), "SECOND-EDIT-77");
        said += "Another save of " + (root / "Cargo.toml").string() + " is kept at " +
                (root / kept[0]).string() + ".\n";
      } else {
        EXPECT_EQ(kept, std::vector<std::string>{});
      }
      EXPECT_EQ(r.err, said);
      EXPECT_EQ(dir.read("Cargo.toml"), edit);
      EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});
    }
  }
  // Nothing is pending any more: the next update writes on top of the edit.
  e2e::TempDir dir;
  craft_interrupted_update(dir, edit, kNew, std::nullopt);
  ASSERT_TRUE(e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path()}).exited(0));
  e2e::FakeInternet net(cargo_scenario());
  auto update = e2e::run_quillrake({"-u", "--format", "json-report"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(update.exited(0)) << update.describe();
  EXPECT_EQ(nlohmann::json::parse(update.out)["applyOutcome"], "committed");
  EXPECT_EQ(dir.read("Cargo.toml"), std::string(kNew) + "# saved while the update ran\n");
}

// A receipt whose paths hold a NUL: every system call would stop there and see README.md, so the
// "backup" would be moved over it. Nothing is touched.
TEST(Recover, ReceiptPathWithNulIsRefused) {
  e2e::TempDir dir;
  craft_interrupted_update(dir, kNew);
  dir.write("README.md", "# demo\n");
  std::string fake = (fs::canonical(dir.path()) / "README.md").string() + std::string(1, '\0') + "/x";
  auto receipt = nlohmann::ordered_json::parse(dir.read(".qrk-transaction-active.json"));
  receipt["files"][0]["path"] = fake + "/y";
  receipt["files"][0]["staged"] = fake + "/.qrk-stage-AAAAAA.tmp";
  receipt["files"][0]["backup"] = fake + "/.qrk-backup-AAAAAA.tmp";
  dir.write(".qrk-transaction-active.json", receipt.dump(2));
  auto before = dir.snapshot();
  auto r = e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path()});
  EXPECT_TRUE(r.exited(1)) << r.describe();
  EXPECT_TRUE(ends_with(r.err, ": invalid recovery receipt " +
                                   (dir.path() / ".qrk-transaction-active.json").string() + kReceiptAdvice +
                                   "\n"))
      << r.err;
  EXPECT_EQ(dir.read("README.md"), "# demo\n");
  EXPECT_EQ(dir.snapshot(), before);
}

// A receipt with bytes after its document is not the receipt that was written: nothing is touched,
// and the next update is still refused.
TEST(Recover, BytesAfterTheReceiptDocumentAreRefused) {
  e2e::TempDir dir;
  craft_interrupted_update(dir, kNew);
  dir.write(".qrk-transaction-active.json",
            dir.read(".qrk-transaction-active.json") + std::string("\0garbage", 8));
  auto before = dir.snapshot();
  for (const char* mode : {"finish", "rollback"}) {
    auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_TRUE(ends_with(r.err, ": invalid recovery receipt " +
                                     (dir.path() / ".qrk-transaction-active.json").string() + kReceiptAdvice +
                                     "\n"))
        << r.err;
    EXPECT_EQ(dir.snapshot(), before) << mode;
  }
}

// A receipt recovery cannot use: -u sends the person to --recover, and --recover names the receipt,
// says what is wrong with it and what to do, and touches nothing. Done as it says (the receipt
// removed), the next recovery ends without an error.
TEST(Recover, AnUnusableReceiptIsNamedWithAWayOut) {
  struct Case {
    const char* name;
    std::string receipt;
    std::string error;  // "{receipt}" stands for the receipt's path
  };
  const Case cases[] = {
      {"garbage", "garbage\n", "invalid recovery receipt {receipt}"},
      {"not a receipt's document", R"({"schemaVersion":1})", "invalid recovery receipt {receipt}"},
      {"schema 2", R"({"schemaVersion":2,"files":[]})",
       "unsupported recovery receipt schema or file count at path \"{receipt}\""},
      {"oversized", std::string(4 * 1024 * 1024 + 1, ' '),
       "receipt exceeds size limit at path \"{receipt}\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir dir;
    craft_interrupted_update(dir, kOld);
    const fs::path receipt = dir.write(".qrk-transaction-active.json", c.receipt);
    std::string error = c.error;
    error.replace(error.find("{receipt}"), 9, receipt.string());
    auto before = dir.snapshot();

    auto update = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});
    EXPECT_TRUE(update.exited(1)) << update.describe();
    EXPECT_NE(update.err.find("unfinished update receipt " + receipt.string() + "; run --recover"),
              std::string::npos)
        << update.err;
    for (const char* mode : {"finish", "rollback"}) {
      auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
      EXPECT_TRUE(r.exited(1)) << r.describe();
      EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
      EXPECT_TRUE(ends_with(r.err, ": " + error + kReceiptAdvice + "\n")) << r.err;
    }
    EXPECT_EQ(dir.snapshot(), before);

    fs::remove(receipt);
    auto after = e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path()});
    EXPECT_TRUE(after.exited(0)) << after.describe();
    EXPECT_EQ(after.out, "Recovery outcome: NoChanges\n");
    EXPECT_EQ(dir.read("Cargo.toml"), kOld);
  }
}

// Run from a directory whose files an update from the directory above was writing, -u refuses, and
// --recover says where that update's receipt is instead of that there is nothing to do; from there it
// recovers.
TEST(Recover, FromASubdirectoryOfAPendingUpdateNamesItsReceipt) {
  for (const char* mode : {"finish", "rollback"}) {
    SCOPED_TRACE(mode);
    e2e::TempDir dir;
    craft_interrupted_update(dir, kOld, kNew, kOld, "crates/demo");
    const fs::path root = fs::canonical(dir.path());
    const fs::path sub = dir.path() / "crates/demo";
    auto before = dir.snapshot();

    auto update = e2e::run_quillrake({"-u"}, {.cwd = sub});
    EXPECT_TRUE(update.exited(1)) << update.describe();
    EXPECT_NE(update.err.find("pending-recovery"), std::string::npos) << update.err;
    const std::string where = "no recovery receipt in " + fs::canonical(sub).string() +
                              "; files here belong to the unfinished update recorded in " +
                              (root / ".qrk-transaction-active.json").string() + ": run --recover from " +
                              root.string();
    auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = sub});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("Error: ")) << r.err;
    EXPECT_TRUE(ends_with(r.err, ": " + where + "\n")) << r.err;
    auto j = e2e::run_quillrake({"--recover", mode, "--format", "json-report"}, {.cwd = sub});
    EXPECT_TRUE(j.exited(1)) << j.describe();
    auto report = nlohmann::json::parse(j.out);
    ASSERT_EQ(report["diagnostics"].size(), 1u) << j.out;
    EXPECT_EQ(report["diagnostics"][0]["code"], "execution-failed");
    EXPECT_TRUE(ends_with(report["diagnostics"][0]["message"].get<std::string>(), where)) << j.out;
    EXPECT_EQ(dir.snapshot(), before);

    auto recovered = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    ASSERT_TRUE(recovered.exited(0)) << recovered.describe();
    EXPECT_EQ(dir.read("crates/demo/Cargo.toml"), std::string(mode) == "finish" ? kNew : kOld);
    auto again = e2e::run_quillrake({"--recover", mode}, {.cwd = sub});
    EXPECT_TRUE(again.exited(0)) << again.describe();
    EXPECT_EQ(again.out, "Recovery outcome: NoChanges\n");
  }
}

// An update of the whole tree killed after publishing its receipt and before marking its targets:
// from a subdirectory, -u refuses to write a file that receipt records (a later rollback would take the
// new text back), and --recover, from there or from a directory that holds no file of the update, names
// the receipt instead of reporting nothing to do. Recovered from its directory, the update is over.
TEST(Recover, AnUpdateAboveCutShortBeforeItsMarkersIsNamedFromBelow) {
  e2e::TempDir dir;
  craft_interrupted_update(dir, kOld, kNew, kOld, "sub");
  fs::remove(dir.path() / "sub" / marker_name());
  dir.mkdir("docs/guide");
  const fs::path root = fs::canonical(dir.path());
  const fs::path receipt = root / ".qrk-transaction-active.json";
  auto before = dir.snapshot();
  e2e::FakeInternet net(cargo_scenario());

  auto update = e2e::run_quillrake({"-u"}, {.cwd = dir.path() / "sub", .net = &net});
  EXPECT_TRUE(update.exited(1)) << update.describe();
  EXPECT_EQ(update.err, "pending-recovery: unfinished update receipt " + receipt.string() +
                            "; run --recover from its directory before another update\n");
  EXPECT_EQ(dir.snapshot(), before);

  for (const char* mode : {"finish", "rollback"}) {
    for (const char* below : {"sub", "docs/guide"}) {
      SCOPED_TRACE(std::string(mode) + " from " + below);
      auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path() / below});
      EXPECT_TRUE(r.exited(1)) << r.describe();
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "Error: recovery failed: no recovery receipt in " + (root / below).string() +
                           "; the update started in " + root.string() + " is not finished (its receipt is " +
                           receipt.string() + "): run --recover from " + root.string() + "\n");
    }
  }
  EXPECT_EQ(dir.snapshot(), before);

  auto recovered = e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path()});
  ASSERT_TRUE(recovered.exited(0)) << recovered.describe();
  EXPECT_EQ(dir.read("sub/Cargo.toml"), kOld);
  auto again = e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path() / "docs/guide"});
  EXPECT_TRUE(again.exited(0)) << again.describe();
  EXPECT_EQ(again.out, "Recovery outcome: NoChanges\n");
  auto updated = e2e::run_quillrake({"-u"}, {.cwd = dir.path() / "sub", .net = &net});
  ASSERT_TRUE(updated.exited(0)) << updated.describe();
  EXPECT_EQ(dir.read("sub/Cargo.toml"), kNew);
}

// What a `-u` killed before its receipt existed leaves: the lock file, a staged file and a backup,
// and half-published receipt and marker. Nothing names them, so the next --recover or -u removes
// them and says so; only the lock file stays.
TEST(Update, LeftoversOfAKilledUpdateAreRemovedByTheNextRecoverOrUpdate) {
  auto crash_leftovers = [](const e2e::TempDir& dir) {
    dir.write("Cargo.toml", kOld);
    dir.write(lock_name(), "");
    dir.write(".qrk-stage-AbC123.tmp", kNew);
    dir.write(".qrk-backup-XyZ789.tmp", kOld);
    dir.write(".qrk-receipt-Rc0123.tmp", "{\n  \"schemaVersion\": 1,\n  \"files\": [");
    dir.write(".qrk-marker-Mk4567.tmp", "{\"receipt\":");
    // And the marker of an update killed after its receipt was removed: stale, so it goes too.
    nlohmann::ordered_json marker;
    marker["receipt"] = (fs::canonical(dir.path()) / ".qrk-transaction-active.json").string();
    dir.write(marker_name(), marker.dump());
  };
  const std::string notice = "Removed 5 leftover work files of an interrupted update.\n";
  {
    e2e::TempDir dir;
    crash_leftovers(dir);
    auto r = e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out, "Recovery outcome: NoChanges\n");
    EXPECT_EQ(r.err, notice);
    EXPECT_EQ(dir.read("Cargo.toml"), kOld);
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});
  }
  {
    e2e::TempDir dir;
    crash_leftovers(dir);
    e2e::FakeInternet net(cargo_scenario());
    auto r = e2e::run_quillrake({"-u"}, {.cwd = dir.path(), .net = &net});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.err, notice);
    EXPECT_EQ(dir.read("Cargo.toml"), kNew);
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});
  }
}

// A `-u --deep` killed before its receipt existed leaves its work files beside manifests deep in the
// tree; a recovery killed after removing its receipt leaves markers there. --recover, which has no
// receipt to go by, finds them in every directory the deep scan enters, removes them and counts them;
// what lies where no update writes (an installed package) stays.
TEST(Recover, LeftoversDeepInTheTreeAreRemoved) {
  e2e::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  nlohmann::ordered_json stale;
  stale["receipt"] = (root / ".qrk-transaction-active.json").string();
  dir.write_tree({
      {"Cargo.toml", kOld},
      {".qrk-receipt-Rc0123.tmp", "{\n  \"schemaVersion\": 1,"},
      {"apps/api/Cargo.toml", kOld},
      {"apps/api/.qrk-stage-AbC123.tmp", kNew},
      {"apps/api/.qrk-backup-XyZ789.tmp", kOld},
      {"libs/core/native/Cargo.toml", kOld},
      {"libs/core/native/" + marker_name(), stale.dump()},
      {"libs/core/native/.qrk-marker-Mk4567.tmp", "{\"receipt\":"},
      {"node_modules/dep/.qrk-stage-NoT000.tmp", "an installed package's"},
  });
  auto r = e2e::run_quillrake({"--recover", "finish"}, {.cwd = dir.path()});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_EQ(r.out, "Recovery outcome: NoChanges\n");
  EXPECT_EQ(r.err, "Removed 5 leftover work files of an interrupted update.\n");
  for (const char* sub : {".", "apps/api", "libs/core/native"})
    EXPECT_EQ(work_files(dir.path() / sub), std::vector<std::string>{}) << sub;
  EXPECT_EQ(work_files(dir.path() / "node_modules/dep"), std::vector<std::string>{".qrk-stage-NoT000.tmp"});
  EXPECT_EQ(dir.read("apps/api/Cargo.toml"), kOld);
}

// The sweep of leftovers stays in the project, and only follows the target checks: an update of a
// manifest outside the root is refused without touching what lies beside it.
TEST(Update, LeftoversBesideAManifestOutsideTheRootStay) {
  e2e::TempDir base;
  base.mkdir("project");
  base.write("other/Cargo.toml", kOld);
  base.write("other/.qrk-stage-AbC123.tmp", kNew);
  auto before = base.snapshot();
  e2e::FakeInternet net(cargo_scenario());
  for (std::string manifest :
       {std::string("../other/Cargo.toml"), (base.path() / "other/Cargo.toml").string()}) {
    SCOPED_TRACE(manifest);
    auto r = e2e::run_quillrake({"-u", "--manifest", manifest}, {.cwd = base / "project", .net = &net});
    EXPECT_TRUE(r.exited(1)) << r.describe();
    EXPECT_NE(r.err.find("update target escapes the working directory; run from its project root"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("Removed"), std::string::npos) << r.err;
    EXPECT_EQ(base.snapshot(), before);
  }
}

// A receipt name that holds a directory, a FIFO or a link to a device is no receipt, and no absence of
// one either: recovery and update both refuse, naming it, and touch nothing.
TEST(Update, ReceiptNameHoldingSomethingElseIsRefused) {
  const std::vector<std::pair<const char*, std::function<void(const fs::path&)>>> holders = {
      {"directory", [](const fs::path& at) { fs::create_directory(at); }},
      {"fifo", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& at) { fs::create_symlink("/dev/null", at); }},
  };
  for (const auto& [name, make] : holders) {
    SCOPED_TRACE(name);
    e2e::TempDir dir;
    dir.write("Cargo.toml", kOld);
    dir.write(".qrk-stage-AbC123.tmp", kNew);
    make(dir / ".qrk-transaction-active.json");
    auto before = dir.snapshot();
    const std::string receipt = "invalid recovery receipt " +
                                (dir.path() / ".qrk-transaction-active.json").string() + kReceiptAdvice +
                                "\n";
    auto recover = e2e::run_quillrake({"--recover", "finish"}, {.cwd = dir.path()});
    EXPECT_TRUE(recover.exited(1)) << recover.describe();
    EXPECT_EQ(recover.err, "Error: recovery failed: " + receipt);
    auto update = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});  // refused before anything is fetched
    EXPECT_TRUE(update.exited(1)) << update.describe();
    EXPECT_EQ(update.err, "Error: update refused: " + receipt);
    EXPECT_EQ(dir.snapshot(), before);
  }
}

// While an update runs it holds its receipt's lock: a second -u is told the project is busy, not that
// an update is unfinished; once that update is gone the receipt is an unfinished one again.
TEST(Update, ReceiptHeldByARunningUpdateMeansBusy) {
  e2e::TempDir dir;
  dir.write("Cargo.toml", kOld);
  auto receipt = dir.write(".qrk-transaction-active.json", "{}");
  auto before = dir.snapshot();
  int held = ::open(receipt.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  auto busy = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});
  auto busy_json = e2e::run_quillrake({"-u", "--format", "json-report"}, {.cwd = dir.path()});
  ::close(held);
  EXPECT_TRUE(busy.exited(1)) << busy.describe();
  EXPECT_EQ(busy.err, "apply-failed: update target is busy: " + dir.path().string() + "\n");
  EXPECT_TRUE(busy_json.exited(1)) << busy_json.describe();
  auto j = nlohmann::json::parse(busy_json.out);
  EXPECT_EQ(j["applyOutcome"], "aborted");
  ASSERT_EQ(j["diagnostics"].size(), 1u);
  EXPECT_EQ(j["diagnostics"][0]["code"], "apply-failed");
  EXPECT_EQ(j["diagnostics"][0]["message"], "update target is busy: " + dir.path().string());

  auto unfinished = e2e::run_quillrake({"-u"}, {.cwd = dir.path()});
  EXPECT_TRUE(unfinished.exited(1)) << unfinished.describe();
  EXPECT_NE(unfinished.err.find("pending-recovery: unfinished update receipt"), std::string::npos)
      << unfinished.err;
  EXPECT_EQ(dir.snapshot(), before);
}

// The update caught an edit of Cargo.toml, moved a second save aside and was cut short before it removed
// its receipt: either recovery keeps the edit in Cargo.toml and names the save kept beside it, which the
// update had put at the name its staged file's gives.
TEST(Recover, ASaveKeptAsideBeforeACrashIsNamed) {
  const std::string edit = std::string(kOld) + "# saved while the update ran\n";
  for (const char* mode : {"rollback", "finish"}) {
    SCOPED_TRACE(mode);
    e2e::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    craft_interrupted_update(dir, edit, std::nullopt, std::nullopt);
    dir.write("Cargo.toml.qrk-kept-AbC123", "SECOND-EDIT-77");
    auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.err, "Left " + (root / "Cargo.toml").string() +
                         " as it was edited while the update ran: the edit wins over the update's " +
                         (std::string(mode) == "finish" ? "new text" : "backup") + ".\nAnother save of " +
                         (root / "Cargo.toml").string() + " is kept at " +
                         (root / "Cargo.toml.qrk-kept-AbC123").string() + ".\n");
    EXPECT_EQ(dir.read("Cargo.toml"), edit);
    EXPECT_EQ(dir.read("Cargo.toml.qrk-kept-AbC123"), "SECOND-EDIT-77");
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{lock_name()});
  }
}

// After a crash the person removes Cargo.toml and renames the directory of crates/demo/Cargo.toml, both
// files of the update. Either recovery leaves them so, names them and ends the update, taking along the
// work files that went with the directory; nothing is pending afterwards.
TEST(Recover, ATargetRemovedOrMovedAfterACrashIsNoDeadEnd) {
  for (const char* mode : {"rollback", "finish"}) {
    SCOPED_TRACE(mode);
    const std::string over = std::string(mode) == "finish" ? "new text" : "backup";
    e2e::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    craft_interrupted_update(dir, kNew);
    craft_interrupted_update(dir, kOld, kNew, kOld, "crates/demo");
    fs::remove(dir.path() / "Cargo.toml");
    fs::rename(dir.path() / "crates/demo", dir.path() / "crates/renamed");
    auto r = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    EXPECT_EQ(r.out,
              std::string("Recovery outcome: ") + (over == "backup" ? "RolledBack" : "Committed") + "\n");
    // The work files that went along with the directory are nobody's once the receipt is gone.
    EXPECT_EQ(r.err,
              "Removed 3 leftover work files of an interrupted update.\nLeft " +
                  (root / "Cargo.toml").string() +
                  " missing as it was removed or renamed after the update began: the change wins over the "
                  "update's " +
                  over + ".\nLeft " + (root / "crates/demo/Cargo.toml").string() +
                  " missing as its directory was removed or renamed after the update began: the change "
                  "wins over the update's " +
                  over + ".\n");
    EXPECT_FALSE(fs::exists(dir.path() / "Cargo.toml"));
    EXPECT_EQ(dir.read("crates/renamed/Cargo.toml"), kOld);
    EXPECT_EQ(work_files(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(work_files(dir.path() / "crates/renamed"), std::vector<std::string>{});
    auto again = e2e::run_quillrake({"--recover", mode}, {.cwd = dir.path()});
    EXPECT_TRUE(again.exited(0)) << again.describe();
    EXPECT_EQ(again.out, "Recovery outcome: NoChanges\n");
  }
}

// Beside an unfinished update a check names the way to end it, and sends the person to no -u, which
// would be refused; --rm is refused as -u is, and removes nothing. Once the update is ended, --rm goes on.
TEST(Update, ACheckOrRemovalBesideAPendingUpdateSaysHowToEndIt) {
  e2e::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  craft_interrupted_update(dir, kOld);
  dir.write("Cargo.lock", "# lock\n");
  const fs::path receipt = root / ".qrk-transaction-active.json";
  e2e::FakeInternet net(cargo_scenario());

  auto check = e2e::run_quillrake({}, {.cwd = dir.path(), .net = &net});
  EXPECT_NE(check.err.find("pending-recovery: unfinished update receipt " + receipt.string() +
                           "; inspect backups; read-only queries never recover files automatically; run "
                           "quillrake --recover rollback or --recover finish from " +
                           root.string() + " to end the update\n"),
            std::string::npos)
      << check.describe();
  EXPECT_NE(check.out.find("\nAn unfinished update is pending (see pending-recovery); end it with quillrake "
                           "--recover rollback or --recover finish before upgrading Cargo.toml\n"),
            std::string::npos)
      << check.out;
  EXPECT_EQ(check.out.find("-u"), std::string::npos) << check.out;

  auto before = dir.snapshot();
  for (const char* option : {"--rm", "--remove-lockfile"}) {
    auto removal = e2e::run_quillrake({option}, {.cwd = dir.path(), .net = &net});
    EXPECT_TRUE(removal.exited(1)) << removal.describe();
    EXPECT_EQ(removal.out, "");
    EXPECT_EQ(removal.err, "pending-recovery: unfinished update receipt " + receipt.string() +
                               "; run --recover from its directory before removing lockfiles or installed "
                               "dependencies\n");
    EXPECT_EQ(dir.snapshot(), before);
  }

  ASSERT_TRUE(e2e::run_quillrake({"--recover", "rollback"}, {.cwd = dir.path()}).exited(0));
  auto removal = e2e::run_quillrake({"--rm"}, {.cwd = dir.path(), .net = &net});
  EXPECT_TRUE(removal.exited(0)) << removal.describe();
  EXPECT_FALSE(fs::exists(dir.path() / "Cargo.lock"));
}
