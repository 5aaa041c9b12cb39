// Checksums and hashes that must change together with a pinned version: the distributionSha256Sum
// of a Gradle wrapper and the hash suffix of a packageManager pin. Each new value is taken from the
// official sources before anything is written and becomes an extra edit of the same file.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/gradle_adapter.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools {

// Package-manager files are downloaded only below these prefixes. They are fixed here rather than
// read from the configured endpoints, so that a changed endpoint can never make us hash (and pin) a
// file from somewhere else.
inline constexpr std::string_view kTrustedNpmPrefix = "https://registry.npmjs.org/";
inline constexpr std::string_view kTrustedYarnPrefix = "https://repo.yarnpkg.com/";

struct TrustedDownloadPrefixes {
  std::string npm{kTrustedNpmPrefix};
  std::string yarn{kTrustedYarnPrefix};
};

inline constexpr std::string_view kInvalidGradleChecksum = "invalid official SHA-256 response";
inline constexpr std::string_view kUnsupportedHashAlgorithm = "unsupported packageManager hash algorithm";
inline constexpr std::string_view kMissingNpmTarball = "missing npm tarball for integrity";
inline constexpr std::string_view kUntrustedTarball = "untrusted package manager tarball URL";

// The digest of `bytes` as lower-case hexadecimal for "sha1", "sha224", "sha256", "sha384" or
// "sha512" (compared exactly); nothing for any other name.
std::optional<std::string> integrity_digest_hex(std::string_view algorithm, std::string_view bytes);

// The body of a distribution's .sha256 file, trimmed of white space at both ends, when the rest is
// exactly 64 ASCII hexadecimal digits (kept as received); RegistryLookup {"gradle", ...} otherwise.
[[nodiscard]] std::expected<std::string, core::CoreError> read_gradle_checksum(std::string_view body);

// Yarn 2 and later are published as one yarn.js in the Yarn repository rather than on npm: true
// when the first "."-part of `version` is an unsigned decimal (optional leading "+") of at least 2.
bool is_yarn_berry_version(std::string_view version);

// False when no patch of `scan` has extra edits: the scan holds no wrapper checksum and no hashed
// packageManager pin. A file of many declarations then costs its patches no pass over them each.
bool has_integrity_values(const gradle::ProjectFileScan& scan);

// The extra edits that move with `patch`: the wrapper checksum first, then the packageManager
// hashes in declaration order. The first failure ends the call and drops the edits made so far.
// `registry` and `scan` must outlive the task.
core::async::Task<std::expected<std::vector<gradle::ExtraEdit>, core::CoreError>> prepare_integrity_edits(
    const ToolRegistry* registry, const gradle::ProjectFileScan* scan, ecosystems::VersionPatch patch);
// The same with other trusted prefixes (tests serve the downloads from loopback).
core::async::Task<std::expected<std::vector<gradle::ExtraEdit>, core::CoreError>> prepare_integrity_edits(
    const ToolRegistry* registry, const gradle::ProjectFileScan* scan, ecosystems::VersionPatch patch,
    TrustedDownloadPrefixes trusted);

// The wrapper checksum for a "gradle" toolchain patch when the scan has a checksum line and a
// distribution type; nothing otherwise.
core::async::Task<std::expected<std::optional<gradle::ExtraEdit>, core::CoreError>> fetch_gradle_checksum(
    const ToolRegistry* registry, const gradle::ProjectFileScan* scan, ecosystems::VersionPatch patch);

// The new hash of every hashed packageManager pin of the scan that `patch` moves.
core::async::Task<std::expected<std::vector<gradle::ExtraEdit>, core::CoreError>>
prepare_package_manager_integrity(const ToolRegistry* registry, const gradle::ProjectFileScan* scan,
                                  ecosystems::VersionPatch patch, TrustedDownloadPrefixes trusted);

}  // namespace quillrake::tools
