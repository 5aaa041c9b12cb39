#include "core/discovery.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/text.hpp"

namespace quillrake::core {

namespace {

// The shallow scan's names, in the order it looks for them: the package manifests, the Gradle
// build's files, the single-tool pins, then the multi-tool pins.
constexpr std::array<std::string_view, 10> kPackageManifestNames = {
    "package.json", "Cargo.toml",  "pyproject.toml", "action.yml",         "action.yaml",
    "Dockerfile",   "compose.yml", "compose.yaml",   "docker-compose.yml", "docker-compose.yaml",
};
constexpr std::array<std::string_view, 4> kSingleToolPinNames = {".nvmrc", ".node-version", "rust-toolchain",
                                                                 "rust-toolchain.toml"};
constexpr auto kGradleBuildNames = std::span(kProjectFileNames).first<7>();
constexpr auto kMultiToolPinNames = std::span(kProjectFileNames).last<3>();

constexpr auto kShallowNames = [] {
  std::array<std::string_view,
             kPackageManifestNames.size() + kProjectFileNames.size() + kSingleToolPinNames.size()>
      names{};
  auto out = names.begin();
  out = std::copy(kPackageManifestNames.begin(), kPackageManifestNames.end(), out);
  out = std::copy(kGradleBuildNames.begin(), kGradleBuildNames.end(), out);
  out = std::copy(kSingleToolPinNames.begin(), kSingleToolPinNames.end(), out);
  std::copy(kMultiToolPinNames.begin(), kMultiToolPinNames.end(), out);
  return names;
}();

// Build output and installed dependencies. Every directory that the cleanup removes as installed
// dependencies is here (or hidden): a manifest inside one belongs to an installed package, not to
// the project.
constexpr std::array<std::string_view, 8> kPrunedNames = {
    "dist", "build", "target", "vendor", "node_modules", "__pycache__", "__pypackages__", "venv",
};

constexpr std::array<std::string_view, 4> kHiddenToolFiles = {".nvmrc", ".node-version", ".tool-versions",
                                                              ".mise.toml"};

std::error_code last_error() {
  return {errno, std::generic_category()};
}

bool is_regular_file_following_links(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Where a path really leads, every symbolic link on the way followed; nothing when it cannot be told.
std::optional<std::filesystem::path> real_path(const std::filesystem::path& path) {
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return std::nullopt;
  std::filesystem::path out(resolved);
  std::free(resolved);
  return out;
}

// The files the shallow scan finds by their fixed names are the project's only while they lie in it:
// a checkout may hold ".nvmrc -> ~/.npmrc" or "rust-toolchain -> /proc/self/environ", and whatever a
// pin file holds is shown as its version. Such a file is left unread, with a warning naming it; a
// manifest named with --manifest is the user's own choice and is read wherever it leads.
class ProjectBounds {
 public:
  explicit ProjectBounds(const std::filesystem::path& root) : root_(real_path(root)) {}

  bool admits(const std::filesystem::path& path) const {
    auto real = real_path(path);
    // A root whose own place cannot be told bounds nothing we could compare; the file was just
    // found through it, so an unresolvable file is one that changed under us: leave it.
    if (root_ && real && path_within(*real, *root_)) return true;
    QR_LOG(kManifestLogTarget, Warn, kOutsideRootMessage, log::display("path", to_utf8_lossy(path.native())));
    return false;
  }

 private:
  std::optional<std::filesystem::path> root_;
};

// Why a named path is no manifest, from its type alone: a FIFO or device is never opened.
std::string why_no_manifest(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return "no such file";
    return "cannot be examined: " + display_io_error(last_error());
  }
  if (S_ISDIR(st.st_mode)) return "a directory, not a file";
  if (S_ISFIFO(st.st_mode)) return "a FIFO, not a regular file";
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  return "not a manifest kind quillrake reads";
}

void sort_by_path(std::vector<ManifestFile>& files) {
  std::sort(files.begin(), files.end(),
            [](const ManifestFile& a, const ManifestFile& b) { return compare_paths(a.path, b.path) < 0; });
}

// Path components for prefix tests: "." and empty components (doubled or trailing slashes) do not
// count, and a leading "/" is a component of its own.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  std::string_view s = path;
  if (s.starts_with('/')) out.push_back("/");
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find('/', i);
    if (j == std::string_view::npos) j = s.size();
    std::string_view part = s.substr(i, j - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = j + 1;
  }
  return out;
}

// The components joined by NUL, a byte no component holds: the key of a path in a scope.
std::string scope_key(std::string_view path) {
  std::string key;
  key.reserve(path.size());
  bool first = true;
  for (std::string_view part : components(path)) {
    if (!first) key += '\0';
    key += part;
    first = false;
  }
  return key;
}

std::string_view parent_key(std::string_view key) {
  auto cut = key.rfind('\0');
  return cut == std::string_view::npos ? std::string_view() : key.substr(0, cut);
}

// kProjectFileNames as keys below their folder: "\0gradle\0libs.versions.toml".
const std::array<std::string, kProjectFileNames.size()>& project_file_tails() {
  static const auto tails = [] {
    std::array<std::string, kProjectFileNames.size()> out;
    for (std::size_t i = 0; i < kProjectFileNames.size(); ++i)
      out[i] = '\0' + scope_key(kProjectFileNames[i]);
    return out;
  }();
  return tails;
}

// Every run looks for a recovery marker beside each manifest, and an update stages, backs up and
// locks files there: a manifest is usable only in a directory where a file of the longest name the
// system allows still has a path the system can take. Otherwise discovery fails naming that
// directory, rather than a later step failing on a path the user never sees.
[[nodiscard]] std::expected<void, CoreError> check_room_beside(const std::vector<ManifestFile>& files) {
  for (const auto& f : files) {
    std::filesystem::path dir = f.path.parent_path();
    if (dir.native().size() + 1 + NAME_MAX >= PATH_MAX)
      return std::unexpected(CoreError::io(dir, std::error_code(ENAMETOOLONG, std::generic_category())));
  }
  return {};
}

// Why a file named on the command line is one of the program's own files rather than a manifest.
std::optional<std::string> own_file_hint(std::string_view name) {
  if (is_kept_file_name(name)) {
    const std::string_view original =
        name.substr(0, name.size() - kKeptFileInfix.size() - kKeptFileRandomLength);
    return "it is another save of " + to_utf8_lossy(original) +
           " that an update moved aside, never a manifest";
  }
  if (is_own_file_name(name)) return std::string("it is a work file of an update, never a manifest");
  return std::nullopt;
}

}  // namespace

