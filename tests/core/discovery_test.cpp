#include "core/discovery.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/log.hpp"
#include "core/temp_tree.hpp"
#include "core/walk.hpp"

namespace qc = quillrake::core;
using K = qc::ManifestKind;
using quillrake::test::PrivateHome;
using quillrake::test::TempTree;

namespace {

// The found paths relative to the root, in the order returned.
std::vector<std::string> rel(const TempTree& t, const std::vector<qc::ManifestFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.lexically_relative(t.root()).native());
  return out;
}

std::vector<std::string> deep(const TempTree& t) {
  auto r = qc::deep_scan_manifests(t.root(), std::nullopt);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  return r ? rel(t, *r) : std::vector<std::string>{};
}

std::vector<std::string> shallow(const TempTree& t) {
  auto r = qc::shallow_scan_manifests(t.root());
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().debug());
  return r ? rel(t, *r) : std::vector<std::string>{};
}

void git_init(const std::filesystem::path& dir) {
  std::string cmd = "git -C '" + dir.native() + "' init -q";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
}

using Strings = std::vector<std::string>;

}  // namespace

TEST(DiscoverManifests, NothingFoundNamesTheRoot) {
  TempTree t;
  t.file("README.md");
  for (bool deep_flag : {false, true}) {
    auto r = qc::discover_manifests(t.root(), std::nullopt, deep_flag);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), qc::CoreError::no_manifest(t.root()));
    EXPECT_EQ(r.error().display(), "no manifest found in " + t.root().native());
  }
}

// What only the deep scan reads is found by a short walk, for the hint after "no manifest found".
TEST(DiscoverManifests, NothingFoundShallowFindsWhatTheDeepScanFinds) {
  const std::pair<const char*, const char*> cases[] = {
      {"Dockerfile.dev", "Dockerfile.dev"},       {"api.Dockerfile", "api.Dockerfile"},
      {"compose.prod.yaml", "compose.prod.yaml"}, {"sub/package.json", "sub/package.json"},
      {"node_modules/x/package.json", nullptr},  // where the deep scan does not look
      {".venv/pyproject.toml", nullptr},
  };
  for (auto [file, named] : cases) {
    TempTree t;
    t.file("README.md");
    t.file(file);
    auto shallow = qc::discover_manifests(t.root(), std::nullopt, false);
    ASSERT_FALSE(shallow.has_value()) << file;
    EXPECT_EQ(qc::manifest_found_by_deep_scan(t.root()),
              named ? std::optional<std::string>(named) : std::nullopt)
        << file;
    auto deep = qc::discover_manifests(t.root(), std::nullopt, true);
    EXPECT_EQ(deep.has_value(), named != nullptr) << file;
  }
}

TEST(DiscoverManifests, ExplicitManifest) {
  TempTree t;
  t.file("sub/Cargo.toml");
  t.file("notes.txt");
  t.file("Cargo.toml");
  t.symlink("sub/Cargo.toml", "link/package.json");  // a dangling link in a fresh directory ...
  std::filesystem::remove(t / "link/package.json");
  t.symlink("../sub/Cargo.toml", "link/Cargo.toml");  // ... and one that resolves

  // Relative paths are joined to the root; --deep plays no part.
  auto r = qc::discover_manifests(t.root(), std::filesystem::path("sub/Cargo.toml"), true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (std::vector<qc::ManifestFile>{{t / "sub/Cargo.toml", K::CargoToml}}));

  auto abs = qc::discover_manifests("/nonexistent-root", t / "Cargo.toml", false);
  ASSERT_TRUE(abs.has_value());
  EXPECT_EQ(abs->front().path, t / "Cargo.toml");

  auto linked = qc::discover_manifests(t.root(), std::filesystem::path("link/Cargo.toml"), false);
  ASSERT_TRUE(linked.has_value());
  EXPECT_EQ(linked->front().path, t / "link/Cargo.toml");

  // Each refusal says which it is; a FIFO is judged by its type and never opened (that would wait for
  // a writer).
  ASSERT_EQ(::mkfifo((t.dir("sub/fifo") / "package.json").c_str(), 0600), 0);
  t.file("README.md", "# demo\n");
  const std::pair<const char*, const char*> refused[] = {
      {"missing/Cargo.toml", "no such file"},
      {"link/package.json", "no such file"},
      {"sub", "a directory, not a file"},
      {"notes.txt", "not a manifest kind quillrake reads"},
      {"README.md", "not a manifest kind quillrake reads"},
      {"sub/fifo/package.json", "a FIFO, not a regular file"},
      {"notes.txt/Cargo.toml", "cannot be examined: Not a directory (os error 20)"},
  };
  for (const auto& [bad, why] : refused) {
    auto e = qc::discover_manifests(t.root(), std::filesystem::path(bad), false);
    ASSERT_FALSE(e.has_value()) << bad;
    EXPECT_EQ(e.error().kind(), qc::CoreError::Kind::NoManifest) << bad;
    EXPECT_EQ(e.error().path(), t / bad) << bad;
    EXPECT_EQ(e.error().display(), "no manifest found in " + (t / bad).native() + "; " + why);
  }
}

