// Small run states for the output tests: loaded manifests and report rows built by hand.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/temp_tree.hpp"
#include "report/report.hpp"
#include "run/cleanup_phase.hpp"
#include "run/run_types.hpp"

namespace quillrake::test {

// The short names the output tests (`using namespace quillrake::test;`) use for what they drive.
namespace qr = quillrake::run;
namespace qc = quillrake::core;
namespace rep = quillrake::report;
namespace fs = std::filesystem;
using report::UpdateStatus;

inline run::LoadedManifest loaded(std::filesystem::path path, core::ManifestKind kind, std::string display,
                                  std::vector<std::string> names, std::string content = "") {
  run::LoadedManifest m;
  m.file = {std::move(path), kind};
  m.display_path = std::move(display);
  m.content = std::move(content);
  for (auto& name : names) m.declarations.push_back({std::move(name), "1.0", std::nullopt, {}});
  return m;
}

inline report::ProjectRow row(std::string manifest, std::string name, std::string from,
                              report::UpdateStatus status, std::optional<std::string> to = std::nullopt) {
  report::ProjectRow r;
  r.manifest = std::move(manifest);
  r.name = std::move(name);
  r.section = "dependencies";
  r.from = std::move(from);
  r.to = std::move(to);
  r.status = status;
  return r;
}

// Cleanup without a progress bar on the test's standard error.
inline run::CleanupOptions hidden_bar() {
  run::CleanupOptions options;
  options.bar.visible = false;
  return options;
}

// A Cargo.toml, a Dockerfile and web/package.json in `t`, one declaration each.
inline std::vector<run::LoadedManifest> project(const TempTree& t) {
  std::vector<run::LoadedManifest> m;
  m.push_back(loaded(t / "Cargo.toml", core::ManifestKind::CargoToml, "Cargo.toml", {"serde"}));
  m.push_back(loaded(t / "Dockerfile", core::ManifestKind::Dockerfile, "Dockerfile", {"alpine"}));
  m.push_back(
      loaded(t / "web/package.json", core::ManifestKind::PackageJson, "web/package.json", {"left-pad"}));
  return m;
}

// What a step wrote to standard output and standard error, and whether it succeeded.
struct Printed {
  bool ok = false;
  std::string out;
  std::string err;
};

template <class Step>
Printed printed(Step step) {
  ::testing::internal::CaptureStdout();
  ::testing::internal::CaptureStderr();
  bool ok = static_cast<bool>(step());
  std::string out = ::testing::internal::GetCapturedStdout();
  return {ok, std::move(out), ::testing::internal::GetCapturedStderr()};
}

}  // namespace quillrake::test
