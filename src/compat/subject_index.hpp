// The compatibility subjects of one project model, worked out once: the subject root of every file,
// the files of each subject, and lookups by path key. The project check and the compatible search
// visit every subject; scanning the whole model for each one, with component-wise path comparisons,
// made planning quadratic in the number of manifests (a --deep tree of thousands of package.json
// files has thousands of subjects).
#pragma once

#include <cstddef>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gradle/project_model.hpp"

namespace quillrake::compat {

class SubjectIndex {
 public:
  struct File {
    const gradle::ProjectFileScan* scan = nullptr;
    const std::filesystem::path* path = nullptr;  // the model's key
    std::string key;                              // core::path_key of the path
    std::size_t subject = 0;
  };

  struct Subject {
    std::filesystem::path root;
    std::string root_key;
    // Into files(), in the iteration order of the model.
    std::vector<std::size_t> files;
    // Some file declares or consumes a coupled tool other than the JDK.
    bool declares_coupled = false;
  };

  explicit SubjectIndex(const gradle::ProjectModel& model);
  SubjectIndex(const SubjectIndex&) = delete;
  SubjectIndex& operator=(const SubjectIndex&) = delete;

  // In the iteration order of the model.
  std::span<const File> files() const { return files_; }
  // In ascending component-wise order of their roots.
  std::span<const Subject> subjects() const { return subjects_; }

  const gradle::ProjectFileScan* find(std::string_view key) const;
  // The files outside `own` (which may be none) that declare "jdk" and whose directory is at or
  // above `root`, in the iteration order of the model.
  std::vector<const File*> jdk_pins_at_or_above(const std::filesystem::path& root, const Subject* own) const;
  // The model's wrapper properties file of `root` or of its nearest ancestor that has one.
  const File* nearest_wrapper(const std::filesystem::path& root) const;

 private:
  std::vector<File> files_;
  std::vector<Subject> subjects_;
  std::unordered_map<std::string, std::size_t> by_key_;
  // Directory key -> the files there that declare "jdk", in model order.
  std::unordered_map<std::string, std::vector<std::size_t>> jdk_pins_by_dir_;
};

// The keys of `key`'s path and of each of its ancestors, component by component, nearest first.
std::vector<std::string> self_and_ancestor_keys(const std::string& key);
// The key of a file's directory (the file itself when it has no parent), without an empty last
// component: what "the directory is at or above" is judged on.
std::string directory_key(const std::string& file_key);
// The key of `dir` joined with a relative path, given by its key.
std::string join_key(std::string_view dir, std::string_view relative);
// The key of the build directory of D/gradle/wrapper/gradle-wrapper.properties: the third ancestor
// of a path of at least four components; empty otherwise.
std::string third_ancestor_key(const std::string& key);

inline constexpr std::string_view kWrapperRelativeKey =
    std::string_view("gradle\0wrapper\0gradle-wrapper.properties", 40);

}  // namespace quillrake::compat