// A save an update moved aside, and the update's own work files, are never manifests, whichever way
// they are found: named, they are refused with a reason instead of being read and rewritten.
TEST(DiscoverManifests, TheProgramsOwnFilesAreNeverManifests) {
  TempTree t;
  t.file("Dockerfile");
  t.file("Dockerfile.qrk-kept-G8GoLu");
  t.file("Dockerfile.qrk-kept-short");  // not the shape of a kept file: a Dockerfile of someone's
  t.file("api/Dockerfile.dev.qrk-kept-AbC123");
  t.file(".github/workflows/ci.yml");
  t.file(".github/workflows/ci.yml.qrk-kept-Xy12Zw");
  t.file(".github/workflows/Dockerfile.qrk-kept-Xy12Zw");
  t.file(".github/workflows/.qrk-stage-AbC123.yml");
  EXPECT_EQ(shallow(t), (Strings{".github/workflows/ci.yml", "Dockerfile"}));
  EXPECT_EQ(deep(t), (Strings{".github/workflows/ci.yml", "Dockerfile", "Dockerfile.qrk-kept-short"}));

  const std::pair<const char*, const char*> named[] = {
      {"Dockerfile.qrk-kept-G8GoLu",
       "it is another save of Dockerfile that an update moved aside, never a manifest"},
      {"api/Dockerfile.dev.qrk-kept-AbC123",
       "it is another save of Dockerfile.dev that an update moved aside, never a manifest"},
      {".github/workflows/.qrk-stage-AbC123.yml", "it is a work file of an update, never a manifest"},
  };
  for (auto [file, reason] : named) {
    auto r = qc::discover_manifests(t.root(), std::filesystem::path(file), false);
    ASSERT_FALSE(r.has_value()) << file;
    EXPECT_EQ(r.error().display(), "no manifest found in " + (t / file).native() + "; " + reason);
  }
}

TEST(ShallowScan, FixedNamesAndWorkflowDirectory) {
  TempTree t;
  for (const char* name : {"package.json",
                           "Cargo.toml",
                           "pyproject.toml",
                           "action.yml",
                           "action.yaml",
                           "Dockerfile",
                           "compose.yml",
                           "compose.yaml",
                           "docker-compose.yml",
                           "docker-compose.yaml",
                           "build.gradle",
                           "build.gradle.kts",
                           "settings.gradle",
                           "settings.gradle.kts",
                           "gradle.properties",
                           "gradle/libs.versions.toml",
                           "gradle/wrapper/gradle-wrapper.properties",
                           ".nvmrc",
                           ".node-version",
                           "rust-toolchain",
                           "rust-toolchain.toml",
                           ".tool-versions",
                           "mise.toml",
                           ".mise.toml"}) {
    t.file(name);
  }
  t.file(".github/workflows/ci.yml");
  t.file(".github/workflows/compose.yml");
  t.file(".github/workflows/notes.md");
  t.dir(".github/workflows/dir.yml");
  t.file("Dockerfile.dev");              // not a fixed name
  t.file("sub/Cargo.toml");              // not directly under the root
  t.file(".gitignore", "Cargo.toml\n");  // never consulted
  auto r = qc::shallow_scan_manifests(t.root());
  ASSERT_TRUE(r.has_value());
  ASSERT_EQ(r->size(), 26u);
  EXPECT_EQ(rel(t, {r->begin(), r->begin() + 3}),
            (Strings{".github/workflows/ci.yml", ".github/workflows/compose.yml", ".mise.toml"}));
  EXPECT_EQ((*r)[1].kind, K::DockerCompose);
  EXPECT_TRUE(std::is_sorted(r->begin(), r->end(), [](const auto& a, const auto& b) {
    return qc::compare_paths(a.path, b.path) < 0;
  }));
}

