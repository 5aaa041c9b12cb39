#include "core/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "core/temp_tree.hpp"

namespace qc = quillrake::core;
using quillrake::test::TempTree;

namespace {

TEST(ReadFile, ReadsARegularFileWhole) {
  TempTree t;
  const std::string big(200000, 'x');
  EXPECT_EQ(qc::read_file(t.file("a", big)).value(), big);
  EXPECT_EQ(qc::read_file(t.file("empty")).value(), "");
}

TEST(ReadFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  TempTree t;
  EXPECT_EQ(qc::read_file(t.dir("d")).error(), std::errc::is_a_directory);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(qc::read_file(t / "fifo").error(), std::errc::invalid_argument);
  EXPECT_EQ(qc::read_file(t / "missing").error(), std::errc::no_such_file_or_directory);
}

TEST(ReadFile, FollowsALinkAtTheNameOnlyWhenAsked) {
  TempTree t;
  t.file("target", "bytes");
  t.symlink("target", "link");
  EXPECT_EQ(qc::read_file(t / "link").value(), "bytes");
  EXPECT_EQ(qc::read_file(t / "link", {.follow_links = false}).error(),
            std::errc::too_many_symbolic_link_levels);
}

TEST(ReadFile, AFileLongerThanTheLimitIsTooLarge) {
  TempTree t;
  EXPECT_EQ(qc::read_file(t.file("at", "1234"), {.max_bytes = 4}).value(), "1234");
  EXPECT_EQ(qc::read_file(t.file("past", "12345"), {.max_bytes = 4}).error(), std::errc::file_too_large);
}

// A file that cannot be read, or is not UTF-8, says why and where: the system's reason, or the
// first byte that begins no character with its line, column and offset.
TEST(ReadUtf8File, FailuresSayWhyAndWhere) {
  TempTree t;
  struct Case {
    std::string bytes;
    std::string detail;
  };
  const Case cases[] = {
      {"\xff", "not UTF-8: byte 0xFF at line 1, column 1 (byte offset 0)"},
      // A Latin-1 e-acute after valid multi-byte text on the third line.
      {"{\n  \"a\": \"\xc3\xa9\",\n  \"caf\xe9\": \"1\"\n}\n",
       "not UTF-8: byte 0xE9 at line 3, column 7 (byte offset 21)"},
      // A sequence cut short by the end of the file.
      {"ok\n\xe2\x82", "not UTF-8: byte 0xE2 at line 2, column 1 (byte offset 3)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    auto path = t.file("bad", c.bytes);
    auto read = qc::read_utf8_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(),
              qc::CoreError::io(path, std::error_code(EILSEQ, std::system_category()), c.detail));
    EXPECT_EQ(read.error().display(), "failed to read manifest at " + path.native() + ": " + c.detail);
  }
  // Root reads every file: a directory in the file's place stands for one that cannot be read.
  auto dir = t.dir("a-directory");
  EXPECT_EQ(qc::read_utf8_file(dir).error().display(),
            "failed to read manifest at " + dir.native() + ": Is a directory (os error 21)");
  EXPECT_EQ(
      qc::read_utf8_file(t / "missing").error().display(),
      "failed to read manifest at " + (t / "missing").native() + ": No such file or directory (os error 2)");
}

}  // namespace