ScanScope::ScanScope(std::span<const std::filesystem::path> paths) {
  for (const auto& p : paths) add(p.native());
}

void ScanScope::add_on_the_way(std::string key) {
  // Ancestors are added from the nearest up; one already there had its own added with it.
  for (std::string_view k = parent_key(key); !k.empty(); k = parent_key(k))
    if (!on_the_way_.emplace(k).second) break;
}

void ScanScope::add(std::string_view path) {
  std::string key = scope_key(path);
  if (listed_.insert(key).second) add_on_the_way(std::move(key));
}

bool ScanScope::add_project_files_of(std::string_view folder) {
  std::string key = scope_key(folder);
  if (!folders_.insert(key).second) return false;
  for (const auto& tail : project_file_tails()) {
    // The directories inside the folder on the way to a file ("gradle", "gradle/wrapper").
    for (std::string_view dir = parent_key(tail); dir.size() > 0; dir = parent_key(dir))
      on_the_way_.insert(key + std::string(dir));
  }
  on_the_way_.insert(key);
  add_on_the_way(std::move(key));
  return true;
}

bool ScanScope::lists_key(const std::string& key) const {
  if (listed_.contains(key)) return true;
  for (const auto& tail : project_file_tails()) {
    if (key.size() > tail.size() && key.ends_with(tail) &&
        folders_.contains(key.substr(0, key.size() - tail.size())))
      return true;
  }
  return false;
}