TEST(ShallowScan, LinksAreFollowedAndOddEntriesSkipped) {
  TempTree t;
  t.file("real/Cargo.toml");
  t.symlink("real/Cargo.toml", "Cargo.toml");
  t.symlink("missing.json", "package.json");  // dangling
  t.dir("pyproject.toml");                    // a directory of that name
  t.file("gradle");                           // a plain file where a directory could be
  t.file("ci/workflows/x.yml");
  EXPECT_EQ(shallow(t), (Strings{"Cargo.toml"}));
}

TEST(ShallowScan, WorkflowsThatIsAFileFails) {
  TempTree t;
  t.file("Cargo.toml");
  t.file(".github/workflows");
  auto r = qc::shallow_scan_manifests(t.root());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), qc::CoreError::Kind::Io);
  EXPECT_EQ(r.error().display(), "failed to read manifest at " + (t / ".github/workflows").native());
}

TEST(DeepScan, PrunesHiddenAndGeneratedDirectories) {
  TempTree t;
  t.file("Cargo.toml");
  for (const char* dir :
       {"node_modules", "target", "vendor", "dist", "build", "__pycache__", "__pypackages__", "venv", ".git",
        ".venv", ".idea", "a/node_modules", "a/.cache", "a/venv"}) {
    t.file(std::string(dir) + "/Cargo.toml");
  }
  t.file(".github/workflows/ci.yml");
  t.file(".github/actions/setup/action.yml");
  t.file("a/.nvmrc");
  t.file("a/.tool-versions");
  t.file("b/.nvmrc/Cargo.toml");  // ".nvmrc" as a directory is pruned
  t.file("b/target");             // a file of a pruned name is skipped
  t.file("b/dist.json");
  t.file(".hidden.toml");
  EXPECT_EQ(deep(t), (Strings{".github/actions/setup/action.yml", ".github/workflows/ci.yml", "Cargo.toml",
                              "a/.nvmrc", "a/.tool-versions"}));
}

TEST(DeepScan, APrunedNameAtTheRootOrNamedExplicitlyIsStillAProject) {
  // A project kept in a directory called "venv" is walked from there, and a manifest inside a
  // virtual environment is still read when it is named.
  TempTree t;
  t.file("venv/package.json");
  t.file("venv/lib/venv/package.json");
  auto root = qc::discover_manifests(t / "venv", std::nullopt, true);
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(*root, (std::vector<qc::ManifestFile>{{t / "venv/package.json", K::PackageJson}}));
  auto named = qc::discover_manifests(t.root(), std::filesystem::path("venv/lib/venv/package.json"), true);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->front().path, t / "venv/lib/venv/package.json");
}

TEST(DeepScan, PrunedDirectoriesAreNeverOpened) {
  TempTree t;
  t.file("app/Cargo.toml");
  // An ignore file that cannot be read fails the walk of any directory that holds it, so these
  // directories must not even be listed.
  t.dir("node_modules/.ignore");
  t.dir("app/target/.ignore");
  t.dir(".venv/.ignore");
  EXPECT_EQ(deep(t), (Strings{"app/Cargo.toml"}));

  t.dir("app/src/.ignore");
  auto r = qc::deep_scan_manifests(t.root(), std::nullopt);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), qc::CoreError::io(t / "app/src", r.error().source()));
}

TEST(DeepScan, SymbolicLinksAreNotFollowed) {
  TempTree t;
  t.file("real/pyproject.toml");
  t.symlink("real/pyproject.toml", "Cargo.toml");
  t.symlink("real", "linked");
  t.symlink("nowhere", "package.json");
  EXPECT_EQ(deep(t), (Strings{"real/pyproject.toml"}));
  // The shallow scan finds the link to a file but skips the dangling one.
  EXPECT_EQ(shallow(t), (Strings{"Cargo.toml"}));
}

