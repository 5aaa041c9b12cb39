// The one error type of every failure that ends a run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quillrake::core {

class CoreError {
 public:
  enum class Kind : std::uint8_t { Io, ManifestParse, RegistryLookup, PatchFailed, NoManifest, Failure };

  // `detail`, when not empty, says what was wrong with what was read, more exactly than `source`
  // can (a manifest that is not UTF-8, and where); it is shown after the message.
  static CoreError io(std::filesystem::path path, std::error_code source, std::string detail = {});
  static CoreError manifest_parse(std::filesystem::path path, std::string detail);
  static CoreError registry_lookup(std::string package, std::string detail);
  static CoreError patch_failed(std::filesystem::path path, std::string detail);
  // `hint`, when not empty, follows the message after "; ": what would find a manifest after all.
  static CoreError no_manifest(std::filesystem::path path, std::string hint = {});
  // Whatever fails that is neither a manifest nor a registry lookup (a configuration file the user
  // named, recovery, an output stream, a declaration never looked up), shown as "{subject}: {detail}",
  // so that the message says what failed instead of calling it a lookup.
  static CoreError failure(std::string subject, std::string detail);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::error_code& source() const { return source_; }
  const std::string& package() const { return package_; }
  const std::string& subject() const { return subject_; }
  const std::string& detail() const { return detail_; }

  // The message shown to the user; the source of Io and the detail of ManifestParse and
  // PatchFailed travel in the value but are not part of it. Io shows its own detail when it has one,
  // NoManifest its hint, Failure its detail.
  std::string display() const;
  // Variant name and fields, only for broken-invariant texts.
  std::string debug() const;

  friend bool operator==(const CoreError&, const CoreError&) = default;

 private:
  explicit CoreError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::filesystem::path path_;
  std::error_code source_;
  std::string package_;
  std::string subject_;
  std::string detail_;
};

// A file the user named that is no manifest (a configuration, a rule document): "failed to read
// {what} {path}: {the system's reason}" when it cannot be read, "{what} {path}: {detail}" when what
// it holds is refused.
CoreError unreadable_file(std::string_view what, const std::filesystem::path& path, std::error_code source);
CoreError refused_file(std::string_view what, const std::filesystem::path& path, std::string detail);

// A path in its display form: bytes that are not UTF-8 become U+FFFD.
std::string display_path(const std::filesystem::path& path);

// "No such file or directory (os error 2)".
std::string display_io_error(const std::error_code& ec);

// A broken internal invariant: message on standard error, exit status 101.
[[noreturn]] void broken_invariant(const std::string& message);

}  // namespace quillrake::core
