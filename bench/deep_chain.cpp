// The deep manifest scan of one chain of nested directories: the time must grow linearly with the
// depth (each level opened from its parent, not by resolving the whole path again).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/discovery.hpp"

namespace fs = std::filesystem;
namespace qc = quillrake::core;

namespace {

// `depth` directories named "d" below a fresh root that holds a package.json.
fs::path make_chain(int depth) {
  std::string tmpl = (fs::temp_directory_path() / "qr-bench-chain-XXXXXX").native();
  if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
  int fd = ::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int file = ::openat(fd, "package.json", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  ::close(file);
  for (int i = 0; i < depth; ++i) {
    if (::mkdirat(fd, "d", 0755) != 0) std::abort();
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    fd = next;
  }
  ::close(fd);
  return tmpl;
}

}  // namespace

static void BM_DeepScanChain(benchmark::State& state) {
  const fs::path root = make_chain(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto found = qc::deep_scan_manifests(root, std::nullopt);
    if (!found || found->size() != 1) state.SkipWithError("the chain's manifest was not found");
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DeepScanChain)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK_MAIN();
