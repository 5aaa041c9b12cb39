// Stand-ins for the update transaction and its recovery until they are built. They never write:
// the transaction refuses every update, and recovery only says there is nothing it can do.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>

#include "apply/transaction.hpp"

namespace quillrake::apply {

inline constexpr std::string_view kApplyUnavailable =
    "writing updates is not available in this build; no file was changed";

// Refuses every update with kApplyUnavailable and no flag set; touches nothing.
std::expected<void, TransactionError> apply_transaction_standin(const std::filesystem::path& root,
                                                                std::span<const ApplyTarget> targets);

// With no receipt in `directory`: success, false (nothing was finished or rolled back). With a
// receipt present it refuses, since it cannot honour it, rather than claim there was nothing to do.
std::expected<bool, std::string> recover_transaction_standin(const std::filesystem::path& directory,
                                                             bool finish);

}  // namespace quillrake::apply
