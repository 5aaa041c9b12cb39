// The versions each coupled Gradle tool could move to, read from the tool's own release source and
// narrowed to the range between its pin and its selected version. The compatibility search picks
// from these lists.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/async/task.hpp"
#include "core/error.hpp"
#include "core/semver.hpp"
#include "core/vocabulary.hpp"
#include "gradle/project_model.hpp"
#include "tools/tool_registry.hpp"

namespace quillrake::run {

using CandidateList = std::expected<std::vector<std::string>, core::CoreError>;

// Every leading "v" removed, completed to three parts, read as a semantic version.
std::optional<core::SemVer> parse_pin_version(std::string_view text);

// The published versions of the declaration's tool, in source order: Maven metadata for the
// "maven" and "plugins" sections, the JDK, Gradle and Android release indexes by name. Everything
// pointed to must outlive the task; `public_repositories` are the Maven repositories asked without
// configuration.
core::async::Task<CandidateList> fetch_coupled_source(const tools::ToolRegistry* registry,
                                                      const gradle::GradleDeclaration* declaration,
                                                      std::span<const std::string_view> public_repositories);

// The candidates of one declaration from its source list: the versions between the pin and the
// selection within `level`, plus the pin, greatest first, each version once (the first spelling in
// text order wins). Fails when the pin or the selection does not read as a version.
[[nodiscard]] CandidateList finish_candidate_list(std::vector<std::string> source,
                                                  const gradle::GradleDeclaration& declaration,
                                                  std::string_view selected, core::TargetLevel level);

}  // namespace quillrake::run
