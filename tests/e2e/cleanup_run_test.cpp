// Whole runs of --remove-lockfile, --remove-installed and --rm where the tree does not hold still or
// is not what it seems: mount points, a directory swapped during the run, a virtual environment, a
// tree deeper than the open-file limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/project_fixture.hpp"

namespace e2e = quillrake::e2e;
namespace fs = std::filesystem;

namespace {

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// `script` run by /bin/sh, with the binary as "$0" and `args` as "$1"... in the script; `prefix` runs
// before the shell (e.g. "unshare -m").
e2e::RunResult run_in_shell(const std::vector<std::string>& prefix, const std::string& script,
                            const std::vector<std::string>& args, const e2e::RunOptions& options) {
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {"/bin/sh", "-c", script, QR_BINARY});
  argv.insert(argv.end(), args.begin(), args.end());
  return e2e::run_program("/usr/bin/env", argv, options);
}

// Why a private mount namespace with a bind mount cannot be had here, or empty when it can.
std::string mount_namespace_unavailable() {
  e2e::TempDir probe;
  probe.mkdir("from");
  probe.mkdir("to");
  auto r = e2e::run_program("/usr/bin/env", {"unshare", "-m", "mount", "--bind", (probe / "from").string(),
                                             (probe / "to").string()});
  if (r.exited(0)) return {};
  return "no private mount namespace with a bind mount here (unshare -m): " + r.describe();
}

// `depth` nested directories "d" below `dir`, made by descriptor (the deepest paths are longer than
// the system takes in one piece), with a 4-byte "leaf" at the bottom.
void make_chain(const fs::path& dir, int depth) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  int leaf = ::openat(fd, "leaf", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(fd);
  ASSERT_GE(leaf, 0);
  EXPECT_EQ(::write(leaf, "leaf", 4), 4);
  ::close(leaf);
}

}  // namespace

// Each case binds a directory into the project inside a private mount namespace (gone with the
// run) and cleans with --rm: nothing of the other file system is touched, nor anything of the
// target, and the diagnostic says what was left and why.
TEST(CleanupRun, StaysOnTheFileSystemOfTheManifestsDirectory) {
  if (auto why = mount_namespace_unavailable(); !why.empty()) GTEST_SKIP() << why;
  struct Case {
    const char* name;
    const char* source;  // bound there: "outside" (a directory elsewhere) or "." (the project itself)
    const char* mount_point;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"a directory mounted below node_modules", "outside", "node_modules/sub",
       "cleanup-failed: package.json:node_modules/: node_modules/sub: mount point of another file system; "
       "not crossed; nothing was removed\n"},
      {"a volume at node_modules itself", "outside", "node_modules",
       "cleanup-failed: package.json:node_modules/: mount point of another file system; not crossed\n"},
      {"the project mounted into its own node_modules", ".", "node_modules/self",
       "cleanup-failed: package.json:node_modules/: node_modules/self: mount point of another file system; "
       "not crossed; nothing was removed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    e2e::TempDir outside;
    outside.write("precious.txt", "elsewhere");
    e2e::Project p(e2e::Files{{"package.json", "{}"},
                              {"yarn.lock", "lock"},
                              {"src/index.js", "source"},
                              {"node_modules/left-pad/index.js", "installed"}});
    p.dir.mkdir(c.mount_point);
    const fs::path source = std::string(c.source) == "." ? p.dir.path() : outside.path();
    auto r = run_in_shell({"unshare", "-m"}, "mount --bind \"$1\" \"$2\" && shift 2 && exec \"$0\" \"$@\"",
                          {source.string(), (p.dir / c.mount_point).string(), "--rm"}, {.cwd = p.dir.path()});
    ASSERT_TRUE(r.exited(1)) << r.describe();
    EXPECT_TRUE(contains(r.err, c.message)) << r.describe();
    EXPECT_EQ(r.out.find("node_modules"), std::string::npos) << r.describe();
    EXPECT_TRUE(contains(r.out, " Removed package.json:yarn.lock (4 B)\n")) << r.describe();
    EXPECT_EQ(outside.read("precious.txt"), "elsewhere");
    EXPECT_EQ(p.dir.read("src/index.js"), "source");
    EXPECT_EQ(p.dir.read("package.json"), "{}");
    if (std::string(c.mount_point) != "node_modules") {
      EXPECT_EQ(p.dir.read("node_modules/left-pad/index.js"), "installed");
    }
  }
}

