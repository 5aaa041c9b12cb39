/*
 * Groups a project model's files into compatibility subjects and answers path lookups over them,
 * using path keys whose components are joined by NUL bytes, as kWrapperRelativeKey spells them.
 * The constructor does all the work once. It records each scanned file with its key and marks
 * every directory that holds a settings script or a wrapper properties file as a build directory.
 * It then gives each file the nearest build directory at or above it as its subject root. Subjects
 * come out of a std::map keyed by root, so they are in string order of those keys. The lookups
 * afterwards only read what the constructor built, and File holds pointers into the model, which
 * must outlive the index.
 */
#include "compat/subject_index.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>

#include "core/coupled_tools.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::compat {

namespace {

namespace fs = std::filesystem;

// NUL sorts below every other byte, so comparing keys as plain strings compares them component by
// component.
constexpr char kSeparator = '\0';

std::string_view last_component(std::string_view key) {
  std::size_t sep = key.rfind(kSeparator);
  return sep == std::string_view::npos ? key : key.substr(sep + 1);
}

// The key without its last `n` components, or none when it has no more than `n`.
std::optional<std::string> drop_components(std::string_view key, std::size_t n) {
  // For "a\0b\0c" and n = 2, the first pass cuts at the second separator and the second pass at
  // the first, giving "a". With n = 3 there is no third separator, so the result is none.
  std::size_t end = key.size();
  for (std::size_t i = 0; i < n; ++i) {
    // end reaches 0 only when the key starts with a separator, and rfind from end - 1 would then
    // wrap to npos and search the whole key again, so that case stops here.
    std::size_t sep = end == 0 ? std::string_view::npos : key.rfind(kSeparator, end - 1);
    if (sep == std::string_view::npos) return std::nullopt;
    end = sep;
  }
  return std::string(key.substr(0, end));
}

fs::path path_of_key(std::string_view key) {
  fs::path out;
  std::size_t start = 0;
  for (;;) {
    std::size_t sep = key.find(kSeparator, start);
    // Components are appended one by one, so the path uses the platform's own separator.
    out /=
        std::string(key.substr(start, sep == std::string_view::npos ? std::string_view::npos : sep - start));
    if (sep == std::string_view::npos) return out;
    start = sep + 1;
  }
}

bool is_non_jdk_coupled(std::string_view name) {
  return name != "jdk" && core::is_coupled_tool_key(name);
}

bool declares_non_jdk_coupled(const gradle::ProjectFileScan& scan) {
  return std::any_of(scan.declarations.begin(), scan.declarations.end(),
                     [](const auto& g) { return is_non_jdk_coupled(g.declaration.name); }) ||
         std::any_of(scan.shared_consumers.begin(), scan.shared_consumers.end(),
                     [](const auto& c) { return is_non_jdk_coupled(c.declaration.name); });
}

bool declares_jdk(const gradle::ProjectFileScan& scan) {
  return std::any_of(scan.declarations.begin(), scan.declarations.end(),
                     [](const auto& g) { return g.declaration.name == "jdk"; });
}

}  // namespace

// For "a\0b\0c" this gives "a\0b\0c", "a\0b", "a". A key that begins with a separator also yields
// the empty key last.
std::vector<std::string> self_and_ancestor_keys(const std::string& key) {
  std::vector<std::string> out{key};
  for (std::size_t end = key.size(); end > 0;) {
    std::size_t sep = key.rfind(kSeparator, end - 1);
    if (sep == std::string::npos) break;
    out.push_back(key.substr(0, sep));
    end = sep;
  }
  return out;
}

std::string directory_key(const std::string& file_key) {
  std::size_t sep = file_key.rfind(kSeparator);
  return sep == std::string::npos ? file_key : file_key.substr(0, sep);
}

std::string join_key(std::string_view dir, std::string_view relative) {
  // "a/b/" joined with "x" is "a/b/x": an empty last component adds no separator.
  if (dir.ends_with(kSeparator)) dir.remove_suffix(1);
  // An empty directory key adds nothing, so no leading separator is written.
  if (dir.empty()) return std::string(relative);
  std::string out;
  out.reserve(dir.size() + 1 + relative.size());
  out.append(dir);
  out += kSeparator;
  out.append(relative);
  return out;
}

std::string third_ancestor_key(const std::string& key) {
  return drop_components(key, 3).value_or(std::string());
}

