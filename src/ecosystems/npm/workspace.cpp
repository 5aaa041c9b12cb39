/*
 * Finds the workspace packages that an npm manifest belongs to. Workspace patterns come from the
 * "workspaces" field of a package.json, as an array or as an object's "packages" array, and from
 * the "packages" list of a pnpm-workspace.yaml, read by a small line-based YAML reader. A
 * directory path relative to a root matches when some positive pattern matches it and no "!"
 * pattern does. WorkspaceIndex::packages_of tries the manifest's directory and its ancestors and
 * takes the first workspace that covers the directory. On the first request it walks below that
 * root and maps package names to their relative directories. State caches each directory's
 * workspace, or its absence, and each workspace's map.
 */
#include "ecosystems/npm/workspace.hpp"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/json/document.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"
#include "core/wildmatch.hpp"

namespace quillrake::npm {

namespace fs = std::filesystem;

namespace {

// ---- pnpm-workspace.yaml ----------------------------------------------------------------------

std::size_t indentation(std::string_view line) {
  // Only spaces and tabs count; a result of 0 tells a new top-level key from a nested line.
  std::size_t n = 0;
  while (n < line.size() && (line[n] == ' ' || line[n] == '\t')) ++n;
  return n;
}

// A scalar as YAML writes one in a list: quoted ('a''b', "a\"b") or plain up to a comment.
std::string yaml_scalar(std::string_view text) {
  text = core::trim(text);
  // In a single-quoted scalar a doubled quote is one quote, so 'a''b' gives a'b; reading stops at
  // the closing quote, which drops any trailing comment, and an unclosed quote keeps the rest of
  // the text.
  if (text.size() >= 2 && text.front() == '\'') {
    std::string out;
    for (std::size_t i = 1; i < text.size(); ++i) {
      if (text[i] != '\'') {
        out += text[i];
      } else if (i + 1 < text.size() && text[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        break;
      }
    }
    return out;
  }
  // A backslash keeps the next character as it is, so "a\"b" gives a"b, but \n gives a plain n.
  if (text.size() >= 2 && text.front() == '"') {
    std::string out;
    for (std::size_t i = 1; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }
  // Only " #" starts a comment, so a plain "a#b" stays whole.
  if (std::size_t comment = text.find(" #"); comment != std::string_view::npos)
    text = text.substr(0, comment);
  return std::string(core::trim(text));
}

// "[a, 'b']" from its "[" to its "]".
std::vector<std::string> yaml_flow_list(std::string_view text) {
  std::vector<std::string> out;
  // Keeps the bytes between "[" and the first "]". For "[a, 'b']", find gives 7 and substr(1, 6)
  // is "a, 'b'"; without a "]" everything after "[" is kept.
  text = text.substr(1, text.find(']') == std::string_view::npos ? text.npos : text.find(']') - 1);
  for (std::string_view item : core::split(text, ",")) {
    std::string scalar = yaml_scalar(item);
    if (!scalar.empty()) out.push_back(std::move(scalar));
  }
  return out;
}

std::string_view without_comment(std::string_view line) {
  if (std::size_t comment = line.find(" #"); comment != std::string_view::npos)
    line = line.substr(0, comment);
  return core::trim(line);
}

// ---- package.json -----------------------------------------------------------------------------

std::optional<nlohmann::json> read_json_file(const fs::path& path) {
  auto text = core::read_file(path);
  if (!text) return std::nullopt;
  return core::json::parse_document(*text, core::json::DuplicateKeys::KeepLast);
}

// Items that are not strings are skipped.
std::vector<std::string> strings_of(const nlohmann::json& array) {
  std::vector<std::string> out;
  for (const auto& item : array) {
    if (item.is_string()) out.push_back(item.get<std::string>());
  }
  return out;
}

// ---- patterns ---------------------------------------------------------------------------------

// "./packages/*/" is "packages/*"; "." and "" name the root.
std::vector<std::string_view> pieces(std::string_view text, std::string_view separator) {
  // The views point into `text`, which must outlive the result.
  std::vector<std::string_view> all;
  for (std::string_view piece : core::split(text, separator)) all.push_back(piece);
  return all;
}

std::string_view normal_pattern(std::string_view pattern) {
  while (pattern.starts_with("./")) pattern.remove_prefix(2);
  while (pattern.size() > 1 && pattern.ends_with('/')) pattern.remove_suffix(1);
  if (pattern == ".") return {};
  return pattern;
}

// Both tools match a pattern with "/package.json" after it, so "packages/**" also holds "packages".
bool pattern_matches(std::string_view pattern, std::string_view relative) {
  pattern = normal_pattern(pattern);
  if (pattern.empty()) return relative.empty();
  const std::string file =
      relative.empty() ? std::string("package.json") : std::string(relative) + "/package.json";
  return core::wildmatch(std::string(pattern) + "/package.json", file, true);
}

// Whether a package matching some positive pattern may lie at or below the directory whose parts
// are `parts`: they match the pattern's first parts, or a "**" comes first.
bool may_hold_packages(const std::vector<std::string>& patterns, const std::vector<std::string>& parts) {
  for (std::string_view pattern : patterns) {
    if (pattern.starts_with('!')) continue;
    const std::vector<std::string_view> wanted = pieces(normal_pattern(pattern), "/");
    bool fits = true;
    for (std::size_t i = 0; i < parts.size() && fits; ++i) {
      if (i >= wanted.size()) {
        fits = false;
      } else if (wanted[i].find("**") != std::string_view::npos) {
        break;
      } else {
        fits = core::wildmatch(wanted[i], parts[i], false);
      }
    }
    if (fits) return true;
  }
  return false;
}

std::string relative_text(const fs::path& path, const fs::path& base) {
  fs::path relative = path.lexically_relative(base);
  std::string text = relative.generic_string();
  // Generic separators let Windows paths compare with "/" patterns; the root itself is the empty
  // text.
  return text == "." ? std::string() : text;
}

// One workspace root: its patterns, and its packages once they were asked for.
struct Workspace {
  fs::path root;
  std::vector<std::string> patterns;
  // Stays nullopt until packages_of first asks for it; it maps package name to relative directory.
  std::optional<std::map<std::string, std::string, std::less<>>> packages;
};

// The directory's package.json "name", when it has one.
std::optional<std::string> package_name(const fs::path& directory) {
  auto document = read_json_file(directory / "package.json");
  if (!document || !document->is_object()) return std::nullopt;
  auto name = document->find("name");
  if (name == document->end() || !name->is_string()) return std::nullopt;
  return name->get<std::string>();
}

// Every package of the workspace, found by walking below its root through the directories its
// patterns can reach; node_modules and hidden directories are no workspace's (the tools' globs skip
// them), and symbolic links are not followed.
void collect_packages(Workspace& workspace, const fs::path& directory, const std::vector<std::string>& parts,
                      std::map<std::string, std::string, std::less<>>& out) {
  // A directory is tested before its children, and children go in sorted order. try_emplace keeps
  // the first directory this walk finds for a repeated name, whatever order the listing gives.
  const std::string relative = relative_text(directory, workspace.root);
  if (workspace_patterns_match(workspace.patterns, relative)) {
    if (auto name = package_name(directory)) out.try_emplace(std::move(*name), relative);
  }
  std::error_code ec;
  std::vector<fs::path> children;
  // An error while listing ends the listing quietly, keeping the children found so far.
  for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name.front() == '.' || name == "node_modules") continue;
    std::error_code type_error;
    // symlink_status describes the link itself, so a linked directory is skipped.
    if (fs::is_directory(it->symlink_status(type_error)) && !type_error) children.push_back(it->path());
  }
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::vector<std::string> child_parts = parts;
    child_parts.push_back(child.filename().string());
    // Subtrees that no positive pattern can reach are never listed.
    if (may_hold_packages(workspace.patterns, child_parts))
      collect_packages(workspace, child, child_parts, out);
  }
}

}  // namespace