TEST(DeepScan, MissingRootIsAnIoErrorOnTheRoot) {
  TempTree t;
  auto r = qc::discover_manifests(t / "gone", std::nullopt, true);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), qc::CoreError::io(t / "gone", std::error_code(ENOENT, std::generic_category())));
  EXPECT_EQ(r.error().display(), "failed to read manifest at " + (t / "gone").native());
}

TEST(DeepScan, RootWithAPrunedNameIsStillWalked) {
  TempTree t;
  t.file("build/Cargo.toml");
  t.file(".work/package.json");
  for (const char* root : {"build", ".work"}) {
    auto r = qc::deep_scan_manifests(t / root, std::nullopt);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->size(), 1u) << root;
  }
}

TEST(DeepScan, SortsComponentWise) {
  TempTree t;
  t.file("app-web/Cargo.toml");
  t.file("app/Cargo.toml");
  t.file("app/z/Cargo.toml");
  t.file("Cargo.toml");
  EXPECT_EQ(deep(t), (Strings{"Cargo.toml", "app/Cargo.toml", "app/z/Cargo.toml", "app-web/Cargo.toml"}));
}

TEST(DeepScan, GitignoreOnlyInsideARepositoryIgnoreAlways) {
  PrivateHome home;
  TempTree t;
  t.file("Cargo.toml");
  t.file("skipped/Cargo.toml");
  t.file("also/package.json");
  t.file(".gitignore", "skipped/\n");
  t.file(".ignore", "also\n");
  EXPECT_EQ(deep(t), (Strings{"Cargo.toml", "skipped/Cargo.toml"}));
  git_init(t.root());
  EXPECT_EQ(deep(t), (Strings{"Cargo.toml"}));
  // The shallow scan never consults ignore files.
  t.file(".gitignore", "Cargo.toml\n");
  EXPECT_EQ(shallow(t), (Strings{"Cargo.toml"}));
}

TEST(DeepScan, IgnoreFilesAboveTheRootApply) {
  PrivateHome home;
  TempTree t;
  git_init(t.root());
  t.file(".gitignore", "proj/gen/\n*.lock.toml\n");
  t.file("proj/.ignore", "keep*\n!keep/\n");
  t.file("proj/gen/Cargo.toml");
  t.file("proj/ok/Cargo.toml");
  t.file("proj/ok/x.lock.toml");  // not a manifest anyway
  t.file("proj/keepme/package.json");
  t.file("proj/keep/package.json");
  // A root spelled with ".." still finds the rules of the directories above it.
  const auto root = t / "proj/ok/..";
  auto r = qc::deep_scan_manifests(root, std::nullopt);
  ASSERT_TRUE(r.has_value());
  std::vector<std::string> found;
  for (const auto& f : *r) found.push_back(f.path.native().substr(root.native().size() + 1));
  EXPECT_EQ(found, (Strings{"keep/package.json", "ok/Cargo.toml"}));
}

TEST(DeepScan, EnclosingRepositoryRulesStopAtANestedRepository) {
  PrivateHome home;
  TempTree t;
  git_init(t.root());
  t.file(".gitignore", "Cargo.toml\n");
  t.file("Cargo.toml");
  t.file("inner/Cargo.toml");
  t.file("inner/pyproject.toml");
  git_init(t / "inner");
  t.file("inner/.git/info/exclude", "pyproject.toml\n");
  EXPECT_EQ(deep(t), (Strings{"inner/Cargo.toml"}));
}

TEST(DeepScan, ScopeRestrictsTheWalk) {
  TempTree t;
  t.file("p/app/build.gradle");
  t.file("p/app/sub/build.gradle");
  t.file("p/papp/build.gradle");
  t.file("p/lib/build.gradle");
  t.file("p/lib/gradle.properties");
  t.file("p/build.gradle");
  const std::vector<std::filesystem::path> scope = {t / "p/app", t / "p/lib/gradle.properties"};
  auto r = qc::deep_scan_manifests_within(t.root(), scope);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(rel(t, *r), (Strings{"p/app/build.gradle", "p/app/sub/build.gradle", "p/lib/gradle.properties"}));

  auto none = qc::deep_scan_manifests_within(t.root(), std::span<const std::filesystem::path>());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());

  // A folder's project files: those names only, not what lies deeper.
  t.file("p/lib/gradle/wrapper/gradle-wrapper.properties");
  t.file("p/lib/gradle/other.gradle");
  t.file("p/lib/sub/build.gradle");
  qc::ScanScope folder;
  EXPECT_TRUE(folder.add_project_files_of((t / "p/lib").native()));
  EXPECT_FALSE(folder.add_project_files_of((t / "p/lib/").native()));
  auto files = qc::deep_scan_manifests_within(t.root(), folder);
  ASSERT_TRUE(files.has_value());
  EXPECT_EQ(rel(t, *files), (Strings{"p/lib/build.gradle", "p/lib/gradle/wrapper/gradle-wrapper.properties",
                                     "p/lib/gradle.properties"}));
  EXPECT_TRUE(folder.lists((t / "p/lib/gradle/wrapper/gradle-wrapper.properties").native()));
  EXPECT_FALSE(folder.lists((t / "p/lib").native()));
  EXPECT_FALSE(folder.lists((t / "p/build.gradle").native()));
}