// The directory holding a manifest is swapped for a link to another project while the run waits on
// the registry: the other project's files stay, and the run says why it left the targets.
TEST(CleanupRun, ADirectorySwappedDuringTheRunIsNotFollowed) {
  e2e::Project p(e2e::Files{{"sub/package.json", R"({"dependencies": {"left-pad": "1.0.0"}})"},
                            {"sub/yarn.lock", "mine"},
                            {"sub/node_modules/left-pad/index.js", "mine"},
                            {"other/yarn.lock", "theirs"},
                            {"other/node_modules/kept/index.js", "theirs"}});
  e2e::Scenario s;
  e2e::Route route = e2e::json_route("registry.npmjs.org", "/left-pad",
                                     {{"name", "left-pad"},
                                      {"dist-tags", {{"latest", "1.0.0"}}},
                                      {"versions", {{"1.0.0", {{"version", "1.0.0"}}}}}});
  route.gate = "swapped";
  s.routes.push_back(route);
  e2e::FakeInternet net(s);
  std::thread swap([&] {
    if (!net.wait_for_arrivals(1, "registry.npmjs.org")) return;
    fs::rename(p.dir / "sub", p.dir / "sub.before");
    fs::create_directory_symlink(p.dir / "other", p.dir / "sub");
    net.release("swapped");
  });
  auto r = p.run(net, {"--manifest", "sub/package.json", "--rm"});
  swap.join();
  ASSERT_TRUE(r.exited(1)) << r.describe();
  const std::string why = "the manifest's directory was replaced after it was read; not followed\n";
  EXPECT_TRUE(contains(r.err, "cleanup-failed: sub/package.json:node_modules/: " + why)) << r.describe();
  EXPECT_TRUE(contains(r.err, "cleanup-failed: sub/package.json:yarn.lock: " + why)) << r.describe();
  EXPECT_FALSE(contains(r.out, "Removed")) << r.describe();
  EXPECT_EQ(p.dir.read("other/yarn.lock"), "theirs");
  EXPECT_EQ(p.dir.read("other/node_modules/kept/index.js"), "theirs");
  EXPECT_EQ(p.dir.read("sub.before/yarn.lock"), "mine");
}

// A virtual environment holds an installed package's own package.json and lockfile (JupyterLab's
// staging directory): --deep leaves it to the environment; naming it with --manifest still works.
TEST(CleanupRun, AVirtualEnvironmentIsNotPartOfTheDeepScan) {
  const std::string staging = "venv/share/jupyter/lab/staging/";
  e2e::Project p(e2e::Files{{"pyproject.toml", "[project]\nname = \"app\"\n"},
                            {"uv.lock", "lock"},
                            {staging + "package.json", R"({"dependencies": {"@jupyterlab/core": "^4.0.0"}})"},
                            {staging + "yarn.lock", "staging lock"}});
  e2e::FakeInternet net;
  auto deep = p.run(net, {"--deep", "--remove-lockfile", "--format", "json"});
  ASSERT_TRUE(deep.exited(0)) << deep.describe();
  EXPECT_EQ(nlohmann::json::parse(deep.out), nlohmann::json::array());
  EXPECT_TRUE(contains(deep.err, " Removed pyproject.toml:uv.lock (4 B)\n Total removed 4 B\n"))
      << deep.describe();
  EXPECT_FALSE(contains(deep.err, "staging")) << deep.describe();
  EXPECT_TRUE(net.requests().empty());
  EXPECT_EQ(p.dir.read(staging + "yarn.lock"), "staging lock");

  p.dir.write(staging + "package.json", "{}");
  auto named = p.run(net, {"--manifest", staging + "package.json", "--remove-lockfile"});
  ASSERT_TRUE(named.exited(0)) << named.describe();
  EXPECT_TRUE(contains(named.out, " Removed " + staging + "package.json:yarn.lock (12 B)\n"))
      << named.describe();
  EXPECT_FALSE(p.dir.exists(staging + "yarn.lock"));
}

// 2,000 levels below node_modules with 64 files open at most: removed whole.
TEST(CleanupRun, TreesDeeperThanTheOpenFileLimitAreRemoved) {
  e2e::Project p(e2e::Files{{"package.json", "{}"}});
  p.dir.mkdir("node_modules");
  make_chain(p.dir / "node_modules", 2000);
  auto r =
      run_in_shell({}, "ulimit -n 64 && exec \"$0\" \"$@\"", {"--remove-installed"}, {.cwd = p.dir.path()});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  EXPECT_TRUE(contains(r.out, " Removed package.json:node_modules/ (4 B)\n")) << r.describe();
  EXPECT_FALSE(p.dir.exists("node_modules"));
}

// Sixty manifests, each with node_modules a hundred levels deep, cleaned in one run under a low
// open-file limit (as some CI runners have): the removals side by side share what the limit leaves,
// so every tree goes instead of most failing with "Too many open files".
TEST(CleanupRun, ManyDeepTreesUnderALowOpenFileLimitAreAllRemoved) {
  for (int limit : {128, 64, 16}) {
    SCOPED_TRACE(limit);
    e2e::TempDir dir;
    for (int i = 0; i < 60; ++i) {
      const std::string name = "m" + std::to_string(100 + i);
      dir.write(name + "/package.json", "{}");
      dir.mkdir(name + "/node_modules");
      make_chain(dir / name / "node_modules", 100);
    }
    auto r = run_in_shell({}, "ulimit -n " + std::to_string(limit) + " && exec \"$0\" \"$@\"",
                          {"--deep", "--remove-installed"}, {.cwd = dir.path()});
    ASSERT_TRUE(r.exited(0)) << r.describe();
    for (int i = 0; i < 60; ++i) {
      const std::string name = "m" + std::to_string(100 + i);
      EXPECT_TRUE(contains(r.out, " Removed " + name + "/package.json:node_modules/ (4 B)\n")) << name;
      EXPECT_FALSE(dir.exists(name + "/node_modules")) << name;
    }
    EXPECT_TRUE(contains(r.out, " Total removed 240 B\n")) << r.describe();
  }
}
