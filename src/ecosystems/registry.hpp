// Conventions shared by the registry clients of this layer.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/http/metadata.hpp"

namespace quillrake::ecosystems {

// The most a registry document may weigh: the fetcher's one document limit (32 MiB).
inline constexpr std::size_t kRegistryResponseLimit = core::kMetadataDocumentLimit;
// Requests in flight per client.
inline constexpr std::size_t kRegistryPermits = 10;
inline constexpr std::size_t kGithubPermits = 5;

// Log targets, one per client.
inline constexpr std::string_view kCargoRegistryTarget = "quillrake_rust::registry";
inline constexpr std::string_view kPypiRegistryTarget = "quillrake_python::registry";
inline constexpr std::string_view kNpmRegistryTarget = "quillrake_node::registry";
inline constexpr std::string_view kDockerRegistryTarget = "quillrake_docker::registry";
inline constexpr std::string_view kGithubRegistryTarget = "quillrake_github::registry";

// A configured base with every trailing "/" removed; request URLs are the base, one "/" and the
// request path. A base of slashes only becomes empty.
std::string trim_trailing_slashes(std::string_view base);

// A declaration whose name no registry could be asked for: nothing is requested, and the
// declaration stays as written. Failure {"invalid {kind}", "{name quoted} ({rule}); preserved"},
// where the rule says in words what is accepted; not a failed lookup, since none was made.
core::CoreError invalid_name_error(std::string_view kind, std::string_view rule, std::string_view name);

}  // namespace quillrake::ecosystems