bool ScanScope::within_key(const std::string& key) const {
  if (lists_key(key)) return true;
  std::string_view parent = parent_key(key);
  if (parent.empty()) return false;
  std::string parent_text(parent);
  if (auto it = within_.find(parent_text); it != within_.end()) return it->second;
  bool within = within_key(parent_text);
  within_.emplace(std::move(parent_text), within);
  return within;
}

bool ScanScope::lists(std::string_view path) const {
  return lists_key(scope_key(path));
}

bool ScanScope::admits(std::string_view path, bool is_directory) const {
  std::string key = scope_key(path);
  return within_key(key) || (is_directory && on_the_way_.contains(key));
}

bool deep_scan_entry_filter(const ScanScope* scope, const WalkEntry& entry) {
  if (scope && !scope->admits(entry.path, entry.type == EntryType::Directory)) return false;

  // The file name as bytes: the pruned names are ASCII, so comparing bytes is the same as comparing
  // the lossy text.
  std::string_view path = entry.path;
  while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
  std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  if (name.empty()) return true;
  if (name.starts_with('.')) {
    if (name == "." || name == ".github") return true;
    if (entry.type == EntryType::File &&
        std::find(kHiddenToolFiles.begin(), kHiddenToolFiles.end(), name) != kHiddenToolFiles.end()) {
      return true;
    }
    return false;
  }
  return std::find(kPrunedNames.begin(), kPrunedNames.end(), name) == kPrunedNames.end();
}

std::expected<std::vector<ManifestFile>, CoreError> shallow_scan_manifests(
    const std::filesystem::path& root) {
  std::vector<ManifestFile> found;
  const ProjectBounds bounds(root);
  for (std::string_view name : kShallowNames) {
    std::filesystem::path path = root / std::filesystem::path(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      // ENOTDIR: "gradle" is a plain file, so nothing can be below it; that is as absent as a
      // missing directory and must not stop the scan.
      if (errno == ENOENT || errno == ENOTDIR) continue;
      return std::unexpected(CoreError::io(path, last_error()));
    }
    if (!S_ISREG(st.st_mode)) continue;
    auto kind = manifest_kind_from_path(path);
    if (kind && bounds.admits(path)) found.push_back(ManifestFile{std::move(path), *kind});
  }

  std::filesystem::path workflows = root / ".github" / "workflows";
  if (DIR* dir = ::opendir(workflows.c_str())) {
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};
    while (true) {
      errno = 0;
      struct dirent* de = ::readdir(dir);
      if (de == nullptr) {
        if (errno != 0) return std::unexpected(CoreError::io(workflows, last_error()));
        break;
      }
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      std::filesystem::path path = workflows / std::string(name);
      if (!is_regular_file_following_links(path)) continue;
      auto kind = manifest_kind_from_path(path);
      if (kind && bounds.admits(path)) found.push_back(ManifestFile{std::move(path), *kind});
    }
  } else if (errno != ENOENT) {
    return std::unexpected(CoreError::io(workflows, last_error()));
  }

  sort_by_path(found);
  return found;
}

