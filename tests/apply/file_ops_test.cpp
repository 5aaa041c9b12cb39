#include "apply/file_ops.hpp"

#include <gtest/gtest.h>

#include <string>

#include "apply/fault.hpp"
#include "core/temp_tree.hpp"

namespace qa = quillrake::apply;
namespace fs = std::filesystem;
using quillrake::test::TempTree;

// A re-check compares the file with the bytes read at scan time piece by piece: every difference
// counts, wherever it lies and whatever the length.
TEST(FileHoldsBytes, OnlyTheSameBytesMatch) {
  TempTree t;
  // Longer than one piece read, so a difference can lie in a later one.
  std::string expected(200 * 1024, 'a');
  expected[150 * 1024] = 'b';
  std::string last_differs = expected;
  last_differs.back() = 'z';
  struct Case {
    const char* name;
    std::string file;
    std::string expected;
    bool same;
  };
  const Case cases[] = {
      {"equal", expected, expected, true},
      {"empty", "", "", true},
      {"last byte differs", last_differs, expected, false},
      {"one byte longer", expected + "a", expected, false},
      {"one byte shorter", expected.substr(1), expected, false},
      {"empty file", "", "x", false},
  };
  for (const Case& c : cases) {
    auto path = t.file(c.name, c.file);
    auto same = qa::file_holds_bytes(path, c.expected);
    ASSERT_TRUE(same) << c.name << ": " << same.error().message();
    EXPECT_EQ(*same, c.same) << c.name;
  }

  // The system's errors, in the system's category, compare by their condition.
  EXPECT_TRUE(qa::file_holds_bytes(t.dir("folder"), "").error() == std::errc::is_a_directory);
  auto link = t.symlink((t / "equal").native(), "link");
  EXPECT_TRUE(qa::file_holds_bytes(link, expected).error() == std::errc::too_many_symbolic_link_levels);
  qa::ScopedFaultHook fail([](qa::FileOp op, const fs::path&) {
    return op == qa::FileOp::Read ? std::make_error_code(std::errc::io_error) : std::error_code{};
  });
  EXPECT_TRUE(qa::file_holds_bytes(t / "equal", expected).error() == std::errc::io_error);
}
