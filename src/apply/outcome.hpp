// Every failure in apply is a text; these are the texts of failed system calls.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace quillrake::apply {

using Outcome = std::expected<void, std::string>;

// The text of a failed system call: "No such file or directory (os error 2)".
std::string system_text(const std::error_code& ec);
std::string system_text(int errno_value);
// `text` + " at path " + the quoted path.
std::string at_path(std::string text, const std::filesystem::path& path);
// A failed system call and the file it concerns: "Permission denied (os error 13) at path \"/p/x\"".
// The bare text does not tell a user which of the many files of an update to look at.
std::string system_text_at(const std::error_code& ec, const std::filesystem::path& path);
std::string system_text_at(int errno_value, const std::filesystem::path& path);

}  // namespace quillrake::apply
