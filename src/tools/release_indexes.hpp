// Readers of the official release indexes: each fetches one document through the tool registry,
// checks its shape, and returns the published version texts in document order, plus the version
// published last where the source dates its releases.
#pragma once

#include <nlohmann/json.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/vocabulary.hpp"
#include "ecosystems/adapter.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::tools {

struct ReleaseIndexResult {
  // Document order; possibly empty, duplicates allowed.
  std::vector<std::string> candidates;
  std::optional<std::string> date_latest;

  friend bool operator==(const ReleaseIndexResult&, const ReleaseIndexResult&) = default;
};

using ReleaseIndexOutcome = std::expected<ReleaseIndexResult, core::CoreError>;
// A Rust channel pin is answered from the manifest alone, as a finished lookup.
using RustChannelOutcome =
    std::expected<std::variant<ReleaseIndexResult, ecosystems::VersionLookup>, core::CoreError>;

// The readers. The registry must outlive the task; failures are RegistryLookup with the reader's
// label ("jdk", "yarn", "node", "bun", "rust", "gradle", "android-sdk").
core::async::Task<ReleaseIndexOutcome> read_jdk_releases(const ToolRegistry* registry,
                                                         gradle::GradleDeclaration declaration);
core::async::Task<ReleaseIndexOutcome> read_yarn_tags(const ToolRegistry* registry,
                                                      gradle::GradleDeclaration declaration);
core::async::Task<ReleaseIndexOutcome> read_node_index(const ToolRegistry* registry,
                                                       gradle::GradleDeclaration declaration);
core::async::Task<ReleaseIndexOutcome> read_bun_releases(const ToolRegistry* registry,
                                                         gradle::GradleDeclaration declaration);
core::async::Task<RustChannelOutcome> read_rust_channel(const ToolRegistry* registry,
                                                        gradle::GradleDeclaration declaration,
                                                        core::TargetLevel level);
core::async::Task<ReleaseIndexOutcome> read_gradle_versions(const ToolRegistry* registry,
                                                            gradle::GradleDeclaration declaration);
core::async::Task<ReleaseIndexOutcome> read_android_platforms(const ToolRegistry* registry,
                                                              gradle::GradleDeclaration declaration);

// Collectors, also used by the run on documents it fetched itself.
std::vector<std::string> collect_jdk_semvers(const nlohmann::ordered_json& versions);
std::vector<std::string> collect_gradle_release_versions(const nlohmann::ordered_json& versions);
// `text` must be valid UTF-8 (as fetch_official_text returns it). Fails only when the pattern engine
// gives up on the text.
[[nodiscard]] std::expected<std::vector<std::string>, core::CoreError> collect_android_platform_levels(
    std::string_view text);
// The non-draft "tag_name" texts of a release list, every leading `prefix` removed; empty for a
// document that is not an array.
std::vector<std::string> release_tags_of(const nlohmann::ordered_json& document, std::string_view prefix);

// The document checks of the readers, on documents in hand.
[[nodiscard]] ReleaseIndexOutcome parse_jdk_releases(const nlohmann::ordered_json& document);
[[nodiscard]] ReleaseIndexOutcome parse_yarn_tags(const nlohmann::ordered_json& document);
[[nodiscard]] ReleaseIndexOutcome parse_node_index(const nlohmann::ordered_json& document,
                                                   std::string_view current);
ReleaseIndexResult parse_bun_releases(const nlohmann::ordered_json& document);
[[nodiscard]] ReleaseIndexOutcome parse_gradle_versions(const nlohmann::ordered_json& document);
[[nodiscard]] ReleaseIndexOutcome parse_android_platforms(std::string_view text);

}  // namespace quillrake::tools
