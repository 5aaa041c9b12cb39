// The Rust release channel: which channel manifest a pin follows and the stable version it names.
// The manifest is TOML, whose reader is kept to this one translation unit.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace quillrake::tools {

// "stable", "beta" or "nightly" for a Rust pin.
std::string rust_channel_of(std::string_view current);
// Every "channel-rust-stable" in the URL replaced, left to right.
std::string replace_channel_name(std::string_view url, std::string_view replacement);
// The first word of pkg.rust.version of a channel manifest.
[[nodiscard]] std::expected<std::string, core::CoreError> parse_rust_channel_version(std::string text);

}  // namespace quillrake::tools
