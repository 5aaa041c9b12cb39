// Versions of Gradle plugins and Maven coordinates, read from the maven-metadata.xml of every
// repository the project declares. The source fails closed: a declared repository that may not be
// asked, or that fails, makes the whole answer an error, because versions published only there
// would otherwise be missed. Only "not found" is tolerated while another repository answered.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools {

// The built-in public repositories, all https, without a trailing "/".
inline constexpr std::string_view kPublicMavenRepositories[] = {
    "https://dl.google.com/dl/android/maven2", "https://maven.google.com",
    "https://repo.maven.apache.org/maven2",    "https://repo1.maven.org/maven2",
    "https://plugins.gradle.org/m2",
};

inline constexpr std::string_view kUnauthorizedRepositoryNote =
    "private or unsupported repository: authorize a literal endpoint with --maven-config";

// True for one of `public_repositories`, compared exactly after trailing "/" are removed.
bool is_public_maven_repository(
    std::string_view url, std::span<const std::string_view> public_repositories = kPublicMavenRepositories);

// "group:artifact" of a declaration: the Android and Kotlin plugin ids map to their plugin
// artifacts, any other plugin id to its marker artifact, anything else is its own name.
std::string maven_coordinate_of(const gradle::GradleDeclaration& declaration);

// Group and artifact of a coordinate, or RegistryLookup {label, "invalid Maven coordinate" |
// "unsupported Maven coordinate"}.
[[nodiscard]] std::expected<std::pair<std::string, std::string>, core::CoreError> split_maven_coordinate(
    std::string_view coordinate, const std::string& label);

// Every <version> element's text, in document order, after a well-formedness check.
[[nodiscard]] std::expected<std::vector<std::string>, core::CoreError> parse_maven_metadata_versions(
    std::string_view text, const std::string& label);

// All declared repositories' versions, in repository order then document order (duplicates
// possible). Failures are RegistryLookup with the declaration's name. The registry and the
// declaration must outlive the task.
core::async::Task<std::expected<std::vector<std::string>, core::CoreError>> resolve_maven_metadata_version(
    const ToolRegistry* registry, const gradle::GradleDeclaration* declaration);

namespace detail {
// The same against another list of public repositories (tests hand loopback ones).
core::async::Task<std::expected<std::vector<std::string>, core::CoreError>> resolve_maven_metadata_version(
    const ToolRegistry* registry, const gradle::GradleDeclaration* declaration,
    std::span<const std::string_view> public_repositories);
}  // namespace detail

}  // namespace quillrake::tools
