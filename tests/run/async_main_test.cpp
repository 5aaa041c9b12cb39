/*
 * Checks that error_to_string renders each CoreError kind as a fixed lead-in naming the path or
 * package, followed after a colon by its cause, which is either an OS error or a parser, patch or
 * registry message.
 */
#include "run/async_main.hpp"

#include <gtest/gtest.h>

namespace qc = quillrake::core;
using quillrake::run::error_to_string;

TEST(ErrorToString, AppendsTheHiddenSourceOrDetail) {
  EXPECT_EQ(
      error_to_string(qc::CoreError::io(".", std::make_error_code(std::errc::no_such_file_or_directory))),
      "failed to read manifest at .: No such file or directory (os error 2)");
  EXPECT_EQ(error_to_string(qc::CoreError::manifest_parse("Cargo.toml", "expected `=`")),
            "failed to parse manifest at Cargo.toml: expected `=`");
  EXPECT_EQ(error_to_string(qc::CoreError::patch_failed("package.json", "span moved")),
            "failed to apply patch to package.json: span moved");
  EXPECT_EQ(error_to_string(qc::CoreError::registry_lookup("x", "HTTP 404 Not Found")),
            "registry lookup failed for package `x`: HTTP 404 Not Found");
  // A missing manifest has no cause to append, so the message ends at the directory.
  EXPECT_EQ(error_to_string(qc::CoreError::no_manifest("/p")), "no manifest found in /p");
}
