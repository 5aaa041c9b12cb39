#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>

#include "apply/fault.hpp"
#include "apply/file_ops.hpp"
#include "apply/leftovers.hpp"
#include "apply/receipts.hpp"
#include "apply/transaction.hpp"
#include "core/error.hpp"
#include "core/paths.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {

struct EntryPlan {
  const RecoveryEntry* entry = nullptr;
  std::string current;               // the target's bytes as validated
  std::optional<std::string> write;  // the source artifact's bytes, when the target needs them
  TempSlot staged;                   // recovery's own copy of them beside the target
};

bool artifact_name_ok(const fs::path& artifact, std::string_view prefix) {
  const std::string name = artifact.filename().native();
  return !name.empty() && name.size() >= prefix.size() + kTempSuffix.size() && name.starts_with(prefix) &&
         name.ends_with(kTempSuffix);
}

bool exists_following_links(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

bool exists_itself(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<bool, std::string> recover_transaction(const fs::path& working_directory, bool finish,
                                                     std::size_t* leftovers_removed) {
  std::size_t ignored = 0;
  std::size_t& leftovers = leftovers_removed ? *leftovers_removed : ignored;
  leftovers = 0;
  auto receipts = find_pending_receipts(working_directory);
  if (!receipts) return std::unexpected(system_text_at(receipts.error(), working_directory));
  if (receipts->empty()) {
    leftovers = remove_leftover_work_files(working_directory, {});
    return false;
  }
  if (receipts->size() > 1) return std::unexpected("multiple recovery receipts; reconcile them individually");
  const fs::path receipt_path = receipts->front();

  std::error_code ec;
  const fs::path root = fs::canonical(working_directory, ec);
  if (ec) return std::unexpected(system_text_at(ec, working_directory));
  if (auto ok = check_recovery_path(root, receipt_path); !ok) return std::unexpected(ok.error());
  // The project's lock: a running update holds it from before its first work file to the end.
  auto project_lock = lock_directory(root);
  if (!project_lock) {
    if (project_lock.error() == std::errc::operation_would_block)
      return std::unexpected("transaction is still active or recovery is already running");
    return std::unexpected(system_text_at(project_lock.error(), root));
  }

  FileHandle receipt_file(::open(receipt_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
  if (!receipt_file) return std::unexpected(system_text_at(errno, receipt_path));
  FileHandle duplicate(::fcntl(receipt_file.get(), F_DUPFD_CLOEXEC, 0));
  if (!duplicate) return std::unexpected(system_text_at(errno, receipt_path));
  auto receipt_lock = lock_receipt(std::move(duplicate));
  if (!receipt_lock) return std::unexpected("transaction is still active or recovery is already running");

  auto bytes = read_open_work_file(receipt_file, receipt_path, kMaxReceiptBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large) return std::unexpected("receipt exceeds size limit");
    return std::unexpected(system_text_at(bytes.error(), receipt_path));
  }
  auto receipt = parse_receipt(*bytes);
  if (!receipt) return std::unexpected(receipt.error());
  if (receipt->schema_version != 1 || receipt->files.empty() || receipt->files.size() > kMaxReceiptEntries)
    return std::unexpected("unsupported recovery receipt schema or file count");

  std::vector<EntryPlan> plans;
  plans.reserve(receipt->files.size());
  std::set<fs::path, core::PathLess> targets_seen;
  std::set<fs::path, core::PathLess> artifacts_seen;
  for (const auto& entry : receipt->files) {
    if (auto ok = check_recovery_path(root, entry.path); !ok) return std::unexpected(ok.error());
    auto canonical = fs::canonical(entry.path, ec);
    if (ec) return std::unexpected(system_text_at(ec, entry.path));
    if (!targets_seen.insert(canonical).second) return std::unexpected("duplicate recovery target");
    for (auto [artifact, prefix] :
         {std::pair{&entry.backup, kBackupPrefix}, std::pair{&entry.staged, kStagePrefix}}) {
      if (core::compare_paths(artifact->parent_path(), entry.path.parent_path()) != 0 ||
          !artifact_name_ok(*artifact, prefix) || !artifacts_seen.insert(*artifact).second)
        return std::unexpected("invalid recovery artifact path");
      if (exists_following_links(*artifact)) {
        if (auto ok = check_recovery_path(root, *artifact); !ok) return std::unexpected(ok.error());
      }
    }

    EntryPlan plan;
    plan.entry = &entry;
    auto current = read_file_bytes(entry.path);
    if (!current) return std::unexpected(system_text_at(current.error(), entry.path));
    std::string hash = sha256_hex(*current);
    if (hash != entry.original_sha256 && hash != entry.replacement_sha256)
      return std::unexpected("external edit detected in " + core::display_path(entry.path) +
                             "; recovery preserved");
    const std::string& wanted = finish ? entry.replacement_sha256 : entry.original_sha256;
    if (hash != wanted) {
      const fs::path& source = finish ? entry.staged : entry.backup;
      auto source_bytes = read_file_bytes(source);
      if (!source_bytes) return std::unexpected("missing recovery artifact " + core::display_path(source));
      if (sha256_hex(*source_bytes) != wanted)
        return std::unexpected("corrupt recovery artifact " + core::display_path(source));
      plan.write = std::move(*source_bytes);
    }
    plan.current = std::move(*current);
    plans.push_back(std::move(plan));
  }

  std::vector<fs::path> target_paths;
  for (const auto& entry : receipt->files) target_paths.push_back(entry.path);
  auto target_locks = lock_targets(target_paths);
  if (!target_locks) return std::unexpected(target_locks.error());
  std::vector<fs::path> parents;
  for (const auto& entry : receipt->files) parents.push_back(entry.path.parent_path());
  auto directories = canonical_sorted(parents);
  if (!directories) return std::unexpected(directories.error());
  std::erase_if(*directories, [&](const fs::path& d) { return core::compare_paths(d, root) == 0; });
  auto directory_locks = lock_directories(*directories);
  if (!directory_locks) return std::unexpected(directory_locks.error());

  auto canonical_receipt = fs::canonical(receipt_path, ec);
  if (ec) return std::unexpected(system_text_at(ec, receipt_path));
  std::vector<fs::path> markers;
  for (const auto& entry : receipt->files) {
    auto marker = target_marker_path(entry.path);
    if (!marker) return std::unexpected(marker.error());
    auto named = read_target_marker(*marker);
    if (!named) return std::unexpected(named.error());
    if (!*named) continue;
    if (core::compare_paths(**named, canonical_receipt) != 0)
      return std::unexpected("target belongs to a different recovery receipt");
    markers.push_back(std::move(*marker));
  }

  for (auto& plan : plans) {
    if (!plan.write) continue;
    const fs::path& target = plan.entry->path;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0) return std::unexpected(system_text_at(errno, target));
    auto staged = create_sibling_temp(target.parent_path(), kStagePrefix, *plan.write, st.st_mode, target);
    if (!staged) return std::unexpected(staged.error());
    plan.staged.put(std::move(*staged));
  }
  for (const auto& plan : plans) {
    if (auto same = recheck_target(plan.entry->path, plan.current); !same)
      return std::unexpected(same.error());
  }
  for (auto& plan : plans) {
    if (!plan.write) continue;
    if (auto same = recheck_target(plan.entry->path, plan.current); !same)
      return std::unexpected(same.error());
    if (auto replaced = replace_target(plan.staged, plan.entry->path); !replaced)
      return std::unexpected("cannot replace " + core::display_path(plan.entry->path) + ": " +
                             replaced.error());
  }

  for (const auto& entry : receipt->files) {
    for (const fs::path* artifact : {&entry.backup, &entry.staged}) {
      if (!exists_itself(*artifact)) continue;
      if (auto removed = remove_file(*artifact); !removed)
        return std::unexpected(system_text_at(removed.error(), *artifact));
    }
  }
  if (auto removed = remove_file(receipt_path); !removed)
    return std::unexpected(system_text_at(removed.error(), receipt_path));
  if (auto synced = sync_directory(root); !synced) return std::unexpected(synced.error());
  for (const auto& marker : markers) {
    if (auto removed = remove_file(marker); !removed)
      return std::unexpected(system_text_at(removed.error(), marker));
    if (auto synced = sync_directory(marker.parent_path()); !synced) return std::unexpected(synced.error());
  }
  directories->push_back(root);
  leftovers = remove_leftovers_in_locked(*directories);
  return true;
}

}  // namespace quillrake::apply
