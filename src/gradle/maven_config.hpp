// The --maven-config allowlist: the Maven repositories the user allows the tool to ask, and the
// headers to send to each. Credentials come only from environment variables that the file names;
// their values never reach a log line or a message.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http/client.hpp"

namespace quillrake::gradle {

// Normalized repository URL -> headers sent there (empty, or exactly one "Authorization").
using MavenRepositoryAllowlist = std::map<std::string, core::HeaderList>;

inline constexpr std::uintmax_t kMavenConfigMaxBytes = 1024 * 1024;
inline constexpr std::size_t kMavenConfigMaxRepositories = 128;

// Reads and validates the file. A file that cannot be read fails with "failed to read Maven
// configuration {path}: {system's reason}", every other failure with "Maven configuration {path}:
// {reason}" (CoreError::Failure). No partial allowlist is ever returned.
[[nodiscard]] std::expected<MavenRepositoryAllowlist, core::CoreError> load_maven_config(
    const std::filesystem::path& path);

// The URL as serialized by the URL parser with every trailing "/" removed; https only, except
// http to a loopback host. Failures here and below are "Maven configuration: {reason}".
[[nodiscard]] std::expected<std::string, core::CoreError> validate_repository_url(std::string_view url);

// The value of a credential variable; its name must be ASCII letters, digits and "_".
[[nodiscard]] std::expected<std::string, core::CoreError> read_credential_env(std::string_view name);

}  // namespace quillrake::gradle
