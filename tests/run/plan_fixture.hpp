// Small in-memory manifests for the planning tests, with an adapter that records what it is asked
// to write.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async/runtime.hpp"
#include "core/http/client.hpp"
#include "core/support/scripted_server.hpp"
#include "run/plan.hpp"
#include "run/run_types.hpp"

namespace qr_test {

namespace qr = quillrake;

struct AdapterLog {
  std::vector<std::string> texts;  // the text each apply_patches call was given
  std::vector<std::vector<qr::ecosystems::VersionPatch>> patches;
  std::vector<std::vector<qr::core::Patch>> edits;  // the byte edits handed with the patches, per call
  bool fail = false;
};

// Replaces the first occurrence of each patch's current text after the previous replacement.
class RecordingAdapter : public qr::ecosystems::ManifestAdapter {
 public:
  explicit RecordingAdapter(std::shared_ptr<AdapterLog> log) : log_(std::move(log)) {}

  std::expected<qr::ecosystems::ParsedManifest, qr::core::CoreError> parse_manifest(
      std::string_view, const std::filesystem::path& path) const override {
    return std::unexpected(qr::core::CoreError::manifest_parse(path, "not used"));
  }

  std::expected<std::string, qr::core::CoreError> apply_patches_with_edits(
      std::string_view content, std::span<const qr::ecosystems::VersionPatch> patches,
      std::span<const qr::core::Patch> edits) const override {
    log_->edits.emplace_back(edits.begin(), edits.end());
    return ManifestAdapter::apply_patches_with_edits(content, patches, edits);
  }

  std::expected<std::string, qr::core::CoreError> apply_patches(
      std::string_view content, std::span<const qr::ecosystems::VersionPatch> patches) const override {
    log_->texts.emplace_back(content);
    log_->patches.emplace_back(patches.begin(), patches.end());
    if (log_->fail) return std::unexpected(qr::core::CoreError::patch_failed("Cargo.toml", "cannot write"));
    std::string out(content);
    std::size_t from = 0;
    for (const auto& p : patches) {
      std::size_t at = out.find(p.current, from);
      if (at == std::string::npos)
        return std::unexpected(qr::core::CoreError::patch_failed("Cargo.toml", "missing " + p.name));
      out.replace(at, p.current.size(), p.new_version);
      from = at + p.new_version.size();
    }
    return out;
  }

 private:
  std::shared_ptr<AdapterLog> log_;
};

// The vocabulary the planning tests write their cases in.
using qr::core::DependencySection;
using qr::core::ManifestKind;
using qr::run::LoadedManifest;
using qr::run::LookupOutcome;
using qr::run::OutcomeSlots;
inline constexpr auto Deps = DependencySection::Dependencies;
inline constexpr auto Maven = DependencySection::Maven;
inline constexpr auto Toolchain = DependencySection::Toolchain;

inline qr::ecosystems::DependencyDeclaration decl(
    std::string name, std::string current,
    qr::core::DependencySection section = qr::core::DependencySection::Dependencies) {
  return {std::move(name), std::move(current), std::nullopt, section};
}

inline qr::run::LookupOutcome found(std::size_t index, std::optional<std::string> selected) {
  return {index, qr::ecosystems::VersionLookup{selected, selected}};
}

inline qr::run::LookupOutcome failed(std::size_t index, std::string package, std::string detail) {
  return {index,
          std::unexpected(qr::core::CoreError::registry_lookup(std::move(package), std::move(detail)))};
}

inline qr::run::LoadedManifest manifest(std::string path, qr::core::ManifestKind kind, std::string content,
                                        std::vector<qr::ecosystems::DependencyDeclaration> decls,
                                        std::shared_ptr<AdapterLog> log = nullptr) {
  qr::run::LoadedManifest m;
  m.file = {path, kind};
  m.display_path = path;
  m.content = std::move(content);
  m.declarations = std::move(decls);
  if (log) m.adapter = std::make_unique<RecordingAdapter>(std::move(log));
  return m;
}

// A scanned declaration whose version text is the first occurrence of `current` at or after `from`
// in `content`.
inline qr::gradle::GradleDeclaration scanned(std::string_view content, std::string name, std::string current,
                                             qr::core::DependencySection section, std::size_t from = 0) {
  qr::gradle::GradleDeclaration g;
  std::size_t at = content.find(current, from);
  if (at != std::string_view::npos) g.span = qr::gradle::ByteRange{at, at + current.size()};
  g.declaration = {std::move(name), std::move(current), std::nullopt, section};
  return g;
}

// A manifest read through the project model: its declarations are the scan's eligible ones.
inline qr::run::LoadedManifest scanned_manifest(std::string path, qr::core::ManifestKind kind,
                                                std::string content,
                                                std::vector<qr::gradle::GradleDeclaration> declarations,
                                                std::shared_ptr<AdapterLog> log = nullptr) {
  qr::gradle::ProjectFileScan scan;
  scan.path = path;
  scan.content = content;
  scan.declarations = std::move(declarations);
  auto decls = qr::gradle::scan_declarations(scan);
  auto m = manifest(std::move(path), kind, std::move(content), std::move(decls), std::move(log));
  m.project_scan = std::make_shared<const qr::gradle::ProjectFileScan>(std::move(scan));
  return m;
}

inline qr::run::OutcomeSlots slots_of(std::vector<std::optional<std::vector<qr::run::LookupOutcome>>> v) {
  return v;
}

// A registry that may speak http to loopback; every endpoint points at `origin` (by default a port
// where nothing listens, so an unexpected fetch fails at once instead of reaching out).
inline qr::tools::ToolRegistry loopback_registry(const std::string& origin = "http://127.0.0.1:1") {
  qr::core::ClientOptions options;
  options.timeout = quillrake::testing::kFaultOnlyTimeout;
  options.allow_loopback_http = true;
  qr::tools::OfficialSources s = qr::tools::official_sources();
  s.gradle_distributions_url = origin + "/distributions";
  s.npm_registry_url = origin + "/npm";
  s.yarn_repository_url = origin + "/yarn";
  s.gradle_versions_url = origin + "/versions/all";
  s.adoptium_releases_url = origin + "/jdk";
  s.android_repository_url = origin + "/android";
  return qr::tools::build_tool_registry(
      s, qr::core::new_metadata_client(qr::core::build_client(qr::core::RedirectPolicy::Follow, options)));
}

// The whole plan assembly, driven to its end on a runtime of its own.
inline std::expected<qr::run::PlanningResult, qr::core::CoreError> assemble(
    const std::vector<qr::run::LoadedManifest>& ms, qr::run::OutcomeSlots slots,
    const qr::tools::ToolRegistry* registry = nullptr, qr::run::PlanOptions options = {}) {
  qr::gradle::ProjectModel model;
  qr::compat::CompatibilityRules rules;
  std::optional<qr::tools::ToolRegistry> own;
  if (registry == nullptr) registry = &own.emplace(loopback_registry());
  qr::core::async::Runtime runtime;
  return runtime.block_on(qr::run::assemble_plan(ms, std::move(slots), &model, &rules, options, registry));
}

}  // namespace qr_test
