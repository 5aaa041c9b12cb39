/*
 * Tests for the receipts and target markers that let an interrupted update be found and ended.
 * Receipts are listed from one directory, sorted by path, and split into regular files and other
 * entries that share a receipt's name. A lock held on a receipt tells a live update from an
 * unfinished one. A marker beside each target names its receipt, and marker names, contents, scans
 * and writes are all checked. Paths recorded in receipts and markers round-trip as bytes, with
 * non-UTF-8 paths written in a "bytes:" escaped form.
 */
#include "apply/receipts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <functional>
#include <set>

#include "apply/fault.hpp"
#include "apply/sha256.hpp"
#include "apply/transaction_support.hpp"
#include "apply/work_files.hpp"
#include "core/temp_tree.hpp"

namespace qa = quillrake::apply;
namespace fs = std::filesystem;
using quillrake::test::slurp;
using quillrake::test::TempTree;

TEST(FindPendingReceipts, ListsRegularReceiptFilesOnlySortedByPath) {
  TempTree t;
  t.file(".qrk-transaction-old.json", "{}");
  t.file(".qrk-transaction-active.json", "{}");
  t.file(".qrk-transaction-.json");  // prefix and suffix both match
  t.file(".qrk-transaction.json");   // no dash after the prefix
  t.file(".qrk-transaction-x.json.bak");
  t.file("qrk-transaction-x.json");
  t.file("sub/.qrk-transaction-nested.json");  // not directly in the directory
  t.dir(".qrk-transaction-dir.json");
  // A link is not listed as a receipt even when it points at one. It shows up among the invalid
  // entries instead.
  t.symlink(".qrk-transaction-old.json", ".qrk-transaction-link.json");
  t.symlink("missing", ".qrk-transaction-dangling.json");

  ASSERT_EQ(::mkfifo((t / ".qrk-transaction-fifo.json").c_str(), 0600), 0);
  t.symlink("/dev/null", ".qrk-transaction-device.json");

  // Only regular files directly in the directory qualify. ".qrk-transaction-.json" sorts first
  // because '.' comes before 'a' and 'o'.
  auto found = qa::find_pending_receipts(t.root());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<fs::path>{t / ".qrk-transaction-.json", t / ".qrk-transaction-active.json",
                                           t / ".qrk-transaction-old.json"}));
  // The other entries of a receipt's name are no receipts, yet no absence of one either.
  auto listing = qa::list_receipt_names(t.root());
  ASSERT_TRUE(listing.has_value());
  // Both lists come out in path order. The FIFO and the link to a device count as invalid entries,
  // not as receipts.
  EXPECT_EQ(listing->receipts, *found);
  EXPECT_EQ(listing->invalid,
            (std::vector<fs::path>{t / ".qrk-transaction-dangling.json", t / ".qrk-transaction-device.json",
                                   t / ".qrk-transaction-dir.json", t / ".qrk-transaction-fifo.json",
                                   t / ".qrk-transaction-link.json"}));
  // An update is refused at the first invalid entry in path order, here the dangling link. The
  // message ends with kUnusableReceiptAdvice.
  EXPECT_EQ(qa::find_receipts_for_update(t.root()),
            std::unexpected("invalid recovery receipt " + (t / ".qrk-transaction-dangling.json").string() +
                            std::string(qa::kUnusableReceiptAdvice)));
}

