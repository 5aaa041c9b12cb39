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

TEST(ReadUtf8File, InvalidUtf8IsAnIoError) {
  TempTree t;
  auto path = t.file("bad", "\xff");
  EXPECT_EQ(qc::read_utf8_file(path).error(),
            qc::CoreError::io(path, std::error_code(EILSEQ, std::system_category())));
}

}  // namespace
