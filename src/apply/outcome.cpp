/*
 * Turns a failed system call into text: the error's display text, also from a raw errno,
 * optionally followed by " at path " and the quoted display path of the file concerned.
 */
#include "apply/outcome.hpp"

#include "core/error.hpp"
#include "core/text.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;

std::string system_text(const std::error_code& ec) {
  return core::display_io_error(ec);
}
std::string system_text(int errno_value) {
  return system_text(std::error_code(errno_value, std::system_category()));
}

std::string at_path(std::string text, const fs::path& path) {
  return std::move(text) + " at path " + core::debug_quote(core::display_path(path));
}

std::string system_text_at(const std::error_code& ec, const fs::path& path) {
  return at_path(system_text(ec), path);
}
std::string system_text_at(int errno_value, const fs::path& path) {
  return at_path(system_text(errno_value), path);
}

}  // namespace quillrake::apply