// A receipt as an update about to start sees it: held by an update or recovery running now, left by
// one that is over, or removed since it was listed.
TEST(ReceiptState, LiveUnfinishedOrGone) {
  TempTree t;
  auto live = t.file(".qrk-transaction-live.json", "{}");
  auto left = t.file(".qrk-transaction-left.json", "{}");
  auto gone = t / ".qrk-transaction-gone.json";
  // The test holds an exclusive lock on the open descriptor, as a running update would, so
  // receipt_state must report Live.
  int held = ::open(live.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(qa::receipt_state(live), qa::ReceiptState::Live);
  EXPECT_EQ(qa::receipt_state(left), qa::ReceiptState::Unfinished);
  EXPECT_EQ(qa::receipt_state(gone), qa::ReceiptState::Gone);
  // The Gone path falls into neither list, so an update about to start has nothing to wait for or
  // recover there.
  auto sorted = qa::sort_receipts_by_state(std::vector<fs::path>{gone, left, live});
  EXPECT_EQ(sorted.live, std::vector<fs::path>{live});
  EXPECT_EQ(sorted.unfinished, std::vector<fs::path>{left});
  ::close(held);
  // Looking leaves no lock behind that would keep the next update or recovery out.
  EXPECT_EQ(qa::receipt_state(live), qa::ReceiptState::Unfinished);
  int next = ::open(left.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(::flock(next, LOCK_EX | LOCK_NB), 0);
  ::close(next);

  // The update removes its receipt and then lets go of it just after we opened it: it is gone.
  auto ending = t.file(".qrk-transaction-ending.json", "{}");
  // The hook fires as receipt_state takes its lock on this path and removes the file at that
  // moment. The open succeeded, but the answer is Gone, not Unfinished.
  qa::ScopedFaultHook hook([&](qa::FileOp op, const fs::path& path) -> std::error_code {
    if (op == qa::FileOp::Lock && path == ending) fs::remove(ending);
    return {};
  });
  EXPECT_EQ(qa::receipt_state(ending), qa::ReceiptState::Gone);
}

TEST(FindPendingReceipts, NonUtf8NamesAreMatchedLossily) {
  TempTree t;
  // The 0xff byte is not valid UTF-8. The name must still match the pattern and come back
  // unchanged in native form.
  t.file(".qrk-transaction-\xff.json");
  auto found = qa::find_pending_receipts(t.root());
  ASSERT_TRUE(found.has_value());
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().filename().native(), ".qrk-transaction-\xff.json");
}

TEST(FindPendingReceipts, EmptyDirectoryAndListingErrors) {
  TempTree t;
  auto empty = qa::find_pending_receipts(t.root());
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  // A listing failure is returned as a std::error_code, which compares equal to the matching
  // std::errc condition.
  auto missing = qa::find_pending_receipts(t / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  auto file = qa::find_pending_receipts(t.file("plain"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), std::errc::not_a_directory);
}

TEST(Sha256Hex, LowerCaseDigits) {
  // Digits are lower-case hex, 64 of them. The same form is required inside marker names below.
  EXPECT_EQ(qa::sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(qa::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(RandomNamePart, SixLettersOrDigits) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto part = qa::random_name_part();
    ASSERT_EQ(part.size(), 6u);
    for (char c : part) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << part;
    seen.insert(part);
  }
  // With 200 draws, more than 195 distinct values allows at most four repeats.
  EXPECT_GT(seen.size(), 195u);
}

TEST(TargetMarkers, PathIsBesideTheCanonicalTargetAndNamedByItsFileName) {
  TempTree t;
  auto a = t.file("a/package.json");
  auto b = t.file("b/package.json");
  t.symlink("a", "link");
  // The marker name depends only on the target's file name. Both package.json files therefore get
  // the same name, kept apart by their directories.
  std::string name = ".qrk-pending-" + qa::sha256_hex("package.json") + ".json";
  EXPECT_EQ(qa::target_marker_path(a), t / "a" / name);
  EXPECT_EQ(qa::target_marker_path(b), t / "b" / name);
  // The path goes through the link before the marker is placed, so it lands beside a/package.json.
  EXPECT_EQ(qa::target_marker_path(t / "link/package.json"), t / "a" / name);
  // A target that does not exist yields no marker path at all.
  EXPECT_FALSE(qa::target_marker_path(t / "missing.json").has_value());
}

TEST(TargetMarkers, NameIsThePrefixSixtyFourLowerCaseHexDigitsAndJson) {
  const std::string hex = qa::sha256_hex("Cargo.toml");
  EXPECT_TRUE(qa::is_marker_name(".qrk-pending-" + hex + ".json"));
  std::string upper = hex;
  upper[0] = 'A';
  // Each name breaks exactly one rule: an upper-case digit, 63 or 65 digits, an extra suffix, no
  // ".json", no leading dot, or a non-hex last digit.
  for (const std::string& name :
       {".qrk-pending-" + upper + ".json", ".qrk-pending-" + hex.substr(1) + ".json",
        ".qrk-pending-" + hex + "0.json", ".qrk-pending-" + hex + ".json.tmp", ".qrk-pending-" + hex,
        "qrk-pending-" + hex + ".json", ".qrk-pending-" + hex.substr(0, 63) + "g.json"}) {
    EXPECT_FALSE(qa::is_marker_name(name)) << name;
  }
}

TEST(TargetMarkers, ReadingChecksSizeShapeAndReceiptName) {
  TempTree t;
  std::string receipt = (t / ".qrk-transaction-active.json").string();
  std::string good = "{\"receipt\":\"" + receipt + "\"}";
  // Spaces are appended until the file reaches `size` bytes. A file of 16384 bytes is read; one of
  // 16385 is refused before it is parsed.
  auto padded = [&](std::size_t size) { return good + std::string(size - good.size(), ' '); };
  struct Case {
    std::string content;
    std::string error;  // empty: the receipt is read; otherwise followed by the marker's path
  };
  // The receipt path must be absolute and free of ".." steps and embedded NULs. Both a relative
  // receipt name and a path whose file name is not a receipt's are refused. The document must have
  // exactly one key, with no repeats and nothing after it.
  const Case cases[] = {
      {good, ""},
      {padded(16384), ""},
      {padded(16385), "unsafe target recovery marker"},
      {"{\"receipt\":\".qrk-transaction-active.json\"}", "invalid target receipt path"},
      {"{\"receipt\":\"/tmp/other.json\"}", "invalid target receipt path"},
      // The system calls would stop at the NUL and reach another file than the one checked.
      {"{\"receipt\":\"" + receipt + "\\u0000/.qrk-transaction-x.json\"}", "invalid target receipt path"},
      {"{\"receipt\":\"" + (t / "a/../.qrk-transaction-active.json").string() + "\"}",
       "invalid target receipt path"},
      {"{\"receipt\":\"" + receipt + "\",\"more\":1}", "invalid target recovery marker"},
      {"{\"receipt\":\"" + receipt + "\",\"receipt\":\"" + receipt + "\"}", "invalid target recovery marker"},
      {"", "invalid target recovery marker"},
      {good + std::string("\0garbage", 8), "invalid target recovery marker"},
  };
  for (const auto& c : cases) {
    // The same file name is rewritten for each case, so the error message always ends with the
    // same marker path.
    auto marker = t.file("m.json", c.content);
    auto read = qa::read_target_marker(marker);
    if (c.error.empty()) {
      ASSERT_TRUE(read.has_value()) << read.error();
      EXPECT_EQ(*read, std::optional<fs::path>(receipt));
    } else {
      // Each refusal reads as its kind followed by ` at path "<marker>"`.
      EXPECT_EQ(read, std::unexpected(c.error + " at path \"" + marker.string() + "\""))
          << c.content.substr(0, 80);
    }
  }
  // A missing marker is not an error: it yields a value that holds no receipt.
  auto absent = qa::read_target_marker(t / "absent.json");
  ASSERT_TRUE(absent.has_value());
  EXPECT_FALSE(absent->has_value());
  // A directory or a link in the marker's place is "unsafe" rather than "invalid", since its
  // contents are never read.
  t.dir("dir.json");
  EXPECT_EQ(qa::read_target_marker(t / "dir.json"),
            std::unexpected("unsafe target recovery marker at path \"" + (t / "dir.json").string() + "\""));
  t.symlink("m.json", "link.json");
  EXPECT_EQ(qa::read_target_marker(t / "link.json"),
            std::unexpected("unsafe target recovery marker at path \"" + (t / "link.json").string() + "\""));
}

TEST(TargetMarkers, ScanListsLiveReceiptsOnceAndPassesOverStaleOnes) {
  TempTree t;
  auto live = t.file("w/.qrk-transaction-active.json", "{}");
  auto a = t.file("a/Cargo.toml");
  auto b = t.file("b/Cargo.toml");
  auto c = t.file("c/Cargo.toml");
  auto write_marker = [&](const fs::path& target, const fs::path& receipt) {
    auto marker = *qa::target_marker_path(target);
    t.file(fs::relative(marker, t.root()).string(), "{\"receipt\":\"" + receipt.string() + "\"}");
  };
  write_marker(a, live);
  write_marker(b, live);
  write_marker(c, t / "gone/.qrk-transaction-active.json");
  // Markers for a and b both name the live receipt, which is reported once. c's marker names a
  // receipt in a directory that does not exist, so it is passed over.
  auto found = qa::scan_pending_markers(std::vector<fs::path>{c, b, a});
  ASSERT_TRUE(found.has_value()) << found.error();
  EXPECT_EQ(*found, std::vector<fs::path>{live});
  EXPECT_TRUE(fs::exists(*qa::target_marker_path(c)));  // stale, but reading never removes it

  // Overwriting a's marker with text that is not JSON makes the whole scan fail with that marker's
  // path.
  t.file(fs::relative(*qa::target_marker_path(a), t.root()).string(), "not json");
  EXPECT_EQ(qa::scan_pending_markers(std::vector<fs::path>{a}),
            std::unexpected("invalid target recovery marker at path \"" +
                            qa::target_marker_path(a)->string() + "\""));
}

TEST(TargetMarkers, WritingRefusesALiveMarkerAndReplacesStaleOnes) {
  TempTree t;
  auto receipt = t.file(".qrk-transaction-active.json", "{}");
  auto a = t.file("a/Cargo.toml");
  auto b = t.file("b/Cargo.toml");
  auto stale_marker = *qa::target_marker_path(a);
  t.file(fs::relative(stale_marker, t.root()).string(),
         "{\"receipt\":\"" + (t / "gone/.qrk-transaction-x.json").string() + "\"}");
  {
    // a's stale marker names a receipt that no longer exists, so it is overwritten instead of
    // refusing the write.
    auto markers = qa::write_target_markers(receipt, std::vector<fs::path>{a, b});
    ASSERT_TRUE(markers.has_value()) << markers.error();
    // The returned holder owns the markers it wrote. Letting it go out of scope removes them.
    ASSERT_EQ(markers->paths().size(), 2u);
    EXPECT_EQ(slurp(stale_marker), "{\"receipt\":\"" + receipt.string() + "\"}");
  }
  // Dropped without being kept: both are gone.
  EXPECT_FALSE(fs::exists(stale_marker));
  EXPECT_FALSE(fs::exists(*qa::target_marker_path(b)));

  auto other = t.file("w/.qrk-transaction-active.json", "{}");
  t.file(fs::relative(*qa::target_marker_path(b), t.root()).string(),
         "{\"receipt\":\"" + other.string() + "\"}");
  // b's marker now names another receipt that still exists, so writing is refused and the receipt
  // to recover from is named.
  auto refused = qa::write_target_markers(receipt, std::vector<fs::path>{a, b});
  EXPECT_EQ(refused.error(), "pending update receipt " + other.string() + "; recover from its directory");
  EXPECT_FALSE(fs::exists(stale_marker));  // the one written for a before the refusal is gone again
}

namespace {

// A receipt as an update writes it, recording `targets`.
std::string receipt_recording(std::initializer_list<fs::path> targets) {
  qa::Receipt receipt;
  for (const auto& target : targets) {
    // Each entry holds the target, a staged and a backup path beside it, and the hashes of "old"
    // and "new" text.
    receipt.files.push_back({target, target.parent_path() / ".qrk-stage-AbC123.tmp",
                             target.parent_path() / ".qrk-backup-XyZ789.tmp", qa::sha256_hex("old"),
                             qa::sha256_hex("new")});
  }
  // The result of format_receipt is dereferenced without a check, so these inputs must always
  // format.
  return *qa::format_receipt(receipt);
}

// Only what lies inside `root`: the directories above a test's tree are none of its business.
std::vector<fs::path> inside(const fs::path& root, std::vector<fs::path> paths) {
  // Appending "/" excludes the root itself and any sibling sharing its prefix. For example, with
  // root "/tmp/a", "/tmp/ab/x" is dropped and "/tmp/a/x" is kept.
  std::erase_if(paths, [&](const fs::path& p) { return !p.native().starts_with(root.native() + "/"); });
  return paths;
}

}  // namespace

// An update cut short between publishing its receipt and marking its targets is found by the receipt
// alone, wherever the update can have been started from: the targets' directories and every one above.
TEST(ReceiptsRecording, FindsTheReceiptAtOrAboveATargetThatRecordsIt) {
  struct Case {
    const char* name;
    const char* at;  // where the receipt stands, relative to the tree
    std::function<std::string(const TempTree&)> content;
    bool found;
  };
  const Case cases[] = {
      {"in the target's directory", "p/a/.qrk-transaction-active.json",
       [](const TempTree& t) { return receipt_recording({t / "p/a/Cargo.toml"}); }, true},
      {"between the root and the target", "p/.qrk-transaction-active.json",
       [](const TempTree& t) {
         // One recorded target is enough: z.toml is not among the targets asked about.
         return receipt_recording({t / "p/a/Cargo.toml", t / "p/z.toml"});
       },
       true},
      {"above the root", ".qrk-transaction-active.json",
       [](const TempTree& t) { return receipt_recording({t / "p/b/package.json"}); }, true},
      {"recorded through a linked directory", ".qrk-transaction-active.json",
       [](const TempTree& t) { return receipt_recording({t / "link/a/Cargo.toml"}); }, true},
      {"recording other files only", ".qrk-transaction-active.json",
       [](const TempTree& t) { return receipt_recording({t / "other/Cargo.toml"}); }, false},
      {"beside, not above", "q/.qrk-transaction-active.json",
       [](const TempTree& t) { return receipt_recording({t / "p/a/Cargo.toml"}); }, false},
      {"another name", "p/.qrk-transaction-old.json",
       [](const TempTree& t) { return receipt_recording({t / "p/a/Cargo.toml"}); }, false},
      {"no receipt", "p/.qrk-transaction-active.json", [](const TempTree&) { return std::string("garbage"); },
       false},
  };
  // Each case gets a fresh tree so that receipts from earlier cases do not count.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempTree t;
    t.file("p/a/Cargo.toml");
    t.file("p/b/package.json");
    t.file("other/Cargo.toml");
    t.dir("q");
    // "link" points at "p", so "link/a/Cargo.toml" names the same file as "p/a/Cargo.toml". That
    // is how the linked-directory case is found.
    t.symlink("p", "link");
    auto receipt = t.file(c.at, c.content(t));
    const std::vector<fs::path> targets{t / "p/a/Cargo.toml", t / "p/b/package.json"};
    // Only receipts inside the tree are compared, since the search also climbs above the tree's
    // root.
    EXPECT_EQ(inside(t.root(), qa::receipts_recording(targets)),
              c.found ? std::vector<fs::path>{receipt} : std::vector<fs::path>{});
  }

  // A link named like the receipt is not one an update wrote.
  TempTree t;
  t.file("p/a/Cargo.toml");
  t.file("elsewhere/r.json", receipt_recording({t / "p/a/Cargo.toml"}));
  // The entry has a receipt's name and leads to a receipt recording the target, yet it is a link
  // and is not reported.
  t.symlink("../elsewhere/r.json", "p/.qrk-transaction-active.json");
  EXPECT_EQ(inside(t.root(), qa::receipts_recording(std::vector<fs::path>{t / "p/a/Cargo.toml"})),
            std::vector<fs::path>{});
}

TEST(ReceiptsAbove, NearestFirstAndNeverTheDirectoryItself) {
  TempTree t;
  auto top = t.file(".qrk-transaction-active.json", "{}");
  // This entry is listed even though its contents are not a receipt: receipts_above goes by name
  // only.
  auto mid = t.file("p/.qrk-transaction-active.json", "garbage");  // found whatever it holds
  auto src = t.file("p/src/.qrk-transaction-active.json", "{}");
  t.dir("p/src/deep");
  // From p/src/deep, the directory itself is skipped and the search climbs one level at a time:
  // src, then p, then the root.
  EXPECT_EQ(inside(t.root(), qa::receipts_above(t / "p/src/deep")), (std::vector<fs::path>{src, mid, top}));
  EXPECT_EQ(inside(t.root(), qa::receipts_above(t / "p/src")), (std::vector<fs::path>{mid, top}));
}

// Paths are bytes: a receipt or marker records each losslessly. A UTF-8 path is written as it is
// (the form every reader of receipts knows); any other in the "bytes:" form, which reads back to the
// same bytes and is refused in every spelling but the one written.
TEST(RecordedPaths, EveryPathReadsBackToItsBytesAndUtf8StaysPlain) {
  struct Case {
    std::string path;
    std::string written;
  };
  // A path that is valid UTF-8 is written as it is, '%' included. Otherwise "bytes:" is prepended,
  // '%' becomes %25, and each byte outside valid UTF-8 or below 0x20 becomes %XX in upper-case
  // hex. Valid sequences such as "\xC3\xA9" stay as they are.
  const std::vector<Case> cases = {
      {"/w/d\xC3\xA9/package.json", "/w/d\xC3\xA9/package.json"},
      {"/w/50%/a", "/w/50%/a"},
      {"/w/d\xFF\xFEz/package.json", "bytes:/w/d%FF%FEz/package.json"},
      {"/w/50%\x80/\xC3\xA9\x01", "bytes:/w/50%25%80/\xC3\xA9%01"},
      {"/w/\xE2\x82/x", "bytes:/w/%E2%82/x"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(qa::recorded_path_text(c.path), c.written) << c.path;
    auto back = qa::read_recorded_path(c.written);
    ASSERT_TRUE(back) << c.written;
    EXPECT_EQ(back->native(), c.path);
  }
  // Refused spellings: a "bytes:" form of a plain UTF-8 path, lower-case hex, a cut-off escape,
  // non-hex digits, and a lone '%'.
  for (const char* refused :
       {"bytes:/w/plain", "bytes:/w/%ff", "bytes:/w/%F", "bytes:/w/%GG%FF", "bytes:/w/%"})
    EXPECT_FALSE(qa::read_recorded_path(refused)) << refused;

  qa::Receipt receipt;
  receipt.files.push_back({"/w/d\xFF/a.toml", "/w/d\xFF/.qrk-stage-AbC123.tmp",
                           "/w/d\xFF/.qrk-backup-XyZ789.tmp", qa::sha256_hex("old"), qa::sha256_hex("new")});
  auto text = qa::format_receipt(receipt);
  ASSERT_TRUE(text.has_value());
  // The receipt's JSON holds the escaped form of the target path rather than the raw bytes.
  EXPECT_NE(text->find("\"path\": \"bytes:/w/d%FF/a.toml\""), std::string::npos) << *text;
  auto parsed = qa::parse_receipt(*text);
  ASSERT_TRUE(parsed.has_value()) << parsed.error();
  // Parsing the formatted text gives back a Receipt equal to the one formatted, byte paths
  // included.
  EXPECT_EQ(*parsed, receipt);
}
