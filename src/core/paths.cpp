/*
 * Orders and tests paths by their components' native strings alone, never touching the file
 * system. path_key flattens the components so that plain string order matches compare_paths.
 * sort_unique_paths builds on those keys, while path_within and self_and_ancestors walk components
 * and parents.
 */
#include "core/paths.hpp"

#include <algorithm>
#include <utility>

namespace quillrake::core {

int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b) {
  auto ia = a.begin(), ib = b.begin();
  for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
    int c = ia->native().compare(ib->native());
    if (c != 0) return c < 0 ? -1 : 1;
  }
  if (ia == a.end() && ib == b.end()) return 0;
  // When one path runs out first, the shorter one sorts first: "a" before "a/b".
  return ia == a.end() ? -1 : 1;
}

std::string path_key(const std::filesystem::path& path) {
  std::string key;
  key.reserve(path.native().size());
  bool first = true;
  for (const auto& part : path) {
    // A NUL between components keeps "a/b" below "a-c", as compare_paths orders them.
    if (!first) key += '\0';
    key += part.native();
    first = false;
  }
  return key;
}

// Each path is taken apart once, for its key, rather than at every comparison.
void sort_unique_paths(std::vector<std::filesystem::path>& paths) {
  std::vector<std::pair<std::string, std::filesystem::path>> keyed;
  keyed.reserve(paths.size());
  for (auto& p : paths) keyed.emplace_back(path_key(p), std::move(p));
  // The sort is stable, so among equal keys std::unique keeps the one given first.
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  keyed.erase(std::unique(keyed.begin(), keyed.end(),
                          [](const auto& a, const auto& b) { return a.first == b.first; }),
              keyed.end());
  paths.clear();
  for (auto& [key, p] : keyed) paths.push_back(std::move(p));
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return compare_paths(a, b) == 0;
}

bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir) {
  auto ip = path.begin();
  // ip moves with id but is checked at the next line before use, so it is never read or advanced
  // past the end.
  for (auto id = dir.begin(); id != dir.end(); ++id, ++ip) {
    // A trailing separator shows up as an empty last component.
    if (id->empty() && std::next(id) == dir.end()) return true;
    if (ip == path.end() || ip->native() != id->native()) return false;
  }
  return true;
}

std::vector<std::filesystem::path> self_and_ancestors(const std::filesystem::path& dir,
                                                      const std::filesystem::path& root) {
  std::vector<std::filesystem::path> chain;
  std::filesystem::path d = dir;
  // An empty root has no components, so path_within returns true and the walk ends only at the
  // top.
  while (!d.empty() && path_within(d, root)) {
    chain.push_back(d);
    if (same_path(d, root)) break;
    std::filesystem::path parent = d.parent_path();
    // The parent of "/" is "/" itself. A relative path such as "a" ends instead when its parent,
    // "", fails the loop test.
    if (same_path(parent, d)) break;
    d = std::move(parent);
  }
  return chain;
}

}  // namespace quillrake::core
