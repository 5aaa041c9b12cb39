#include "apply/receipts.hpp"

#include <gtest/gtest.h>

#include "core/temp_tree.hpp"

namespace qa = quillrake::apply;
namespace fs = std::filesystem;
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
  t.symlink(".qrk-transaction-old.json", ".qrk-transaction-link.json");
  t.symlink("missing", ".qrk-transaction-dangling.json");

  auto found = qa::find_pending_receipts(t.root());
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, (std::vector<fs::path>{t / ".qrk-transaction-.json", t / ".qrk-transaction-active.json",
                                           t / ".qrk-transaction-old.json"}));
}

TEST(FindPendingReceipts, NonUtf8NamesAreMatchedLossily) {
  TempTree t;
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

  auto missing = qa::find_pending_receipts(t / "absent");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);

  auto file = qa::find_pending_receipts(t.file("plain"));
  ASSERT_FALSE(file.has_value());
  EXPECT_EQ(file.error(), std::errc::not_a_directory);
}
