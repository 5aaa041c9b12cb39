#include "core/vocabulary.hpp"

#include <algorithm>
#include <array>

#include "core/ascii.hpp"
#include "core/text.hpp"

namespace quillrake::core {

std::string_view display_manifest_kind(ManifestKind kind) {
  static constexpr std::array<std::string_view, 11> names = {
      "package.json",      "Cargo.toml",     "pyproject.toml",   "GitHub workflow",
      "Dockerfile",        "Docker Compose", "Gradle",           "Gradle version catalog",
      "Gradle properties", "Gradle wrapper", "Development tools"};
  return names.at(static_cast<std::size_t>(kind));
}

std::string_view display_dependency_section(DependencySection section) {
  static constexpr std::array<std::string_view, 13> names = {"dependencies",
                                                             "devDependencies",
                                                             "peerDependencies",
                                                             "optionalDependencies",
                                                             "build-dependencies",
                                                             "workspace.dependencies",
                                                             "project.dependencies",
                                                             "uses",
                                                             "image",
                                                             "maven",
                                                             "plugins",
                                                             "android-sdk",
                                                             "toolchain"};
  return names.at(static_cast<std::size_t>(section));
}

std::expected<TargetLevel, std::string> parse_target_level(std::string_view text) {
  std::string lower = unicode_lower(text);
  for (auto level : kTargetLevels) {
    if (lower == display_target_level(level)) return level;
  }
  return std::unexpected("unknown target level: " + lower);
}

bool is_compose_file_name(std::string_view name) {
  auto dot = name.rfind('.');
  std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  return stem == "compose" || stem == "docker-compose" || stem.starts_with("compose.") ||
         stem.starts_with("docker-compose.");
}

bool is_kept_file_name(std::string_view name) {
  constexpr std::size_t kRandom = kKeptFileRandomLength;
  if (name.size() <= kKeptFileInfix.size() + kRandom) return false;
  const std::string_view infix =
      name.substr(name.size() - kRandom - kKeptFileInfix.size(), kKeptFileInfix.size());
  const std::string_view random = name.substr(name.size() - kRandom);
  return infix == kKeptFileInfix && std::all_of(random.begin(), random.end(), is_ascii_alnum);
}

bool is_own_file_name(std::string_view name) {
  return name.starts_with(kWorkFilePrefix) || is_kept_file_name(name);
}

namespace {

// The final component as text, or nothing for "..", the root or non-UTF-8 bytes.
std::optional<std::string> final_name(const std::filesystem::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  if (s.empty() || s == "/") return std::nullopt;
  auto slash = s.rfind('/');
  std::string name = slash == std::string::npos ? s : s.substr(slash + 1);
  if (name.empty() || name == ".." || name == "." || !is_valid_utf8(name)) return std::nullopt;
  return name;
}

std::filesystem::path parent_of(const std::filesystem::path& path) {
  std::string s = path.native();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  auto slash = s.rfind('/');
  if (slash == std::string::npos) return {};
  return std::filesystem::path(s.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

std::optional<ManifestKind> manifest_kind_from_path(const std::filesystem::path& path) {
  auto name = final_name(path);
  if (!name || is_own_file_name(*name)) return std::nullopt;
  struct Fixed {
    std::string_view name;
    ManifestKind kind;
  };
  static constexpr Fixed fixed[] = {
      {"package.json", ManifestKind::PackageJson},
      {"Cargo.toml", ManifestKind::CargoToml},
      {"pyproject.toml", ManifestKind::PyprojectToml},
      {"action.yml", ManifestKind::GithubWorkflow},
      {"action.yaml", ManifestKind::GithubWorkflow},
      {"Dockerfile", ManifestKind::Dockerfile},
      {"build.gradle", ManifestKind::Gradle},
      {"build.gradle.kts", ManifestKind::Gradle},
      {"settings.gradle", ManifestKind::Gradle},
      {"settings.gradle.kts", ManifestKind::Gradle},
      {"gradle.properties", ManifestKind::GradleProperties},
      {"gradle-wrapper.properties", ManifestKind::GradleWrapper},
      {".nvmrc", ManifestKind::DevelopmentTools},
      {".node-version", ManifestKind::DevelopmentTools},
      {"rust-toolchain", ManifestKind::DevelopmentTools},
      {"rust-toolchain.toml", ManifestKind::DevelopmentTools},
      {".tool-versions", ManifestKind::DevelopmentTools},
      {"mise.toml", ManifestKind::DevelopmentTools},
      {".mise.toml", ManifestKind::DevelopmentTools},
  };
  for (const auto& f : fixed) {
    if (*name == f.name) return f.kind;
  }
  std::filesystem::path parent = parent_of(path);
  if (*name == "libs.versions.toml") {
    auto pname = final_name(parent);
    if (pname && *pname == "gradle") return ManifestKind::GradleVersionCatalog;
    return std::nullopt;
  }
  if (name->starts_with("Dockerfile.") || name->ends_with(".Dockerfile")) return ManifestKind::Dockerfile;
  auto dot = name->rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string_view ext = std::string_view(*name).substr(dot + 1);
  if (ext != "yml" && ext != "yaml") return std::nullopt;
  if (is_compose_file_name(*name)) return ManifestKind::DockerCompose;
  auto pname = final_name(parent);
  if (pname && *pname == "workflows") {
    auto gname = final_name(parent_of(parent));
    if (gname && *gname == ".github") return ManifestKind::GithubWorkflow;
  }
  return std::nullopt;
}

bool is_tool_section(DependencySection section) {
  return is_maven_section(section) || section == DependencySection::AndroidSdk ||
         section == DependencySection::Toolchain;
}

bool is_maven_section(DependencySection section) {
  return section == DependencySection::Maven || section == DependencySection::Plugins;
}

bool is_gradle_side(ManifestKind kind) {
  switch (kind) {
    case ManifestKind::Gradle:
    case ManifestKind::GradleVersionCatalog:
    case ManifestKind::GradleProperties:
    case ManifestKind::GradleWrapper:
      return true;
    case ManifestKind::PackageJson:
    case ManifestKind::CargoToml:
    case ManifestKind::PyprojectToml:
    case ManifestKind::GithubWorkflow:
    case ManifestKind::Dockerfile:
    case ManifestKind::DockerCompose:
    case ManifestKind::DevelopmentTools:
      return false;
  }
  return false;
}

bool is_package_manager_manifest(ManifestKind kind) {
  return kind == ManifestKind::PackageJson || kind == ManifestKind::CargoToml ||
         kind == ManifestKind::PyprojectToml;
}

bool needs_project_scan(ManifestKind kind) {
  return is_gradle_side(kind) || kind == ManifestKind::DevelopmentTools;
}

}  // namespace quillrake::core