// Only a line that starts at column 0 with packages, 'packages' or "packages", then optional
// blanks and ":", is taken; "packagesX:" fails the ":" check. Without such a line the result is
// nullopt.
std::optional<std::vector<std::string>> read_pnpm_workspace_packages(std::string_view yaml) {
  std::vector<std::string_view> lines = pieces(yaml, "\n");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view key = line;
    if (key.starts_with("'packages'") || key.starts_with("\"packages\""))
      key = key.substr(10);
    else if (key.starts_with("packages"))
      key = key.substr(8);
    else
      continue;
    key = core::trim_start(key);
    if (!key.starts_with(':')) continue;
    std::string_view rest = without_comment(key.substr(1));
    // A flow list is joined line by line, each line without its comment, until a "]" appears.
    if (rest.starts_with('[')) {
      // A flow list may go on over the next lines.
      std::string flow(rest);
      for (std::size_t j = i + 1; flow.find(']') == std::string::npos && j < lines.size(); ++j) {
        flow += ' ';
        flow += without_comment(lines[j]);
      }
      return yaml_flow_list(flow);
    }
    std::vector<std::string> items;
    for (std::size_t j = i + 1; j < lines.size(); ++j) {
      std::string_view item = lines[j];
      if (item.ends_with('\r')) item.remove_suffix(1);
      const std::string_view content = core::trim(item);
      if (content.empty() || content.starts_with('#')) continue;
      if (!content.starts_with('-') || (content.size() > 1 && content[1] != ' ' && content[1] != '\t')) {
        if (indentation(item) == 0) break;
        continue;
      }
      std::string scalar = yaml_scalar(content.substr(1));
      if (!scalar.empty()) items.push_back(std::move(scalar));
    }
    // A key with no items gives an empty list, not nullopt, so the caller does not apply its
    // default.
    return items;
  }
  return std::nullopt;
}

