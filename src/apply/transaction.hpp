// The records the run exchanges with the update transaction.
#pragma once

#include <filesystem>
#include <string>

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

}  // namespace quillrake::apply
