/*
 * Routes one tool declaration to the source that answers it and turns that answer into a lookup
 * result. resolve_tool_version_source sends Maven-section declarations that are to be looked up to
 * the Maven metadata path, and every other declaration to resolve_other_tool. That function
 * refuses a reason that is not a preserved channel, hands npm, pnpm and Yarn 1 to an npm registry
 * client, and reads an official release index for the other named tools. A Rust channel read can
 * come back already finished; any other index's candidates go through select_tool_version.
 */
#include "tools/version_source.hpp"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "core/ascii.hpp"
#include "core/semver.hpp"
#include "core/text.hpp"
#include "core/versions.hpp"
#include "ecosystems/npm/npm_client.hpp"
#include "tools/maven_metadata.hpp"
#include "tools/release_indexes.hpp"
#include "tools/tool_version_choice.hpp"

namespace quillrake::tools {

namespace {

namespace async = core::async;
using core::CoreError;
using core::DependencySection;
using core::strip_leading_v;
using core::TargetLevel;
using ecosystems::VersionLookup;
using LookupResult = std::expected<VersionLookup, CoreError>;

// Yarn 2 and later publish through their own tags document; Yarn 1 and anything that is not a
// plain major number (a word such as "berry") go to the npm registry.
bool is_modern_yarn(std::string_view current) {
  // Example: "v3.6.1" becomes "3.6.1", its major is "3" and the result is true; "1.22.19" gives
  // false, and "berry" fails the digit check.
  std::string_view text = strip_leading_v(current);
  std::string_view major = text.substr(0, text.find('.'));
  // The digit check runs before parsing so that an empty major or any non-digit character counts
  // as not modern.
  if (major.empty() || !std::all_of(major.begin(), major.end(), core::is_digit)) return false;
  std::uint64_t value = 0;
  // A digit run too long for 64 bits sets an error code and so counts as not modern rather than
  // wrapping.
  auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  return ec == std::errc() && end == major.data() + major.size() && value >= 2;
}

bool is_android_sdk_level(std::string_view name) {
  return name == "android.targetSdk" || name == "android.compileSdk";
}

async::Task<LookupResult> resolve_maven_side(const ToolRegistry* registry,
                                             const gradle::GradleDeclaration* declaration,
                                             TargetLevel level) {
  // Any failure to read the metadata is passed on unchanged, and no selection is made.
  std::expected<std::vector<std::string>, CoreError> versions =
      co_await resolve_maven_metadata_version(registry, declaration);
  if (!versions) co_return std::unexpected(versions.error());
  co_return select_maven_version(*versions, declaration->declaration.current, level,
                                 declaration->declaration.name);
}

// The release index of an official source; a Rust channel pin comes back finished.
async::Task<RustChannelOutcome> read_official_source(const ToolRegistry* registry,
                                                     gradle::GradleDeclaration declaration,
                                                     TargetLevel level) {
  const std::string name = declaration.declaration.name;
  // This error stays in place only when the name matches none of the branches below.
  ReleaseIndexOutcome read =
      std::unexpected(CoreError::registry_lookup(name, "unsupported development tool"));
  // Rust returns here because its outcome may already be a finished VersionLookup rather than a
  // release index.
  if (name == "rust") co_return co_await read_rust_channel(registry, std::move(declaration), level);
  if (name == "yarn") {
    read = co_await read_yarn_tags(registry, std::move(declaration));
  } else if (name == "node") {
    read = co_await read_node_index(registry, std::move(declaration));
  } else if (name == "bun") {
    read = co_await read_bun_releases(registry, std::move(declaration));
  } else if (name == "jdk") {
    read = co_await read_jdk_releases(registry, std::move(declaration));
  } else if (name == "gradle") {
    read = co_await read_gradle_versions(registry, std::move(declaration));
  } else if (is_android_sdk_level(name)) {
    read = co_await read_android_platforms(registry, std::move(declaration));
  }
  // The error is moved from a ReleaseIndexOutcome into the wider RustChannelOutcome type.
  if (!read) co_return std::unexpected(read.error());
  co_return std::move(*read);
}

}  // namespace

// A client of its own on the registry's shared fetcher, so the document is fetched once per run
// even when package.json lookups ask for the same package.
async::Task<LookupResult> lookup_npm_tool_version(const ToolRegistry* registry,
                                                  ecosystems::DependencyDeclaration declaration,
                                                  TargetLevel level) {
  const std::string name = declaration.name;
  npm::NpmClient client = npm::new_npm_client(registry->sources.npm_registry_url, registry->metadata);
  // The pointer refers to the parameter inside the coroutine frame, which stays alive across the
  // co_await.
  std::vector<const ecosystems::DependencyDeclaration*> one{&declaration};
  std::vector<npm::NpmLookupEntry> results =
      co_await npm::lookup_npm_packages(std::move(client), std::move(one), level);
  // Only the first entry is used, and an empty reply becomes a lookup error named after the tool.
  if (results.empty()) co_return std::unexpected(CoreError::registry_lookup(name, "empty npm response"));
  co_return std::move(results.front().second);
}

namespace {

// Every declaration that is not a Maven coordinate looked up.
async::Task<LookupResult> resolve_other_tool(const ToolRegistry* registry,
                                             const gradle::GradleDeclaration* declaration,
                                             TargetLevel level) {
  const std::string name = declaration->declaration.name;
  const std::string current = declaration->declaration.current;
  const DependencySection section = declaration->declaration.section;
  const bool channel = declaration->reason.has_value();
  // A non-channel reason fails here before any request is made; a channel reason is still looked
  // up, but `channel` later clears its selection.
  if (declaration->reason && !declaration->reason->starts_with(kChannelReasonPrefix))
    co_return std::unexpected(
        CoreError::failure("`" + core::shown_text(name) + "` not looked up", *declaration->reason));

  // Yarn is split by its current text, so "1.22.19" goes to npm while "4.1.0" falls through to the
  // Yarn tags.
  if (name == "npm" || name == "pnpm" || (name == "yarn" && !is_modern_yarn(current))) {
    // Only the name, current text, path version and section are carried into the npm lookup.
    ecosystems::DependencyDeclaration copy;
    copy.name = name;
    copy.current = current;
    copy.path_version = declaration->declaration.path_version;
    copy.section = section;
    co_return co_await lookup_npm_tool_version(registry, std::move(copy), level);
  }

  // This list must match the branches of read_official_source; any name outside it fails here
  // without a read.
  const bool routed = name == "yarn" || name == "node" || name == "bun" || name == "rust" || name == "jdk" ||
                      name == "gradle" || is_android_sdk_level(name);
  if (!routed) co_return std::unexpected(CoreError::registry_lookup(name, "unsupported development tool"));

  // Passed by copy, because read_official_source moves its declaration into whichever reader it
  // calls.
  RustChannelOutcome read = co_await read_official_source(registry, *declaration, level);
  if (!read) co_return std::unexpected(read.error());
  if (auto* finished = std::get_if<VersionLookup>(&*read)) co_return *finished;
  const ReleaseIndexResult& index = std::get<ReleaseIndexResult>(*read);
  LookupResult chosen = select_tool_version(index.candidates, current, level, index.date_latest);
  if (!chosen) co_return std::unexpected(chosen.error());
  // A preserved channel keeps the latest version but reports no selection to apply.
  if (channel) chosen->selected.reset();
  // Toolchain pins other than gradle have their selection passed through pin_version_text together
  // with the current text.
  if (section == DependencySection::Toolchain && name != "gradle" && chosen->selected)
    chosen->selected = pin_version_text(*chosen->selected, current);
  co_return *chosen;
}

}  // namespace

// Not a coroutine: a Maven lookup, of which a build may hold many thousands at once, holds no more
// than its own frames.
async::Task<LookupResult> resolve_tool_version_source(const ToolRegistry* registry,
                                                      const gradle::GradleDeclaration* declaration,
                                                      TargetLevel level) {
  // This is the same reason test that resolve_other_tool makes. A Maven-section declaration with
  // some other reason falls through and fails there as not looked up.
  const bool looked_up = !declaration->reason || declaration->reason->starts_with(kChannelReasonPrefix);
  if (looked_up && core::is_maven_section(declaration->declaration.section))
    return resolve_maven_side(registry, declaration, level);
  return resolve_other_tool(registry, declaration, level);
}

}  // namespace quillrake::tools
