/*
 * Checks that parse_rust_channel_version takes the first word of the [pkg.rust] version string.
 * Any manifest without such a word fails with one fixed detail, and broken TOML fails under
 * package "rust" with its place. It also checks how rust_channel_of and replace_channel_name treat
 * channel names.
 */
#include "tools/rust_channel.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillrake::tools {
namespace {

TEST(RustChannelTest, FirstWordOfThePackageVersion) {
  // The cargo table has a version too, so "1.83.0" shows that only [pkg.rust] is read and the
  // parenthesized part is cut off.
  std::string manifest = R"toml(date = "2024-11-28"
manifest-version = "2"
[pkg.cargo]
version = "0.84.0 (66221abde 2024-11-19)"
[pkg.rust]
version = "1.83.0 (90b35a623 2024-11-26)"
[pkg.rust.target.x86_64-unknown-linux-gnu]
available = true
url = "https://static.rust-lang.org/dist/2024-11-28/rust-1.83.0-x86_64-unknown-linux-gnu.tar.gz"
)toml";
  EXPECT_EQ(parse_rust_channel_version(manifest), "1.83.0");
  // A cargo-only table, a numeric value, a blank string and no rust table all give the same
  // detail.
  for (const char* text : {"[pkg.cargo]\nversion = \"1\"\n", "[pkg.rust]\nversion = 183\n",
                           "[pkg.rust]\nversion = \"  \"\n", "pkg = 1\n"}) {
    auto bad = parse_rust_channel_version(text);
    ASSERT_FALSE(bad.has_value()) << text;
    EXPECT_EQ(bad.error().detail(), "missing stable Rust version");
  }
  auto syntax = parse_rust_channel_version("[pkg.rust]\nversion = \"1.83.0\nx = 1\n");
  ASSERT_FALSE(syntax.has_value());
  EXPECT_EQ(syntax.error().package(), "rust");
  EXPECT_NE(syntax.error().detail().find("^"), std::string::npos) << syntax.error().detail();
  EXPECT_NE(syntax.error().detail().find("line 2"), std::string::npos) << syntax.error().detail();
}

TEST(RustChannelTest, ChannelNameReplacement) {
  EXPECT_EQ(rust_channel_of("beta"), "beta");
  EXPECT_EQ(rust_channel_of("nightly"), "nightly");
  // Matching is case-sensitive: "Beta", like a version number, falls back to "stable".
  EXPECT_EQ(rust_channel_of("Beta"), "stable");
  EXPECT_EQ(rust_channel_of("1.75"), "stable");
  EXPECT_EQ(
      replace_channel_name("https://h/channel-rust-stable/channel-rust-stable.toml", "channel-rust-beta"),
      "https://h/channel-rust-beta/channel-rust-beta.toml");
  // A URL without the stable channel name comes back unchanged.
  EXPECT_EQ(replace_channel_name("https://h/x.toml", "y"), "https://h/x.toml");
}

}  // namespace
}  // namespace quillrake::tools
