// Ignore patterns built to make a backtracking matcher explode: runs of "**/" segments. Matching
// must stay polynomial (and the walk over a small tree fast) for one such line and for a file of
// thousands of them.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ignore.hpp"
#include "core/walk.hpp"

namespace fs = std::filesystem;
namespace qc = quillrake::core;

namespace {

std::string double_star_line(std::size_t segments, std::string_view last) {
  std::string line;
  for (std::size_t i = 0; i < segments; ++i) line += "**/";
  return line + std::string(last);
}

// A path of `depth` directories and a file at the bottom, as the walker hands it to the matcher.
std::string deep_path(std::size_t depth) {
  std::string path;
  for (std::size_t i = 0; i < depth; ++i) path += "d" + std::to_string(i) + "/";
  return path + "file";
}

// A repository holding a `depth`-deep chain with one file on every level, and `ignore` as its
// .gitignore. Removed with the object.
class ChainRepo {
 public:
  ChainRepo(std::size_t depth, const std::string& ignore) {
    std::string tmpl = (fs::temp_directory_path() / "qr-bench-ignore-XXXXXX").native();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    root_ = tmpl;
    fs::create_directories(root_ / ".git");
    write(root_ / ".gitignore", ignore);
    fs::path dir = root_;
    for (std::size_t i = 0; i < depth; ++i) {
      dir /= "d" + std::to_string(i);
      fs::create_directories(dir);
      write(dir / "file", "");
    }
  }
  ~ChainRepo() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  const fs::path& root() const { return root_; }

 private:
  static void write(const fs::path& p, const std::string& text) {
    FILE* f = std::fopen(p.c_str(), "w");
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  fs::path root_;
};

std::size_t walk(const fs::path& root) {
  std::size_t entries = 0;
  auto r = qc::walk_tree(root, {}, [&](const qc::WalkEntry&) { ++entries; });
  if (!r) std::abort();
  return entries;
}

}  // namespace

// One "**/" x range(0) + "zz" line against a 20-deep path that it does not match.
static void BM_MatchDoubleStarLine(benchmark::State& state) {
  auto list = qc::IgnoreList::parse(double_star_line(static_cast<std::size_t>(state.range(0)), "zz"));
  const std::string path = deep_path(20);
  for (auto _ : state) benchmark::DoNotOptimize(list.match(path, false));
}
BENCHMARK(BM_MatchDoubleStarLine)->Arg(8)->Arg(12)->Arg(26)->Unit(benchmark::kMillisecond);

// Every "**/" run interrupted by a literal segment, so that no run can be collapsed: "**/a/**/a/...".
static void BM_MatchInterleavedDoubleStars(benchmark::State& state) {
  std::string line;
  for (std::int64_t i = 0; i < state.range(0); ++i) line += "**/d*/";
  line += "zz";
  auto list = qc::IgnoreList::parse(line);
  const std::string path = deep_path(20);
  for (auto _ : state) benchmark::DoNotOptimize(list.match(path, false));
}
BENCHMARK(BM_MatchInterleavedDoubleStars)->Arg(4)->Arg(8)->Arg(13)->Unit(benchmark::kMillisecond);

// The walk of a 20-deep tree under a .gitignore of range(1) lines of "**/" x range(0) + "zz<i>".
static void BM_WalkUnderDoubleStarFile(benchmark::State& state) {
  const auto segments = static_cast<std::size_t>(state.range(0));
  std::string ignore;
  for (std::int64_t i = 0; i < state.range(1); ++i)
    ignore += double_star_line(segments, "zz" + std::to_string(i)) + "\n";
  ChainRepo repo(20, ignore);
  for (auto _ : state) benchmark::DoNotOptimize(walk(repo.root()));
}
BENCHMARK(BM_WalkUnderDoubleStarFile)
    ->Args({26, 1})
    ->Args({6, 10000})
    ->Args({26, 10000})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

BENCHMARK_MAIN();
