/*
 * Keeps one process-wide hook in a function-local static. ScopedFaultHook swaps its own hook in on
 * construction and puts the previous one back on destruction, so nested scopes unwind in reverse
 * order. injected_fault asks that hook and returns an empty error while none is installed.
 */
#include "apply/fault.hpp"

#include <utility>

namespace quillrake::apply {

namespace {
FaultHook& installed_hook() {
  static FaultHook hook;
  return hook;
}
}  // namespace

std::string_view file_op_name(FileOp op) {
  switch (op) {
    case FileOp::Create:
      return "create";
    case FileOp::Write:
      return "write";
    case FileOp::Sync:
      return "sync";
    case FileOp::SyncDirectory:
      return "sync-directory";
    case FileOp::Rename:
      return "rename";
    case FileOp::Remove:
      return "remove";
    case FileOp::Read:
      return "read";
    case FileOp::Lock:
      return "lock";
  }
  // Reached only for a value outside the listed enumerators.
  return "unknown";
}

ScopedFaultHook::ScopedFaultHook(FaultHook hook)
    : previous_(std::exchange(installed_hook(), std::move(hook))) {}

ScopedFaultHook::~ScopedFaultHook() {
  installed_hook() = std::move(previous_);
}

bool fault_hook_installed() {
  return static_cast<bool>(installed_hook());
}

std::error_code injected_fault(FileOp op, const std::filesystem::path& path) {
  const auto& hook = installed_hook();
  if (!hook) return {};
  return hook(op, path);
}

}  // namespace quillrake::apply
