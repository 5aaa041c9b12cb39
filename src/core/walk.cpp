#include "core/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/ascii.hpp"
#include "core/files.hpp"
#include "core/git_config.hpp"
#include "core/ignore.hpp"

namespace quillrake::core {

namespace {

std::error_code last_error() {
  return {errno, std::generic_category()};
}

struct Repo {
  std::string root;  // absolute
  std::optional<IgnoreList> exclude;
  const IgnoreList* global = nullptr;
};

struct Source {
  const IgnoreList* list;
  const std::string* base;  // the absolute directory the patterns are relative to
};

// The ignore rules in force inside one directory. Children keep their parent alive, so the raw
// pointers in `ignores` and `gitignores` stay valid for as long as any descendant is pending.
struct Level {
  std::shared_ptr<const Level> parent;
  std::string abs;
  std::optional<IgnoreList> own_ignore;
  std::optional<IgnoreList> own_gitignore;
  std::shared_ptr<const Repo> repo;
  std::vector<Source> ignores;     // innermost first
  std::vector<Source> gitignores;  // innermost first, up to the repository root
};

std::string_view relative_to(std::string_view abs, const std::string& base) {
  if (base == "/") return abs.substr(1);
  return abs.substr(base.size() + 1);
}

IgnoreMatch match_sources(const std::vector<Source>& sources, std::string_view abs, bool is_dir) {
  for (const auto& s : sources) {
    IgnoreMatch m = s.list->match(relative_to(abs, *s.base), is_dir);
    if (m != IgnoreMatch::None) return m;
  }
  return IgnoreMatch::None;
}

bool is_ignored(const Level& level, std::string_view abs, bool is_dir) {
  IgnoreMatch m = match_sources(level.ignores, abs, is_dir);
  if (m != IgnoreMatch::None) return m == IgnoreMatch::Ignore;
  if (!level.repo) return false;
  m = match_sources(level.gitignores, abs, is_dir);
  if (m == IgnoreMatch::None && level.repo->exclude) {
    m = level.repo->exclude->match(relative_to(abs, level.repo->root), is_dir);
  }
  if (m == IgnoreMatch::None && level.repo->global) {
    m = level.repo->global->match(relative_to(abs, level.repo->root), is_dir);
  }
  return m == IgnoreMatch::Ignore;
}

std::string join_abs(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (dir != "/") out += '/';
  out += name;
  return out;
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// A line of a ".git" or "commondir" file ends in its line break and any blanks before it.
constexpr std::string_view kLineEnd = "\n\r \t";

// Where the repository keeps info/exclude: ".git" itself, or for a worktree or submodule the
// directory a ".git" file names (and that one's common directory, if it has one).
std::optional<std::filesystem::path> exclude_file_of(const std::string& repo_root) {
  std::filesystem::path git = std::filesystem::path(repo_root) / ".git";
  struct stat st {};
  if (::stat(git.c_str(), &st) != 0) return std::nullopt;
  std::filesystem::path common;
  if (S_ISDIR(st.st_mode)) {
    common = git;
  } else if (S_ISREG(st.st_mode)) {
    auto text = read_text(git);
    if (!text || !text->starts_with("gitdir:")) return std::nullopt;
    std::string target(trim_end(std::string_view(*text).substr(7), kLineEnd));
    std::size_t lead = target.find_first_not_of(" \t");
    if (lead == std::string::npos) return std::nullopt;
    std::filesystem::path gitdir(target.substr(lead));
    if (gitdir.is_relative()) gitdir = std::filesystem::path(repo_root) / gitdir;
    common = gitdir;
    if (auto cd = read_text(gitdir / "commondir")) {
      std::filesystem::path c{std::string(trim_end(*cd, kLineEnd))};
      common = c.is_relative() ? gitdir / c : c;
    }
  } else {
    return std::nullopt;
  }
  return common / "info" / "exclude";
}

// git reads no ".gitignore" through a symbolic link (it may point outside the work tree); ".ignore"
// files have no such rule.
bool follows_links(std::string_view ignore_file_name) {
  return ignore_file_name != ".gitignore";
}

// `dir` joined with one name, as the walk's paths are written: no separator is doubled.
std::string join_path(const std::string& dir, std::string_view name) {
  std::string out;
  out.reserve(dir.size() + 1 + name.size());
  out += dir;
  if (!dir.empty() && dir.back() != '/') out += '/';
  out += name;
  return out;
}

struct Frame {
  std::string path;
  std::string abs;
  std::size_t depth;
  std::shared_ptr<const Level> parent;
  // The parent directory, open, and this directory's name in it; without it the path is opened.
  std::shared_ptr<const FileHandle> parent_dir;
  std::string name;
};

struct OpenFault {
  std::string path;
  std::error_code error;
  bool set = false;
};

OpenFault& open_fault() {
  static OpenFault fault;
  return fault;
}

bool open_fault_for(std::string_view path) {
  const OpenFault& f = open_fault();
  return f.set && f.path == path;
}

class Walker {
 public:
  Walker(const std::filesystem::path& root, const WalkOptions& options,
         const std::function<void(const WalkEntry&)>& visit)
      : root_(root), options_(options), visit_(visit) {}

  std::expected<void, CoreError> run() {
    std::error_code ec;
    std::filesystem::path abs = std::filesystem::absolute(root_, ec);
    if (ec) return std::unexpected(CoreError::io(root_, ec));
    std::string abs_root = abs.lexically_normal().native();
    while (abs_root.size() > 1 && abs_root.back() == '/') abs_root.pop_back();

    FileHandle root_dir(::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!root_dir) {
      std::error_code open_error = last_error();
      struct stat st {};
      if (errno == ENOTDIR && ::stat(root_.c_str(), &st) == 0) {
        // A file as the root: it is the whole walk.
        visit_(WalkEntry{root_.native(), 0, S_ISREG(st.st_mode) ? EntryType::File : EntryType::Other});
        return {};
      }
      return std::unexpected(CoreError::io(root_, open_error));
    }
    root_dir.reset();

    auto ancestors = ancestor_levels(abs_root);
    if (!ancestors) return std::unexpected(ancestors.error());
    visit_(WalkEntry{root_.native(), 0, EntryType::Directory});

    std::vector<Frame> stack;
    stack.push_back(Frame{root_.native(), abs_root, 0, *ancestors, nullptr, {}});
    while (!stack.empty()) {
      Frame frame = std::move(stack.back());
      stack.pop_back();
      if (auto r = walk_directory(frame, stack); !r) return r;
    }
    return {};
  }

 private:
  struct Child {
    std::string name;
    EntryType type;
  };

  const IgnoreList* global() {
    if (!global_loaded_) {
      global_loaded_ = true;
      // A global excludes file that is missing or unreadable is a user preference we cannot see;
      // git warns and carries on without it, and so do we.
      if (auto path = global_excludes_path()) {
        if (auto list = read_ignore_file(*path); list && *list) global_ = std::move(**list);
      }
    }
    return global_ ? &*global_ : nullptr;
  }

  [[nodiscard]] std::expected<std::shared_ptr<const Repo>, std::error_code> make_repo(
      const std::string& abs) {
    auto repo = std::make_shared<Repo>();
    repo->root = abs;
    if (auto exclude = exclude_file_of(abs)) {
      auto list = read_ignore_file(*exclude);
      if (!list) return std::unexpected(list.error());
      repo->exclude = std::move(*list);
    }
    repo->global = global();
    return repo;
  }

  // `read` gives the directory's ignore file of a name, or nothing when it has none.
  template <typename Read>
  [[nodiscard]] std::expected<std::shared_ptr<const Level>, std::error_code> make_level(
      std::shared_ptr<const Level> parent, std::string abs, bool has_git, Read&& read) {
    auto level = std::make_shared<Level>();
    level->abs = std::move(abs);
    if (has_git) {
      auto repo = make_repo(level->abs);
      if (!repo) return std::unexpected(repo.error());
      level->repo = std::move(*repo);
    } else if (parent) {
      level->repo = parent->repo;
    }
    auto ignore = read(".ignore");
    if (!ignore) return std::unexpected(ignore.error());
    level->own_ignore = std::move(*ignore);
    if (level->repo) {
      auto gitignore = read(".gitignore");
      if (!gitignore) return std::unexpected(gitignore.error());
      level->own_gitignore = std::move(*gitignore);
    }

    if (level->own_ignore && !level->own_ignore->empty()) {
      level->ignores.push_back(Source{&*level->own_ignore, &level->abs});
    }
    if (parent) level->ignores.insert(level->ignores.end(), parent->ignores.begin(), parent->ignores.end());
    if (level->repo) {
      if (level->own_gitignore && !level->own_gitignore->empty()) {
        level->gitignores.push_back(Source{&*level->own_gitignore, &level->abs});
      }
      // A repository's root ends the chain: the ignore files of an enclosing repository do not
      // reach into a nested one.
      if (parent && !has_git && parent->repo) {
        level->gitignores.insert(level->gitignores.end(), parent->gitignores.begin(),
                                 parent->gitignores.end());
      }
    }
    level->parent = std::move(parent);
    return std::shared_ptr<const Level>(std::move(level));
  }

  // The rules the root inherits from the directories above it.
  [[nodiscard]] std::expected<std::shared_ptr<const Level>, CoreError> ancestor_levels(
      const std::string& abs_root) {
    std::vector<std::string> dirs;
    if (abs_root != "/") {
      dirs.push_back("/");
      for (std::size_t pos = abs_root.find('/', 1); pos != std::string::npos;
           pos = abs_root.find('/', pos + 1)) {
        dirs.push_back(abs_root.substr(0, pos));
      }
    }
    auto has_git_at = [](const std::string& dir) {
      struct stat st {};
      return ::lstat(join_abs(dir, ".git").c_str(), &st) == 0;
    };
    std::shared_ptr<const Level> level;
    // Only the ancestors from the innermost repository root down can contribute ".gitignore"
    // files; a root that is itself a repository root inherits none.
    std::optional<std::size_t> repo_index;
    if (!has_git_at(abs_root)) {
      for (std::size_t i = dirs.size(); i-- > 0;) {
        if (has_git_at(dirs[i])) {
          repo_index = i;
          break;
        }
      }
    }
    for (std::size_t i = 0; i < dirs.size(); ++i) {
      bool has_git = repo_index && *repo_index == i;
      const std::string& dir = dirs[i];
      auto next = make_level(level, dir, has_git, [&](const char* name) {
        return read_ignore_file(std::filesystem::path(join_abs(dir, name)), follows_links(name));
      });
      if (!next) return std::unexpected(CoreError::io(root_, next.error()));
      level = std::move(*next);
    }
    return level;
  }

  [[nodiscard]] std::expected<void, CoreError> walk_directory(const Frame& frame, std::vector<Frame>& stack) {
    // Everything after the walk reaches the files by their paths; a directory whose path the
    // system cannot take is an error of that directory, not a silent gap in the walk.
    if (frame.path.size() >= PATH_MAX)
      return std::unexpected(
          CoreError::io(frame.path, std::error_code(ENAMETOOLONG, std::generic_category())));
    int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    // Below the root a directory was seen as one without following links; do not let a link that
    // took its place since lead the walk elsewhere.
    if (frame.depth > 0) flags |= O_NOFOLLOW;
    // Opening from the parent keeps each step to one name: resolving the whole path again at every
    // level would make a deep chain quadratic in its depth.
    FileHandle opened(open_fault_for(frame.path) ? -1
                      : frame.parent_dir ? ::openat(frame.parent_dir->get(), frame.name.c_str(), flags)
                                         : ::open(frame.path.c_str(), flags));
    if (!opened) {
      std::error_code error = open_fault_for(frame.path) ? open_fault().error : last_error();
      const bool denied =
          error == std::errc::permission_denied || error == std::errc::operation_not_permitted;
      if (frame.depth > 0 && denied && options_.skip_unreadable &&
          options_.skip_unreadable(frame.path, error))
        return {};
      return std::unexpected(CoreError::io(root_, error));
    }
    DIR* dir = ::fdopendir(opened.get());
    if (dir == nullptr) return std::unexpected(CoreError::io(root_, last_error()));
    // The directory stream owns the descriptor from here on.
    const int fd = opened.release();
    struct Closer {
      DIR* d;
      ~Closer() { ::closedir(d); }
    } closer{dir};

    std::vector<Child> children;
    bool has_ignore = false, has_gitignore = false, has_git = false;
    while (true) {
      errno = 0;
      struct dirent* de = ::readdir(dir);
      if (de == nullptr) {
        if (errno != 0) return std::unexpected(CoreError::io(root_, last_error()));
        break;
      }
      std::string_view name = de->d_name;
      if (name == "." || name == "..") continue;
      EntryType type;
      switch (de->d_type) {
        case DT_REG:
          type = EntryType::File;
          break;
        case DT_DIR:
          type = EntryType::Directory;
          break;
        case DT_LNK:
          type = EntryType::Symlink;
          break;
        case DT_UNKNOWN: {
          struct stat st {};
          if (::fstatat(fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            return std::unexpected(CoreError::io(root_, last_error()));
          }
          type = S_ISREG(st.st_mode)   ? EntryType::File
                 : S_ISDIR(st.st_mode) ? EntryType::Directory
                 : S_ISLNK(st.st_mode) ? EntryType::Symlink
                                       : EntryType::Other;
          break;
        }
        default:
          type = EntryType::Other;
          break;
      }
      if (name == ".ignore") has_ignore = true;
      if (name == ".gitignore") has_gitignore = true;
      if (name == ".git") has_git = true;
      children.push_back(Child{std::string(name), type});
    }

    auto level =
        make_level(frame.parent, frame.abs, has_git,
                   [&](const char* name) -> std::expected<std::optional<IgnoreList>, std::error_code> {
                     std::string_view n = name;
                     if ((n == ".ignore" && !has_ignore) || (n == ".gitignore" && !has_gitignore)) {
                       return std::optional<IgnoreList>{};
                     }
                     return read_ignore_file_at(fd, name, follows_links(name));
                   });
    if (!level) return std::unexpected(CoreError::io(frame.path, level.error()));

    std::shared_ptr<const FileHandle> self;
    for (auto& child : children) {
      std::string path = join_path(frame.path, child.name);
      WalkEntry entry{path, frame.depth + 1, child.type};
      if (options_.filter && !options_.filter(entry)) continue;
      std::string abs = join_abs(frame.abs, child.name);
      if (is_ignored(**level, abs, child.type == EntryType::Directory)) continue;
      visit_(entry);
      if (child.type == EntryType::Directory) {
        if (!self) self = keep_open(fd);
        stack.push_back(
            Frame{std::move(path), std::move(abs), frame.depth + 1, *level, self, std::move(child.name)});
      }
    }
    return {};
  }

  // This directory's descriptor for its subdirectories to be opened from; it closes when the last of
  // them has been opened. Only a bounded number stay open (a tree that is wide at every level of a
  // deep path would hold one per level): past that, subdirectories are opened by their paths.
  std::shared_ptr<const FileHandle> keep_open(int fd) {
    if (held_->count >= kMaxHeldDirs) return nullptr;
    int copy = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return nullptr;
    ++held_->count;
    return std::shared_ptr<const FileHandle>(new FileHandle(copy), [held = held_](const FileHandle* d) {
      --held->count;
      delete d;
    });
  }

  static constexpr std::size_t kMaxHeldDirs = 64;
  struct Held {
    std::size_t count = 0;
  };

  const std::filesystem::path& root_;
  const WalkOptions& options_;
  const std::function<void(const WalkEntry&)>& visit_;
  // Shared with the descriptors' deleters, which may run after the walker is gone.
  std::shared_ptr<Held> held_ = std::make_shared<Held>();
  bool global_loaded_ = false;
  std::optional<IgnoreList> global_;
};

}  // namespace

ScopedDirectoryOpenFault::ScopedDirectoryOpenFault(std::string path, std::error_code error) {
  open_fault() = OpenFault{std::move(path), error, true};
}

ScopedDirectoryOpenFault::~ScopedDirectoryOpenFault() {
  open_fault() = OpenFault{};
}

std::expected<void, CoreError> walk_tree(const std::filesystem::path& root, const WalkOptions& options,
                                         const std::function<void(const WalkEntry&)>& visit) {
  return Walker(root, options, visit).run();
}

}  // namespace quillrake::core