SubjectIndex::SubjectIndex(const gradle::ProjectModel& model) {
  files_.reserve(model.scans.size());
  for (const auto& [path, scan] : model.scans) {
    // Keeps pointers to the model's own path and scan, not copies. When two paths give the same
    // key, by_key_ keeps the first.
    files_.push_back({&scan, &path, core::path_key(path), 0});
    by_key_.emplace(files_.back().key, files_.size() - 1);
  }

  // The directories that hold a settings script or a wrapper properties file of the model.
  std::unordered_set<std::string> build_dirs;
  for (const File& f : files_) {
    std::string_view name = last_component(f.key);
    if (name == "settings.gradle" || name == "settings.gradle.kts") {
      if (auto dir = drop_components(f.key, 1)) build_dirs.insert(*dir);
    }
    // The separator check rejects a component that only ends in "gradle", such as
    // "mygradle\0wrapper\0…". The size check keeps a key that equals the relative key itself, with
    // no directory before it, out, and keeps the index from going below zero.
    if (f.key.ends_with(kWrapperRelativeKey) && f.key.size() > kWrapperRelativeKey.size() &&
        f.key[f.key.size() - kWrapperRelativeKey.size() - 1] == kSeparator) {
      build_dirs.insert(f.key.substr(0, f.key.size() - kWrapperRelativeKey.size() - 1));
    }
  }

  // Subject roots: the nearest build directory at or above each file's directory, else that
  // directory; a file without a parent is its own root.
  std::map<std::string, std::vector<std::size_t>> members;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const std::string& key = files_[i].key;
    std::string root = key;
    // A key without a separator has no directory to climb from, so it is its own root.
    if (key.find(kSeparator) != std::string::npos) {
      const std::vector<std::string> chain = self_and_ancestor_keys(directory_key(key));
      auto hit = std::find_if(chain.begin(), chain.end(),
                              [&](const std::string& d) { return build_dirs.contains(d); });
      // The nearest build directory wins, so a build nested inside another keeps its own files;
      // with none above, the file's own directory is the root. For example, "r\0app\0build.gradle"
      // next to "r\0settings.gradle" gets root "r".
      root = hit != chain.end() ? *hit : chain.front();
    }
    members[root].push_back(i);
  }
  subjects_.reserve(members.size());
  for (auto& [root_key, list] : members) {
    Subject s;
    s.root = path_of_key(root_key);
    s.root_key = root_key;
    for (std::size_t i : list) {
      // This is the index the subject receives when it is pushed below.
      files_[i].subject = subjects_.size();
      s.declares_coupled = s.declares_coupled || declares_non_jdk_coupled(*files_[i].scan);
    }
    s.files = std::move(list);
    subjects_.push_back(std::move(s));
  }

  // Files are visited by ascending index, so each directory's list stays in model order.
  for (std::size_t i = 0; i < files_.size(); ++i)
    if (declares_jdk(*files_[i].scan)) jdk_pins_by_dir_[directory_key(files_[i].key)].push_back(i);
}

const gradle::ProjectFileScan* SubjectIndex::find(std::string_view key) const {
  // The map has no heterogeneous lookup, so the view is copied into a string.
  auto it = by_key_.find(std::string(key));
  return it == by_key_.end() ? nullptr : files_[it->second].scan;
}

std::vector<const SubjectIndex::File*> SubjectIndex::jdk_pins_at_or_above(const fs::path& root,
                                                                          const Subject* own) const {
  // With no own subject, subjects_.size() matches no file's subject, so nothing is excluded.
  // Otherwise own must point into subjects_.
  const std::size_t own_index =
      own == nullptr ? subjects_.size() : static_cast<std::size_t>(own - subjects_.data());
  std::vector<std::size_t> found;
  for (const std::string& dir : self_and_ancestor_keys(core::path_key(root))) {
    auto it = jdk_pins_by_dir_.find(dir);
    if (it == jdk_pins_by_dir_.end()) continue;
    for (std::size_t i : it->second)
      if (files_[i].subject != own_index) found.push_back(i);
  }
  // A root with an empty last component lists its directory twice.
  std::sort(found.begin(), found.end());
  // Ascending file indices are model order, which the result keeps across directories.
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<const File*> out;
  out.reserve(found.size());
  for (std::size_t i : found) out.push_back(&files_[i]);
  return out;
}

const SubjectIndex::File* SubjectIndex::nearest_wrapper(const fs::path& root) const {
  for (const std::string& dir : self_and_ancestor_keys(core::path_key(root))) {
    // Directories are tried nearest first, so the first hit is the nearest wrapper.
    if (auto it = by_key_.find(join_key(dir, kWrapperRelativeKey)); it != by_key_.end())
      return &files_[it->second];
  }
  return nullptr;
}

}  // namespace quillrake::compat
