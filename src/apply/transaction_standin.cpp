/*
 * Answers update and recovery requests without writing anything: every update is refused with
 * kApplyUnavailable and no flag set, and recovery only looks for pending receipts.
 */
#include "apply/transaction_standin.hpp"

#include "apply/receipts.hpp"
#include "core/error.hpp"

namespace quillrake::apply {

std::expected<void, TransactionError> apply_transaction_standin(const std::filesystem::path&,
                                                                std::span<const ApplyTarget>) {
  return std::unexpected(TransactionError{.message = std::string(kApplyUnavailable)});
}

std::expected<bool, std::string> recover_transaction_standin(const std::filesystem::path& directory, bool) {
  auto receipts = find_pending_receipts(directory);
  if (!receipts) return std::unexpected(core::display_io_error(receipts.error()));
  // Any receipt makes recovery fail, naming only the first one found, so a pending update is never
  // reported as nothing to do.
  if (!receipts->empty()) {
    return std::unexpected("recovering an update is not available in this build; receipt " +
                           core::display_path(receipts->front()) + " was left untouched");
  }
  return false;
}

}  // namespace quillrake::apply
