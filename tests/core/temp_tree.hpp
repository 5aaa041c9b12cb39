// A temporary directory tree for file-system tests, removed when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

namespace quillrake::test {

class TempTree {
 public:
  TempTree() : TempTree(std::filesystem::temp_directory_path()) {}
  // Under another directory, e.g. a memory file system where flushing to disk costs nothing.
  explicit TempTree(const std::filesystem::path& base) {
    std::string tmpl = (base / "qr-tree-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    root_ = tmpl;
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path operator/(std::string_view rel) const { return root_ / rel; }

  // Creates the file and its parent directories.
  std::filesystem::path file(std::string_view rel, std::string_view content = "") const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  std::filesystem::path dir(std::string_view rel) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p);
    return p;
  }
  std::filesystem::path symlink(std::string_view target, std::string_view rel) const {
    auto p = root_ / rel;
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
    return p;
  }

 private:
  std::filesystem::path root_;
};

// Points HOME and XDG_CONFIG_HOME at a private directory for the test's lifetime, so neither git nor
// our own reading of the global excludes file sees the machine's configuration.
class PrivateHome {
 public:
  PrivateHome() {
    save("HOME", old_home_);
    save("XDG_CONFIG_HOME", old_xdg_);
    save("GIT_CONFIG_NOSYSTEM", old_nosystem_);
    ::setenv("HOME", home_.root().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home_.root() / ".config").c_str(), 1);
    ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
  }
  ~PrivateHome() {
    restore("HOME", old_home_);
    restore("XDG_CONFIG_HOME", old_xdg_);
    restore("GIT_CONFIG_NOSYSTEM", old_nosystem_);
  }
  const TempTree& home() const { return home_; }

 private:
  static void save(const char* name, std::optional<std::string>& out) {
    if (const char* v = std::getenv(name)) out = v;
  }
  static void restore(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  TempTree home_;
  std::optional<std::string> old_home_, old_xdg_, old_nosystem_;
};

}  // namespace quillrake::test