TEST(DeepScanEntryFilter, NamesAndScope) {
  using E = qc::EntryType;
  struct Case {
    const char* path;
    E type;
    bool pass;
  };
  const Case unscoped[] = {
      {"/r/.github", E::Directory, true}, {"/r/.git", E::Directory, false},     {"/r/.nvmrc", E::File, true},
      {"/r/.nvmrc", E::Directory, false}, {"/r/.mise.toml", E::Symlink, false}, {"/r/vendor", E::File, false},
      {"/r/Vendor", E::Directory, true},  {"/r/.", E::Directory, true},
  };
  for (const auto& c : unscoped) {
    EXPECT_EQ(qc::deep_scan_entry_filter(nullptr, {c.path, 1, c.type}), c.pass) << c.path;
  }
  const std::vector<std::filesystem::path> paths = {"/p/app"};
  const qc::ScanScope scope(paths);
  const Case scoped[] = {
      {"/p", E::Directory, true},
      {"/p/app", E::Directory, true},
      {"/p/app/x.gradle", E::File, true},
      {"/p/papp", E::Directory, false},
      {"/p/a", E::File, false},
      {"/p/app/", E::Directory, true},
      {"/p/app/target", E::Directory, false},
  };
  for (const auto& c : scoped) {
    EXPECT_EQ(qc::deep_scan_entry_filter(&scope, {c.path, 1, c.type}), c.pass) << c.path;
  }
  const qc::ScanScope empty;
  EXPECT_FALSE(qc::deep_scan_entry_filter(&empty, {"/p", 1, E::Directory}));
}

namespace {
std::vector<std::string> g_events;
void record(qc::log::Level level, std::string_view target, std::string_view message,
            std::initializer_list<qc::log::Field> fields) {
  std::string line =
      std::to_string(static_cast<int>(level)) + " " + std::string(target) + " " + std::string(message);
  for (const auto& f : fields) line += " " + std::string(f.name) + "=" + std::string(f.value);
  g_events.push_back(line);
}
}  // namespace

TEST(DeepScan, EmitsOneDebugEventPerManifest) {
  TempTree t;
  t.file("Cargo.toml");
  t.file("web/package.json");
  g_events.clear();
  qc::log::set_capture(&record);
  auto r = qc::deep_scan_manifests(t.root(), std::nullopt);
  (void)qc::shallow_scan_manifests(t.root());  // logs nothing
  qc::log::set_capture(nullptr);
  ASSERT_TRUE(r.has_value());
  std::sort(g_events.begin(), g_events.end());
  EXPECT_EQ(g_events, (Strings{"1 quillrake_core::manifest deep scan: found manifest path=" +
                                   (t / "Cargo.toml").native() + " kind=Cargo.toml",
                               "1 quillrake_core::manifest deep scan: found manifest path=" +
                                   (t / "web/package.json").native() + " kind=package.json"}));
}

