// The update transaction that writes every file of one `-u` run (its recovery is apply/recovery.hpp).
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace quillrake::apply {

// One file to replace: the text it had when the run read it, and the text to write instead. The
// transaction refuses a target whose file no longer holds `content`.
struct ApplyTarget {
  std::filesystem::path path;
  std::string content;
  std::string replacement;

  friend bool operator==(const ApplyTarget&, const ApplyTarget&) = default;
};

// Why a transaction did not finish cleanly, and what state it left behind.
struct TransactionError {
  std::string message;
  // Work files were kept and `--recover` must finish or roll back the update.
  bool recovery_required = false;
  // Some file had been replaced before the failure and was restored.
  bool rolled_back = false;
  // Every target was replaced; only finalizing or removing work files failed.
  bool committed = false;

  friend bool operator==(const TransactionError&, const TransactionError&) = default;
};

// The checks a transaction makes of its targets before it locks or writes anything: each still
// holds its `content`, is a regular file with one link, lies inside `working_directory` and comes
// once. Fails as apply_transaction would.
[[nodiscard]] std::expected<void, TransactionError> check_update_targets(
    const std::filesystem::path& working_directory, std::span<const ApplyTarget> targets);

// Replaces every target as one recoverable update. `working_directory` is where receipts are looked
// for and created (the project root); every target must lie inside it. Nothing is written when it
// refuses; otherwise either all targets hold their replacement, or all were restored, or the receipt,
// markers and backups stay for `--recover`.
[[nodiscard]] std::expected<void, TransactionError> apply_transaction(
    const std::filesystem::path& working_directory, std::vector<ApplyTarget> targets);

}  // namespace quillrake::apply
