/*
 * Turns each official release index into a ReleaseIndexResult. Each read_* coroutine fetches a
 * document through the registry, and the matching parse_* function checks its shape and gathers
 * candidate version texts in document order. Where the index carries dates, it also sets
 * date_latest. The JSON helpers treat a member of the wrong type like a missing one, so odd
 * elements are skipped instead of failing the read. The Rust reader reads the TOML channel
 * manifest and either answers at once or also fetches the GitHub release list.
 */
#include "tools/release_indexes.hpp"

#include <utility>

#include "core/ascii.hpp"
#include "core/regex.hpp"
#include "tools/rust_channel.hpp"
#include "tools/xml_document.hpp"

namespace quillrake::tools {

namespace {

namespace async = core::async;
using core::CoreError;
using Json = nlohmann::ordered_json;

// The pointer aims into `element` and is valid only while that JSON lives. It is null for a
// non-object, a missing member or a non-string member.
const std::string* string_member(const Json& element, std::string_view name) {
  if (!element.is_object()) return nullptr;
  auto it = element.find(name);
  if (it == element.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

// "draft" and "snapshot" exclude an element only when they hold true.
bool member_is_true(const Json& element, std::string_view name) {
  if (!element.is_object()) return false;
  auto it = element.find(name);
  // Only a JSON boolean true counts; a string "true" or the number 1 does not.
  return it != element.end() && it->is_boolean() && it->get<bool>();
}

std::string strip_leading(std::string_view text, std::string_view prefix) {
  // The empty-prefix guard is needed because starts_with("") is always true, so the loop would
  // never end. Example: "vv1.2" with prefix "v" gives "1.2".
  if (!prefix.empty()) {
    while (text.starts_with(prefix)) text.remove_prefix(prefix.size());
  }
  return std::string(text);
}

// The element whose member text is greatest, compared byte by byte; a missing or non-string
// member counts as empty, and a later element wins a tie.
template <class Keep>
const Json* greatest_by(const Json& array, std::string_view member, Keep keep) {
  const Json* best = nullptr;
  std::string_view best_text;
  for (const Json& element : array) {
    if (!keep(element)) continue;
    const std::string* text = string_member(element, member);
    std::string_view value = text ? std::string_view(*text) : std::string_view();
    // Using >= lets the later element win ties. Texts are compared as raw bytes, so "9" sorts
    // above "10".
    if (!best || value >= best_text) {
      best = &element;
      best_text = value;
    }
  }
  return best;
}

// url and label are taken by value so they live in the coroutine frame across the suspension.
async::Task<std::expected<Json, CoreError>> fetch_document(const ToolRegistry* registry, std::string url,
                                                           std::string label) {
  co_return co_await fetch_official_json(*registry, std::move(url), std::move(label));
}

// Group 1 captures the API level digits and group 2 the element body. The body capture is lazy so
// it stops at the first closing tag.
constexpr std::string_view kAndroidPattern =
    R"re(<remotePackage\b[^>]*path="platforms;android-([0-9]+)"[^>]*>([\s\S]*?)</remotePackage>)re";

}  // namespace

std::vector<std::string> collect_jdk_semvers(const Json& versions) {
  std::vector<std::string> out;
  if (!versions.is_array()) return out;
  for (const Json& element : versions) {
    // Elements without a string "semver" are skipped silently.
    if (const std::string* semver = string_member(element, "semver")) out.push_back(*semver);
  }
  return out;
}

std::vector<std::string> collect_gradle_release_versions(const Json& versions) {
  std::vector<std::string> out;
  if (!versions.is_array()) return out;
  for (const Json& element : versions) {
    if (member_is_true(element, "snapshot")) continue;
    if (const std::string* version = string_member(element, "version")) out.push_back(*version);
  }
  return out;
}

std::expected<std::vector<std::string>, CoreError> collect_android_platform_levels(std::string_view text) {
  auto found = core::regex_find_all(kAndroidPattern, text);
  if (!found)
    return std::unexpected(
        CoreError::registry_lookup("android-sdk", "pattern matching failed: " + found.error().message));
  std::vector<std::string> out;
  for (const core::RegexMatch& m : *found) {
    // A match is skipped if either group is unset.
    if (!m[1] || !m[2]) continue;
    std::string_view body = text.substr(m[2]->first, m[2]->second - m[2]->first);
    // Preview packages and packages marked obsolete are not offered as platform levels.
    if (body.find("<preview>") != std::string_view::npos ||
        body.find("<obsolete>true</obsolete>") != std::string_view::npos) {
      continue;
    }
    out.emplace_back(text.substr(m[1]->first, m[1]->second - m[1]->first));
  }
  return out;
}

std::vector<std::string> release_tags_of(const Json& document, std::string_view prefix) {
  std::vector<std::string> out;
  if (!document.is_array()) return out;
  for (const Json& element : document) {
    if (member_is_true(element, "draft")) continue;
    if (const std::string* tag = string_member(element, "tag_name"))
      out.push_back(strip_leading(*tag, prefix));
  }
  return out;
}

ReleaseIndexOutcome parse_jdk_releases(const Json& document) {
  const Json* versions = nullptr;
  if (document.is_object()) {
    auto it = document.find("versions");
    if (it != document.end() && it->is_array()) versions = &*it;
  }
  // Only a missing or non-array "versions" fails; an empty array gives no candidates.
  if (!versions) return std::unexpected(CoreError::registry_lookup("jdk", "missing release index"));
  return ReleaseIndexResult{collect_jdk_semvers(*versions), std::nullopt};
}

ReleaseIndexOutcome parse_yarn_tags(const Json& document) {
  const Json* tags = nullptr;
  if (document.is_object()) {
    auto it = document.find("tags");
    if (it != document.end()) tags = &*it;
  }
  ReleaseIndexResult result;
  // "tags" may be an array, where only its string entries are used, or an object, whose keys are
  // the tags in document order. Anything else is an error.
  if (tags && tags->is_array()) {
    for (const Json& tag : *tags) {
      if (tag.is_string()) result.candidates.push_back(tag.get<std::string>());
    }
  } else if (tags && tags->is_object()) {
    for (auto it = tags->begin(); it != tags->end(); ++it) result.candidates.push_back(it.key());
  } else {
    return std::unexpected(CoreError::registry_lookup("yarn", "invalid official Yarn tags"));
  }
  return result;
}

ReleaseIndexOutcome parse_node_index(const Json& document, std::string_view current) {
  if (!document.is_array())
    return std::unexpected(CoreError::registry_lookup("node", "invalid release index"));
  // Any text starting with "lts", and also "--lts", limits candidates to LTS elements.
  bool lts = current.starts_with("lts") || current == "--lts";
  std::optional<std::string_view> codename;
  if (current.starts_with("lts/") && current != "lts/*") codename = current.substr(4);

  ReleaseIndexResult result;
  for (const Json& element : document) {
    if (lts) {
      if (!element.is_object()) continue;
      auto it = element.find("lts");
      // Elements with no "lts" member or with "lts": false are excluded. Any other value, such as
      // a codename string, keeps the element.
      if (it == element.end() || (it->is_boolean() && !it->get<bool>())) continue;
    }
    if (codename) {
      const std::string* name = string_member(element, "lts");
      if (!name || !core::ascii_iequals(*name, *codename)) continue;
    }
    if (const std::string* version = string_member(element, "version")) {
      result.candidates.push_back(strip_leading(*version, "v"));
    }
  }
  // date_latest is taken over the whole index, ignoring the LTS filter, and its leading "v" is
  // stripped.
  if (const Json* newest = greatest_by(document, "date", [](const Json&) { return true; })) {
    if (const std::string* version = string_member(*newest, "version")) {
      result.date_latest = strip_leading(*version, "v");
    }
  }
  return result;
}

// This parser never fails; a non-array document gives an empty result.
ReleaseIndexResult parse_bun_releases(const Json& document) {
  ReleaseIndexResult result;
  if (document.is_array()) {
    const Json* newest =
        greatest_by(document, "published_at", [](const Json& e) { return !member_is_true(e, "draft"); });
    if (newest) {
      if (const std::string* tag = string_member(*newest, "tag_name"))
        result.date_latest = strip_leading(*tag, "bun-v");
    }
  }
  result.candidates = release_tags_of(document, "bun-v");
  return result;
}

ReleaseIndexOutcome parse_gradle_versions(const Json& document) {
  if (!document.is_array()) {
    return std::unexpected(CoreError::registry_lookup("gradle", "invalid distribution metadata"));
  }
  ReleaseIndexResult result{collect_gradle_release_versions(document), std::nullopt};
  // Snapshot builds are ignored when choosing the newest by buildTime, just as
  // collect_gradle_release_versions leaves them out of the candidates.
  const Json* newest =
      greatest_by(document, "buildTime", [](const Json& e) { return !member_is_true(e, "snapshot"); });
  if (newest) {
    if (const std::string* version = string_member(*newest, "version")) result.date_latest = *version;
  }
  return result;
}

ReleaseIndexOutcome parse_android_platforms(std::string_view text) {
  // The text must pass the XML document check before the regex scan.
  if (auto checked = check_xml_document(text, "android-sdk"); !checked)
    return std::unexpected(checked.error());
  auto levels = collect_android_platform_levels(text);
  if (!levels) return std::unexpected(levels.error());
  return ReleaseIndexResult{std::move(*levels), std::nullopt};
}

async::Task<ReleaseIndexOutcome> read_jdk_releases(const ToolRegistry* registry, gradle::GradleDeclaration) {
  std::expected<Json, CoreError> doc =
      co_await fetch_document(registry, registry->sources.adoptium_releases_url, "jdk");
  if (!doc) co_return std::unexpected(doc.error());
  co_return parse_jdk_releases(*doc);
}

async::Task<ReleaseIndexOutcome> read_yarn_tags(const ToolRegistry* registry, gradle::GradleDeclaration) {
  std::expected<Json, CoreError> doc =
      co_await fetch_document(registry, registry->sources.yarn_tags_url, "yarn");
  if (!doc) co_return std::unexpected(doc.error());
  co_return parse_yarn_tags(*doc);
}

async::Task<ReleaseIndexOutcome> read_node_index(const ToolRegistry* registry,
                                                 gradle::GradleDeclaration declaration) {
  std::expected<Json, CoreError> doc =
      co_await fetch_document(registry, registry->sources.node_index_url, "node");
  if (!doc) co_return std::unexpected(doc.error());
  co_return parse_node_index(*doc, declaration.declaration.current);
}

async::Task<ReleaseIndexOutcome> read_bun_releases(const ToolRegistry* registry, gradle::GradleDeclaration) {
  std::string url = registry->sources.github_api_url + "/repos/oven-sh/bun/releases?per_page=100";
  std::expected<Json, CoreError> doc = co_await fetch_document(registry, std::move(url), "bun");
  if (!doc) co_return std::unexpected(doc.error());
  co_return parse_bun_releases(*doc);
}

async::Task<RustChannelOutcome> read_rust_channel(const ToolRegistry* registry,
                                                  gradle::GradleDeclaration declaration,
                                                  core::TargetLevel level) {
  // Every "channel-rust-stable" in the configured URL is replaced by the pin's channel, such as
  // "channel-rust-beta".
  std::string url = replace_channel_name(registry->sources.rust_channel_url,
                                         "channel-rust-" + rust_channel_of(declaration.declaration.current));
  std::expected<std::string, CoreError> text =
      co_await fetch_official_text(*registry, std::move(url), "rust");
  if (!text) co_return std::unexpected(text.error());
  std::expected<std::string, CoreError> version = parse_rust_channel_version(std::move(*text));
  if (!version) co_return std::unexpected(version.error());
  // With a reason set on the declaration, the manifest version is returned as a finished lookup
  // and the release list is not fetched.
  if (declaration.reason) co_return ecosystems::VersionLookup{*version, std::nullopt};
  // For levels other than Patch and Minor, the manifest version alone is both the only candidate
  // and date_latest.
  if (level != core::TargetLevel::Patch && level != core::TargetLevel::Minor) {
    co_return ReleaseIndexResult{{*version}, *version};
  }
  std::string list_url = registry->sources.github_api_url + "/repos/rust-lang/rust/releases?per_page=100";
  std::expected<Json, CoreError> releases = co_await fetch_document(registry, std::move(list_url), "rust");
  if (!releases) co_return std::unexpected(releases.error());
  // An empty prefix leaves the tag names as they are.
  co_return ReleaseIndexResult{release_tags_of(*releases, ""), std::nullopt};
}

async::Task<ReleaseIndexOutcome> read_gradle_versions(const ToolRegistry* registry,
                                                      gradle::GradleDeclaration) {
  std::expected<Json, CoreError> doc =
      co_await fetch_document(registry, registry->sources.gradle_versions_url, "gradle");
  if (!doc) co_return std::unexpected(doc.error());
  co_return parse_gradle_versions(*doc);
}

async::Task<ReleaseIndexOutcome> read_android_platforms(const ToolRegistry* registry,
                                                        gradle::GradleDeclaration) {
  std::expected<std::string, CoreError> text =
      co_await fetch_official_text(*registry, registry->sources.android_repository_url, "android-sdk");
  if (!text) co_return std::unexpected(text.error());
  co_return parse_android_platforms(*text);
}

}  // namespace quillrake::tools
