// Paths compared, ordered and walked by their components, never through the file system.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace quillrake::core {

// Component-wise byte comparison: "a/b" sorts before "a-c".
int compare_paths(const std::filesystem::path& a, const std::filesystem::path& b);

// A key that plain byte comparison orders and equates exactly as compare_paths does: the components
// joined by NUL, which no component holds and which sorts below every other byte. Work that
// compares many paths many times computes the keys once.
std::string path_key(const std::filesystem::path& path);

// The order of compare_paths, for maps and sets: "a//b" and "a/b" name the same key.
struct PathLess {
  bool operator()(const std::filesystem::path& a, const std::filesystem::path& b) const {
    return compare_paths(a, b) < 0;
  }
};

// Sorted as compare_paths orders them, with paths it finds equal kept once (the first given).
void sort_unique_paths(std::vector<std::filesystem::path>& paths);

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

// Whether `path` is `dir` or lies below it, by components; a trailing separator on `dir` does not count.
bool path_within(const std::filesystem::path& path, const std::filesystem::path& dir);

// `dir` and its parents, nearest first: up to `root` when `dir` lies within it (an empty root bounds
// nothing), else up to the top (a relative path's first component, or the file system root). Nothing
// when `dir` is empty or outside `root`.
std::vector<std::filesystem::path> self_and_ancestors(const std::filesystem::path& dir,
                                                      const std::filesystem::path& root = {});

}  // namespace quillrake::core
