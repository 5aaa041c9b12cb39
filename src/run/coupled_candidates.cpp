/*
 * Fetches the published version lists of the coupled Gradle-side tools and trims them into one
 * candidate list per declaration. fetch_coupled_source picks the source from the declaration's
 * section or name and awaits exactly one fetch helper. finish_candidate_list then keeps what
 * tools::normalize_tool_version accepts between the pin and the selection, adds the pin itself,
 * and orders the result newest first with one text per version.
 */
#include "run/coupled_candidates.hpp"

#include <algorithm>
#include <utility>

#include "core/ascii.hpp"
#include "core/versions.hpp"
#include "tools/maven_metadata.hpp"
#include "tools/release_indexes.hpp"
#include "tools/tool_version_choice.hpp"

namespace quillrake::run {

namespace {

using core::CoreError;
using core::strip_leading_v;

core::async::Task<CandidateList> fetch_jdk_versions(const tools::ToolRegistry* registry) {
  auto fetch = tools::fetch_official_json(*registry, registry->sources.adoptium_releases_url, "jdk");
  auto doc = co_await fetch;
  if (!doc) co_return std::unexpected(doc.error());
  // A document that is not an object, or has no "versions" array, is a lookup error rather than an
  // empty list.
  if (!doc->is_object())
    co_return std::unexpected(CoreError::registry_lookup("jdk", "invalid release index"));
  auto versions = doc->find("versions");
  if (versions == doc->end() || !versions->is_array())
    co_return std::unexpected(CoreError::registry_lookup("jdk", "invalid release index"));
  co_return tools::collect_jdk_semvers(*versions);
}

core::async::Task<CandidateList> fetch_gradle_versions(const tools::ToolRegistry* registry) {
  auto fetch = tools::fetch_official_json(*registry, registry->sources.gradle_versions_url, "gradle");
  auto doc = co_await fetch;
  if (!doc) co_return std::unexpected(doc.error());
  auto parsed = tools::parse_gradle_versions(*doc);
  // Parse errors of the Gradle index pass through unchanged.
  if (!parsed) co_return std::unexpected(parsed.error());
  co_return std::move(parsed->candidates);
}

core::async::Task<CandidateList> fetch_android_levels(const tools::ToolRegistry* registry) {
  auto fetch = tools::fetch_official_text(*registry, registry->sources.android_repository_url, "android SDK");
  auto text = co_await fetch;
  if (!text) co_return std::unexpected(text.error());
  co_return tools::collect_android_platform_levels(*text);
}

}  // namespace

std::optional<core::SemVer> parse_pin_version(std::string_view text) {
  // The leading v is dropped and the text padded before parsing, so a short pin can still parse;
  // nullopt when it cannot.
  auto parsed = core::parse_semver(core::pad_to_three(strip_leading_v(text)));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

core::async::Task<CandidateList> fetch_coupled_source(const tools::ToolRegistry* registry,
                                                      const gradle::GradleDeclaration* declaration,
                                                      std::span<const std::string_view> public_repositories) {
  const auto& d = declaration->declaration;
  // The Maven section is checked before the names, so a Maven declaration named "jdk" or "gradle"
  // still reads Maven metadata.
  if (core::is_maven_section(d.section)) {
    auto fetch = tools::detail::resolve_maven_metadata_version(registry, declaration, public_repositories);
    CandidateList list = co_await fetch;
    co_return list;
  }
  if (d.name == "jdk") {
    auto fetch = fetch_jdk_versions(registry);
    CandidateList list = co_await fetch;
    co_return list;
  }
  if (d.name == "gradle") {
    auto fetch = fetch_gradle_versions(registry);
    CandidateList list = co_await fetch;
    co_return list;
  }
  if (d.name == "android.targetSdk" || d.name == "android.compileSdk") {
    auto fetch = fetch_android_levels(registry);
    CandidateList list = co_await fetch;
    co_return list;
  }
  // Any other name is an error, not an empty list.
  co_return std::unexpected(CoreError::registry_lookup(d.name, "not a coupled tool"));
}

CandidateList finish_candidate_list(std::vector<std::string> source,
                                    const gradle::GradleDeclaration& declaration, std::string_view selected,
                                    core::TargetLevel level) {
  const auto& d = declaration.declaration;
  std::optional<core::SemVer> lower = parse_pin_version(d.current);
  // Both the current pin and the selection must parse; each failure gets its own message naming
  // the declaration.
  if (!lower) return std::unexpected(CoreError::registry_lookup(d.name, "non-numeric pin"));
  std::optional<core::SemVer> upper = parse_pin_version(selected);
  if (!upper) return std::unexpected(CoreError::registry_lookup(d.name, "non-numeric selection"));

  std::vector<std::pair<core::SemVer, std::string>> kept;
  for (auto& text : source) {
    if (auto v = tools::normalize_tool_version(std::move(text), declaration, *lower, *upper, level))
      kept.push_back(std::move(*v));
  }
  // The current pin is always added, so the list is never empty and always contains what is
  // written now.
  kept.emplace_back(*lower, std::string(strip_leading_v(d.current)));
  // Newest version first; equal versions are ordered by text, so "17" comes before "17.0.0".
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) {
    if (auto order = a.first <=> b.first; order != 0) return order > 0;
    return a.second < b.second;
  });
  // std::unique keeps the first of each run of equal versions, which after the sort is the
  // smallest text.
  kept.erase(
      std::unique(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first == b.first; }),
      kept.end());
  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& [version, text] : kept) out.push_back(std::move(text));
  return out;
}

}  // namespace quillrake::run