namespace {

// A chain of `depth` directories called `name` below `base`, made and removed one name at a time
// from open directories, since the whole path may be longer than the system takes. Returns the
// path of the deepest directory (as text: it may be too long to use).
class Chain {
 public:
  Chain(const std::filesystem::path& base, std::string name, int depth)
      : base_(base), name_(std::move(name)) {
    int fd = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    deepest_ = base.native();
    for (int i = 0; i < depth && fd >= 0; ++i) {
      EXPECT_EQ(::mkdirat(fd, name_.c_str(), 0755), 0);
      int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      ::close(fd);
      fd = next;
      deepest_ += "/" + name_;
      ++depth_;
    }
    bottom_ = fd;
  }
  ~Chain() {
    ::close(bottom_);
    // Cut the chain into pieces short enough to remove by path: every few levels the directory is
    // moved up beside the chain's start.
    const int piece = std::max(1, 3000 / static_cast<int>(name_.size() + 1));
    int base = ::open(base_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int fd = ::dup(base);
    std::vector<std::string> pieces{name_};
    for (int i = 1; i < depth_ && fd >= 0; ++i) {
      int next = ::openat(fd, name_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (i % piece == 0) {
        pieces.push_back("piece-" + std::to_string(i));
        ::renameat(fd, name_.c_str(), base, pieces.back().c_str());
      }
      ::close(fd);
      fd = next;
    }
    ::close(fd);
    ::close(base);
    std::error_code ec;
    for (const auto& p : pieces) std::filesystem::remove_all(base_ / p, ec);
  }
  Chain(const Chain&) = delete;
  Chain& operator=(const Chain&) = delete;

  const std::string& deepest() const { return deepest_; }
  void manifest_at_bottom() const {
    int fd = ::openat(bottom_, "package.json", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    EXPECT_GE(fd, 0);
    ::close(fd);
  }

 private:
  std::filesystem::path base_;
  std::string name_;
  std::string deepest_;
  int depth_ = 0;
  int bottom_ = -1;
};

}  // namespace

TEST(DeepScan, AChainOfTwoThousandDirectoriesIsWalkedToTheEnd) {
  TempTree t;
  t.file("package.json");
  Chain chain(t.root(), "d", 2000);
  ASSERT_LT(chain.deepest().size(), std::size_t{PATH_MAX});
  std::size_t deepest_seen = 0;
  auto walked = qc::walk_tree(
      t.root(), {}, [&](const qc::WalkEntry& e) { deepest_seen = std::max(deepest_seen, e.depth); });
  ASSERT_TRUE(walked.has_value()) << walked.error().debug();
  EXPECT_EQ(deepest_seen, 2000u);
  EXPECT_EQ(deep(t), std::vector<std::string>{"package.json"});
}

TEST(DeepScan, ADirectoryWhosePathIsTooLongIsAnErrorNamingIt) {
  TempTree t;
  t.file("package.json");
  const std::string name(200, 'n');
  Chain chain(t.root(), name, 25);
  // The first directory of the chain whose path the system cannot take.
  std::string expected = t.root().native();
  while (expected.size() < PATH_MAX) expected += "/" + name;
  auto found = qc::deep_scan_manifests(t.root(), std::nullopt);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().kind(), qc::CoreError::Kind::Io);
  EXPECT_EQ(found.error().path().native(), expected);
  EXPECT_EQ(found.error().source(), std::error_code(ENAMETOOLONG, std::generic_category()));
  EXPECT_EQ(found.error().display(), "failed to read manifest at " + expected);
}

TEST(DiscoverManifests, AManifestWithoutRoomBesideItIsAnErrorNamingItsDirectory) {
  TempTree t;
  // Room for "package.json" but not for a file of the longest name beside it.
  std::string dir = t.root().native();
  const std::string name(100, 'm');
  int depth = 0;
  while (dir.size() + 1 + name.size() + 1 + NAME_MAX < PATH_MAX) {
    dir += "/" + name;
    ++depth;
  }
  dir += "/" + name;
  Chain chain(t.root(), name, depth + 1);
  ASSERT_EQ(chain.deepest(), dir);
  ASSERT_LT(dir.size() + std::string("/package.json").size(), std::size_t{PATH_MAX});
  chain.manifest_at_bottom();
  const auto expected = qc::CoreError::io(dir, std::error_code(ENAMETOOLONG, std::generic_category()));
  EXPECT_EQ(qc::discover_manifests(t.root(), std::nullopt, true).error(), expected);
  EXPECT_EQ(qc::discover_manifests(dir, std::nullopt, false).error(), expected);
  EXPECT_EQ(qc::discover_manifests(t.root(), std::filesystem::path(dir) / "package.json", false).error(),
            expected);
}

TEST(DeepScan, ATreeWideOnEveryLevelOfADeepPathIsWalkedWhole) {
  // Three directories on each of 150 levels: more directories wait for their turn than the walk
  // keeps open, so some are opened by their paths; every manifest is still found.
  TempTree t;
  std::string dir;
  std::vector<std::string> expected;
  for (int level = 0; level < 150; ++level) {
    for (const char* leaf : {"b", "c"}) {
      t.file(dir + leaf + "/package.json");
      expected.push_back(dir + leaf + "/package.json");
    }
    dir += "a/";
  }
  std::sort(expected.begin(), expected.end(),
            [](const std::string& x, const std::string& y) { return qc::compare_paths(x, y) < 0; });
  EXPECT_EQ(deep(t), expected);
}

// A file the shallow scan finds by its name is read only while it lies in the project: a link out of
// the root (to a credentials file, to /proc/self/environ) is left unread, with a warning naming it,
// and a link that stays inside is followed as before. The workflow directory is judged alike.
TEST(ShallowScan, LinksLeadingOutOfTheRootAreNotRead) {
  TempTree outside;
  outside.file("npmrc", "//registry.npmjs.org/:_authToken=SECRET\n");
  outside.file("flows/ci.yml", "jobs: {}\n");
  TempTree t;
  t.file("conf/nvmrc", "20\n");
  t.symlink("conf/nvmrc", ".nvmrc");
  t.symlink((outside / "npmrc").native(), ".node-version");
  t.symlink("/proc/self/environ", "rust-toolchain");
  t.symlink((outside / "npmrc").lexically_relative(t.root()).native(), "Cargo.toml");  // "../…"
  t.file(".github/workflows/own.yml", "jobs: {}\n");
  t.symlink((outside / "flows/ci.yml").native(), ".github/workflows/ci.yml");
  g_events.clear();
  qc::log::set_capture(&record);
  auto found = shallow(t);
  qc::log::set_capture(nullptr);
  EXPECT_EQ(found, (Strings{".github/workflows/own.yml", ".nvmrc"}));
  std::sort(g_events.begin(), g_events.end());
  Strings warned;
  for (const char* name : {".github/workflows/ci.yml", ".node-version", "Cargo.toml", "rust-toolchain"})
    warned.push_back("3 quillrake_core::manifest " + std::string(qc::kOutsideRootMessage) +
                     " path=" + (t / name).native());
  std::sort(warned.begin(), warned.end());
  EXPECT_EQ(g_events, warned);

  // A workflow directory that is itself a link out of the project: nothing in it is read.
  TempTree u;
  u.file("package.json", "{}");
  u.dir(".github");
  u.symlink((outside / "flows").native(), ".github/workflows");
  EXPECT_EQ(shallow(u), (Strings{"package.json"}));

  // Named on the command line, the same link is the user's own choice.
  auto named = qc::discover_manifests(t.root(), std::filesystem::path(".node-version"), false);
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->size(), 1u);
}

// A directory the user may not read ends no deep scan: it is passed over with a warning naming it
// and the reason, and the rest of the tree is still found. Any other failure still ends the walk.
// (Tests run as root, which reads every directory: the failure is injected at the walker's open.)
TEST(DeepScan, AnUnreadableDirectoryIsSkippedWithAWarning) {
  TempTree t;
  t.file("package.json", "{}");
  t.file("data/pg/Cargo.toml");
  t.file("web/package.json", "{}");
  const std::string pg = (t / "data/pg").native();
  {
    qc::ScopedDirectoryOpenFault denied(pg, std::make_error_code(std::errc::permission_denied));
    g_events.clear();
    qc::log::set_capture(&record);
    auto found = deep(t);
    qc::log::set_capture(nullptr);
    EXPECT_EQ(found, (Strings{"package.json", "web/package.json"}));
    Strings warnings;
    for (const auto& e : g_events)
      if (e.starts_with("3 ")) warnings.push_back(e);
    EXPECT_EQ(warnings,
              (Strings{"3 quillrake_core::manifest " + std::string(qc::kUnreadableDirectoryMessage) +
                       " path=" + pg + " error=Permission denied (os error 13)"}));
  }
  {
    qc::ScopedDirectoryOpenFault failed(pg, std::make_error_code(std::errc::io_error));
    auto r = qc::deep_scan_manifests(t.root(), std::nullopt);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), "failed to read manifest at " + t.root().native());
  }
}
