/*
 * Builds CoreError values through one factory per kind, each setting only the fields its kind uses
 * and leaving the rest empty. The values are then rendered two ways: display for the user and
 * debug for broken-invariant texts. display_path and display_io_error turn paths and system errors
 * into text for both. unreadable_file and refused_file wrap a file the user named as a Failure,
 * and broken_invariant ends the process when the program's own rules fail.
 */
#include "core/error.hpp"

#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/text.hpp"

namespace quillrake::core {

// Only Io keeps a source error code; every other kind leaves it default-constructed, and the
// defaulted operator== compares it like any other field.
CoreError CoreError::io(std::filesystem::path path, std::error_code source, std::string detail) {
  CoreError e(Kind::Io);
  e.path_ = std::move(path);
  e.source_ = source;
  e.detail_ = std::move(detail);
  return e;
}

CoreError CoreError::manifest_parse(std::filesystem::path path, std::string detail) {
  CoreError e(Kind::ManifestParse);
  e.path_ = std::move(path);
  e.detail_ = std::move(detail);
  return e;
}

CoreError CoreError::registry_lookup(std::string package, std::string detail) {
  CoreError e(Kind::RegistryLookup);
  e.package_ = std::move(package);
  e.detail_ = std::move(detail);
  return e;
}

CoreError CoreError::patch_failed(std::filesystem::path path, std::string detail) {
  CoreError e(Kind::PatchFailed);
  e.path_ = std::move(path);
  e.detail_ = std::move(detail);
  return e;
}

// The hint is stored in detail_, so display and debug decide whether a hint follows by whether
// detail_ is empty.
CoreError CoreError::no_manifest(std::filesystem::path path, std::string hint) {
  CoreError e(Kind::NoManifest);
  e.path_ = std::move(path);
  e.detail_ = std::move(hint);
  return e;
}

CoreError CoreError::failure(std::string subject, std::string detail) {
  CoreError e(Kind::Failure);
  e.subject_ = std::move(subject);
  e.detail_ = std::move(detail);
  return e;
}

// For example, what "config" with a missing a.toml gives the subject "failed to read config
// a.toml" and the system's reason as the detail.
CoreError unreadable_file(std::string_view what, const std::filesystem::path& path, std::error_code source) {
  return CoreError::failure("failed to read " + std::string(what) + " " + display_path(path),
                            display_io_error(source));
}

CoreError refused_file(std::string_view what, const std::filesystem::path& path, std::string detail) {
  return CoreError::failure(std::string(what) + " " + display_path(path), std::move(detail));
}

std::string display_path(const std::filesystem::path& path) {
  return to_utf8_lossy(path.native());
}

std::string display_io_error(const std::error_code& ec) {
  // System and generic codes are printed from their number as "reason (os error N)". Codes of any
  // other category use their own message, because their value need not be an errno.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category()) {
    return std::string(std::strerror(ec.value())) + " (os error " + std::to_string(ec.value()) + ")";
  }
  return ec.message();
}

std::string CoreError::display() const {
  switch (kind_) {
    case Kind::Io:
      // An Io built by read_utf8_file already holds the system's reason or the UTF-8 position in
      // its detail, so source_ is not shown separately.
      return "failed to read manifest at " + display_path(path_) + (detail_.empty() ? "" : ": " + detail_);
    case Kind::ManifestParse:
      return "failed to parse manifest at " + display_path(path_);
    case Kind::RegistryLookup:
      // The label is mostly a name from a manifest, whose length nothing bounds.
      return "registry lookup failed for package `" + shown_text(package_) + "`: " + detail_;
    case Kind::PatchFailed:
      return "failed to apply patch to " + display_path(path_);
    case Kind::NoManifest:
      return "no manifest found in " + display_path(path_) + (detail_.empty() ? "" : "; " + detail_);
    case Kind::Failure:
      return subject_ + ": " + detail_;
  }
  // Reached only if kind_ holds a value outside the enumerators, since the switch returns for each
  // one.
  return {};
}

std::string CoreError::debug() const {
  // The path is quoted from its native form rather than from display_path's lossy conversion.
  auto p = debug_quote(path_.native());
  switch (kind_) {
    case Kind::Io:
      // The detail field is printed only when it is set, so an Io without detail shows just the
      // path and the source.
      if (detail_.empty())
        return "Io { path: " + p + ", source: " + debug_quote(display_io_error(source_)) + " }";
      return "Io { path: " + p + ", source: " + debug_quote(display_io_error(source_)) +
             ", detail: " + debug_quote(detail_) + " }";
    case Kind::ManifestParse:
      return "ManifestParse { path: " + p + ", detail: " + debug_quote(detail_) + " }";
    case Kind::RegistryLookup:
      return "RegistryLookup { package: " + debug_quote(package_) + ", detail: " + debug_quote(detail_) +
             " }";
    case Kind::PatchFailed:
      return "PatchFailed { path: " + p + ", detail: " + debug_quote(detail_) + " }";
    case Kind::NoManifest:
      if (detail_.empty()) return "NoManifest { path: " + p + " }";
      return "NoManifest { path: " + p + ", hint: " + debug_quote(detail_) + " }";
    case Kind::Failure:
      return "Failure { subject: " + debug_quote(subject_) + ", detail: " + debug_quote(detail_) + " }";
  }
  return {};
}

void broken_invariant(const std::string& message) {
  std::string line = message + "\n";
  // A plain write: stdio may itself be the thing that broke.
  [[maybe_unused]] auto n = ::write(STDERR_FILENO, line.data(), line.size());
  // _Exit skips atexit handlers and stream flushing, so nothing runs after the message is written;
  // callers see exit status 101 for a broken invariant.
  std::_Exit(101);
}

}  // namespace quillrake::core
