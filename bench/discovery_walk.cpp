// Times the deep manifest scan over a generated tree of 100,000 files, 90,000 of which sit under
// node_modules and target directories that the scan must never open.
//
//   bench_discovery_walk [runs]
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/discovery.hpp"
#include "core/walk.hpp"

namespace fs = std::filesystem;
namespace qc = quillrake::core;

namespace {

// 100 packages of 3 written files, 97 own files and 450 + 450 pruned files each, plus the root's
// two ignore files, gives 100,002 files. 90,000 of them are pruned.
constexpr int kPackages = 100;
constexpr int kOwnFiles = 100;     // per package, outside the pruned directories
constexpr int kPrunedFiles = 900;  // per package, split between node_modules and target
// 97 own files fill d0 to d3 as 30, 30, 30 and 7. 450 pruned files fill exactly 15 directories.
constexpr int kFilesPerDir = 30;

// Exits the whole program on the first file it cannot create, so the benchmark never runs on a
// partial tree.
void touch(const fs::path& p) {
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(p.c_str());
    std::exit(1);
  }
  ::close(fd);
}

// Spreads `count` files over directories of kFilesPerDir below `base`.
int fill(const fs::path& base, int count, const char* ext) {
  int made = 0;
  // The count is checked before any directory is made, so a count of zero creates nothing.
  for (int d = 0; made < count; ++d) {
    fs::path dir = base / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < kFilesPerDir && made < count; ++f, ++made) {
      touch(dir / ("f" + std::to_string(f) + ext));
    }
  }
  return made;
}

int build_tree(const fs::path& root) {
  int files = 0;
  fs::create_directories(root / ".git");  // a repository, so .gitignore files are in force
  auto write = [](const fs::path& p, const char* text) {
    FILE* f = std::fopen(p.c_str(), "w");
    std::fputs(text, f);
    std::fclose(f);
  };
  write(root / ".gitignore", "*.log\n/coverage/\n**/tmp-*\n!keep.log\n");
  write(root / ".ignore", "scratch/\n");
  files += 2;
  for (int p = 0; p < kPackages; ++p) {
    fs::path pkg = root / "packages" / ("pkg" + std::to_string(p));
    fs::create_directories(pkg);
    // Two manifests per package: the final check expects exactly 2 × kPackages = 200.
    touch(pkg / "package.json");
    touch(pkg / "Cargo.toml");
    write(pkg / ".gitignore", "*.tmp\n");
    files += 3;
    // Three files are already written, so the package's own files come to kOwnFiles in all.
    files += fill(pkg / "src", kOwnFiles - 3, ".js");
    files += fill(pkg / "node_modules", kPrunedFiles / 2, ".js");
    files += fill(pkg / "target", kPrunedFiles / 2, ".o");
  }
  return files;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A non-numeric argument reads as 0 and is raised to 1. With no argument there are 10 runs.
  int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string tmpl = (fs::temp_directory_path() / "qr-bench-walk-XXXXXX").native();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  fs::path root = tmpl;

  auto start = std::chrono::steady_clock::now();
  int files = build_tree(root);
  std::printf("tree: %d files (%d under node_modules/target), built in %.2f s\n", files,
              kPackages * kPrunedFiles, seconds_since(start));

  std::vector<double> times;
  std::size_t found = 0;
  for (int i = 0; i < runs; ++i) {
    start = std::chrono::steady_clock::now();
    auto r = qc::deep_scan_manifests(root, std::nullopt);
    times.push_back(seconds_since(start));
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().debug().c_str());
      return 1;
    }
    // Only the last run's count is kept. It decides the exit status.
    found = r->size();
  }
  // Sorting gives min, median and max. With 10 runs the median is index 5, the upper of the two
  // middle times.
  std::sort(times.begin(), times.end());
  std::printf("deep_scan_manifests: %zu manifests; %d runs: min %.1f ms, median %.1f ms, max %.1f ms\n",
              found, runs, times.front() * 1e3, times[times.size() / 2] * 1e3, times.back() * 1e3);

  // For scale: the same walker entering every directory.
  start = std::chrono::steady_clock::now();
  std::size_t entries = 0;
  // Empty options prune nothing, so this counts every entry, node_modules and target included.
  auto all = qc::walk_tree(root, {}, [&](const qc::WalkEntry&) { ++entries; });
  std::printf("walk_tree without pruning: %zu entries in %.1f ms%s\n", entries, seconds_since(start) * 1e3,
              all ? "" : " (failed)");

  std::error_code ec;
  fs::remove_all(root, ec);
  // Succeeds only when exactly the 200 package manifests were found.
  return found == 2 * kPackages ? 0 : 1;
}