std::optional<std::vector<std::string>> read_npm_workspace_patterns(std::string_view package_json) {
  // A manifest without the word declares no workspace, however large it is.
  if (package_json.find("\"workspaces\"") == std::string_view::npos) return std::nullopt;
  // The result is nullopt for unreadable JSON, a missing field or another shape. An array without
  // strings gives an empty list, which still makes a root.
  auto document = core::json::parse_document(package_json, core::json::DuplicateKeys::KeepLast);
  if (!document || !document->is_object()) return std::nullopt;
  auto workspaces = document->find("workspaces");
  if (workspaces == document->end()) return std::nullopt;
  if (workspaces->is_array()) return strings_of(*workspaces);
  if (workspaces->is_object()) {
    auto packages = workspaces->find("packages");
    if (packages != workspaces->end() && packages->is_array()) return strings_of(*packages);
  }
  return std::nullopt;
}

bool workspace_patterns_match(const std::vector<std::string>& patterns, std::string_view relative) {
  bool listed = false;
  for (std::string_view pattern : patterns) {
    if (pattern.starts_with('!')) {
      if (pattern_matches(pattern.substr(1), relative)) return false;
    } else if (!listed) {
      listed = pattern_matches(pattern, relative);
    }
  }
  return listed;
}

struct WorkspaceIndex::State {
  // By directory: the workspace rooted there, or none (read once).
  std::unordered_map<std::string, std::optional<Workspace>> roots;
  const std::map<std::string, std::string, std::less<>> none;

  // try_emplace stores an empty entry first, so a directory without a workspace is remembered and
  // never read again. The package.json patterns come first and the pnpm ones are appended; either
  // file makes the directory a root.
  std::optional<Workspace>& at(const fs::path& directory) {
    auto [it, inserted] = roots.try_emplace(core::path_key(directory));
    if (!inserted) return it->second;
    std::optional<std::vector<std::string>> patterns;
    if (auto text = core::read_file(directory / "package.json"))
      patterns = read_npm_workspace_patterns(*text);
    if (auto yaml = core::read_file(directory / "pnpm-workspace.yaml")) {
      // pnpm reads a workspace file without a list as every package below it.
      std::vector<std::string> pnpm =
          read_pnpm_workspace_packages(*yaml).value_or(std::vector<std::string>{".", "**"});
      if (!patterns) patterns.emplace();
      patterns->insert(patterns->end(), pnpm.begin(), pnpm.end());
    }
    if (patterns) it->second = Workspace{directory, std::move(*patterns), std::nullopt};
    return it->second;
  }
};

// State is complete only here, so the constructor, destructor and moves are defined in this file.
WorkspaceIndex::WorkspaceIndex() : state_(std::make_unique<State>()) {}
WorkspaceIndex::~WorkspaceIndex() = default;
WorkspaceIndex::WorkspaceIndex(WorkspaceIndex&&) noexcept = default;
WorkspaceIndex& WorkspaceIndex::operator=(WorkspaceIndex&&) noexcept = default;

// The returned reference points into State, either a cached map or the empty `none`. The values of
// an unordered_map keep their address as it grows, so the reference stays valid while the index
// lives.
const std::map<std::string, std::string, std::less<>>& WorkspaceIndex::packages_of(const fs::path& manifest) {
  std::error_code ec;
  fs::path absolute = fs::absolute(manifest, ec);
  if (ec) return state_->none;
  // The normalized manifest path's parent is the directory that is looked up.
  const fs::path directory = absolute.lexically_normal().parent_path();
  for (const fs::path& candidate : core::self_and_ancestors(directory)) {
    std::optional<Workspace>& workspace = state_->at(candidate);
    if (!workspace) continue;
    const std::string relative = relative_text(directory, candidate);
    // The root itself always belongs. A root whose patterns do not cover the directory is passed
    // over, and the search goes on to the next candidate.
    if (!relative.empty() && !workspace_patterns_match(workspace->patterns, relative)) continue;
    if (!workspace->packages) {
      workspace->packages.emplace();
      // The walk starts at the root with no parts, so the root is always listed.
      collect_packages(*workspace, workspace->root, {}, *workspace->packages);
    }
    return *workspace->packages;
  }
  return state_->none;
}

}  // namespace quillrake::npm