namespace {

// A directory of the tree that the user may not read (a database's data volume owned by another
// user) holds nothing of the project's to check: the scan passes over it, and says so.
bool skip_unreadable_directory(std::string_view path, std::error_code error) {
  QR_LOG(kManifestLogTarget, Warn, kUnreadableDirectoryMessage, log::display("path", path),
         log::display("error", display_io_error(error)));
  return true;
}

[[nodiscard]] std::expected<std::vector<ManifestFile>, CoreError> deep_scan(const std::filesystem::path& root,
                                                                            const ScanScope* scope) {
  std::vector<ManifestFile> found;
  if (scope && scope->empty()) return found;
  WalkOptions options;
  options.filter = [scope](const WalkEntry& entry) { return deep_scan_entry_filter(scope, entry); };
  options.skip_unreadable = skip_unreadable_directory;
  auto walked = walk_tree(root, options, [&](const WalkEntry& entry) {
    if (entry.type != EntryType::File) return;
    // The root itself is never filtered, but a file root must still lie within the scope.
    if (entry.depth == 0 && scope && !deep_scan_entry_filter(scope, entry)) return;
    std::filesystem::path path(entry.path);
    auto kind = manifest_kind_from_path(path);
    if (!kind) return;
    QR_LOG(kManifestLogTarget, Debug, kDeepScanFoundMessage, log::display("path", entry.path),
           log::display("kind", display_manifest_kind(*kind)));
    found.push_back(ManifestFile{std::move(path), *kind});
  });
  if (!walked) return std::unexpected(std::move(walked.error()));
  sort_by_path(found);
  if (auto room = check_room_beside(found); !room) return std::unexpected(room.error());
  return found;
}

}  // namespace

std::expected<std::vector<ManifestFile>, CoreError> deep_scan_manifests(
    const std::filesystem::path& root, std::optional<std::span<const std::filesystem::path>> scope) {
  if (!scope) return deep_scan(root, nullptr);
  ScanScope listed(*scope);
  return deep_scan(root, &listed);
}

std::expected<std::vector<ManifestFile>, CoreError> deep_scan_manifests_within(
    const std::filesystem::path& root, std::span<const std::filesystem::path> paths) {
  ScanScope scope(paths);
  return deep_scan(root, &scope);
}

std::expected<std::vector<ManifestFile>, CoreError> deep_scan_manifests_within(
    const std::filesystem::path& root, const ScanScope& scope) {
  return deep_scan(root, &scope);
}

namespace {

// Entries manifest_found_by_deep_scan looks at before it gives up: enough for the first levels of
// any project, little next to a walk of a home directory.
constexpr std::size_t kGlanceWalkBudget = 10000;

}  // namespace

std::optional<std::string> manifest_found_by_deep_scan(const std::filesystem::path& root) {
  std::size_t seen = 0;
  std::optional<std::string> found;
  WalkOptions options;
  options.filter = [&](const WalkEntry& entry) {
    if (found || ++seen > kGlanceWalkBudget) return false;
    return deep_scan_entry_filter(nullptr, entry);
  };
  auto walked = walk_tree(root, options, [&](const WalkEntry& entry) {
    if (found || entry.depth == 0 || entry.type != EntryType::File) return;
    std::filesystem::path path(entry.path);
    if (manifest_kind_from_path(path)) found = display_path(path.lexically_relative(root));
  });
  if (!walked) return std::nullopt;
  return found;
}

std::expected<std::vector<ManifestFile>, CoreError> discover_manifests(
    const std::filesystem::path& root, const std::optional<std::filesystem::path>& manifest, bool deep) {
  if (manifest) {
    std::filesystem::path resolved = manifest->is_absolute() ? *manifest : root / *manifest;
    // Named or not, the program's own files are never read or rewritten as manifests.
    if (auto hint = own_file_hint(resolved.filename().native()))
      return std::unexpected(CoreError::no_manifest(std::move(resolved), std::move(*hint)));
    if (is_regular_file_following_links(resolved)) {
      if (auto kind = manifest_kind_from_path(resolved)) {
        std::vector<ManifestFile> one{ManifestFile{std::move(resolved), *kind}};
        if (auto room = check_room_beside(one); !room) return std::unexpected(room.error());
        return one;
      }
    }
    std::string why = why_no_manifest(resolved);
    return std::unexpected(CoreError::no_manifest(std::move(resolved), std::move(why)));
  }
  auto found = deep ? deep_scan_manifests(root, std::nullopt) : shallow_scan_manifests(root);
  if (!found) return found;
  if (found->empty()) return std::unexpected(CoreError::no_manifest(root));
  if (!deep) {
    if (auto room = check_room_beside(*found); !room) return std::unexpected(room.error());
  }
  return found;
}

}  // namespace quillrake::core
