/*
 * Compares SubjectIndex with slow reference definitions over one mixed model. The model holds
 * absolute, relative, bare and "./"-prefixed paths, some carrying a single tool pin. subject_at,
 * jdk_pins_by_definition and wrapper_by_definition recompute the answers by scanning every scan or
 * by walking parent directories. The first test checks the index's own invariants: subjects sorted
 * by root_key, and every file listed in exactly one subject with a matching back index. It then
 * compares jdk_pins_at_or_above and nearest_wrapper with the references for many roots, including
 * roots that are no subject at all.
 */
#include "compat/subject_index.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/project_check.hpp"
#include "core/vocabulary.hpp"
#include "gradle/shared_sources.hpp"

namespace quillrake::compat {
namespace {

namespace fs = std::filesystem;
using core::DependencySection;

// Each scan gets only its path, plus at most one pin at version 1.0.0 in the Toolchain section
// with no byte range. Entries such as /w/y and /w/y-z share a string prefix without one lying
// inside the other.
gradle::ProjectModel mixed_model() {
  struct File {
    const char* path;
    const char* pin;  // a tool pin of this name, or none
  };
  const File files[] = {
      {"/r/gradle/wrapper/gradle-wrapper.properties", "gradle"},
      {"/r/sub/proj/settings.gradle", "com.android.application"},
      {"/r/sub/proj/app/build.gradle.kts", nullptr},
      {"/r/sub/proj/gradle/wrapper/gradle-wrapper.properties", nullptr},
      {"/r/lib/build.gradle", "org.jetbrains.kotlin.android"},
      {"/r/.tool-versions", "jdk"},
      {"/r/sub/.tool-versions", "jdk"},
      {"/r/sibling/.tool-versions", "jdk"},
      {"/r/sub/proj/.tool-versions", "jdk"},
      {"/w/y/package.json", nullptr},
      {"/w/y-z/package.json", nullptr},
      {"/w/y/z/package.json", nullptr},
      {"/w/.tool-versions", "jdk"},
      {"rel/settings.gradle.kts", "gradle"},
      {"rel/app/build.gradle", nullptr},
      {"rel/.tool-versions", "jdk"},
      {"package.json", nullptr},
      {".tool-versions", "jdk"},
      {"./dot/settings.gradle", nullptr},
      {"./dot/a/package.json", nullptr},
  };
  gradle::ProjectModel model;
  for (const auto& f : files) {
    auto& scan = model.scans[f.path];
    scan.path = f.path;
    if (f.pin != nullptr)
      gradle::record_tool_pin(scan, f.pin, "1.0.0", std::nullopt, DependencySection::Toolchain);
  }
  return model;
}

// A path with no parent, such as the bare "package.json", maps to itself rather than to an empty
// path.
fs::path directory_of(const fs::path& p) {
  return p.has_parent_path() ? p.parent_path() : p;
}

// The definitions the index must agree with, spelled out over the whole model.
// The subject whose root is `root`, or none.
const SubjectIndex::Subject* subject_at(const SubjectIndex& index, const fs::path& root) {
  const std::string key = core::path_key(root);
  // Keys are compared rather than paths, so any two spellings that path_key maps to the same key
  // find the same subject.
  for (const auto& s : index.subjects())
    if (s.root_key == key) return &s;
  return nullptr;
}

std::vector<std::string> jdk_pins_by_definition(const gradle::ProjectModel& model, const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& [path, scan] : model.scans) {
    // Scans that belong to the subject rooted at root are skipped, so only pins from other
    // subjects count.
    if (core::same_path(subject_root_of(path, model), root)) continue;
    if (!core::path_within(root, directory_of(path))) continue;
    // The break makes each file appear at most once, in model.scans iteration order, which the
    // index's result must match.
    for (const auto& g : scan.declarations) {
      if (g.declaration.name != "jdk") continue;
      out.push_back(path.string());
      break;
    }
  }
  return out;
}

// The search checks for gradle/wrapper/gradle-wrapper.properties at root and then at each parent.
// For example, "/r/sub" has no wrapper of its own, so the search goes on to find
// /r/gradle/wrapper/gradle-wrapper.properties. For "rel" the parent is empty after one check, so
// the result is empty.
std::string wrapper_by_definition(const gradle::ProjectModel& model, const fs::path& root) {
  for (fs::path d = root;;) {
    fs::path w = d / "gradle" / "wrapper" / "gradle-wrapper.properties";
    if (model.find(w) != nullptr) return w.string();
    fs::path parent = d.parent_path();
    // An empty parent ends relative paths, and a parent equal to itself ends at the filesystem
    // root "/".
    if (parent.empty() || core::same_path(parent, d)) return {};
    d = parent;
  }
}

TEST(SubjectIndex, AgreesWithTheDefinitionsOverTheWholeModel) {
  const gradle::ProjectModel model = mixed_model();
  const SubjectIndex index(model);

  ASSERT_EQ(index.files().size(), model.scans.size());
  std::size_t listed = 0;
  for (std::size_t s = 0; s < index.subjects().size(); ++s) {
    const auto& subject = index.subjects()[s];
    if (s > 0) {
      // A strictly increasing root_key means no two subjects share a root.
      EXPECT_LT(index.subjects()[s - 1].root_key, subject.root_key);
    }
    EXPECT_EQ(subject.root_key, core::path_key(subject.root));
    for (std::size_t i : subject.files) EXPECT_EQ(index.files()[i].subject, s);
    listed += subject.files.size();
  }
  // Together with the back-index check above, this count shows that each file sits in exactly one
  // subject.
  EXPECT_EQ(listed, model.scans.size());

  // Several of these roots are not subjects ("/nowhere", the trailing-slash "/r/sub/proj/", the
  // file name "package.json"), so subject_at returns null for them.
  std::vector<fs::path> roots = {"/",   "/r",      "/r/sub",       "/r/sub/proj", "/r/sub/proj/", "/w/y/z",
                                 "rel", "rel/app", "package.json", ".",           "./dot/a",      "/nowhere"};
  for (const auto& file : index.files()) {
    const fs::path root = subject_root_of(*file.path, model);
    EXPECT_EQ(index.subjects()[file.subject].root_key, core::path_key(root)) << *file.path;
    EXPECT_EQ(index.find(file.key), file.scan);
    roots.push_back(root);
  }
  for (const auto& root : roots) {
    std::vector<std::string> pins;
    // The second argument may be null when root is not a subject.
    for (const auto* f : index.jdk_pins_at_or_above(root, subject_at(index, root)))
      pins.push_back(f->path->string());
    EXPECT_EQ(pins, jdk_pins_by_definition(model, root)) << root;
    const auto* wrapper = index.nearest_wrapper(root);
    EXPECT_EQ(wrapper == nullptr ? std::string() : wrapper->path->string(),
              wrapper_by_definition(model, root))
        << root;
  }
}

TEST(SubjectIndex, OnlyBuildsWithCoupledToolsBesidesTheJdkDeclareThem) {
  const SubjectIndex index(mixed_model());
  std::vector<std::string> declaring;
  for (const auto& s : index.subjects())
    if (s.declares_coupled) declaring.push_back(s.root.string());
  // Subjects whose only pins are jdk pins, such as /w and the root of the bare paths, are expected
  // not to declare coupled tools.
  EXPECT_EQ(declaring, (std::vector<std::string>{"/r", "/r/sub/proj", "rel"}));
}

}  // namespace
}  // namespace quillrake::compat
