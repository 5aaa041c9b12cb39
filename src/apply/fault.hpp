// A seam for tests: every file operation of the update transaction and of recovery asks it first,
// so a test can make any single step fail, or end the process there to stand for a crash. The
// cleanup asks it too, with Read before it measures an entry below a target and with Remove before
// it deletes one.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>
#include <system_error>

namespace quillrake::apply {

enum class FileOp {
  Create,         // a work file or lock file is created or opened for writing
  Write,          // bytes are written into a work file
  Sync,           // a file is flushed to stable storage
  SyncDirectory,  // a directory is flushed
  Rename,         // a staged file or backup is moved over its target, or swapped with it
  Remove,         // a work file is deleted
  Read,           // a target or a work file is read
  Lock,           // an advisory lock is taken
};

std::string_view file_op_name(FileOp op);

// Returns an error to make the operation fail as if the system call had failed with it, or an empty
// error_code to let it run. It may also end the process (a simulated crash).
using FaultHook = std::function<std::error_code(FileOp, const std::filesystem::path&)>;

// Installs a hook for the lifetime of the object and restores the previous one afterwards. Not for
// concurrent use: the transaction runs on one thread and so do its tests.
class ScopedFaultHook {
 public:
  explicit ScopedFaultHook(FaultHook hook);
  ~ScopedFaultHook();
  ScopedFaultHook(const ScopedFaultHook&) = delete;
  ScopedFaultHook& operator=(const ScopedFaultHook&) = delete;

 private:
  FaultHook previous_;
};

// Whether a hook is installed: a loop over many entries builds their paths for the hook only then.
bool fault_hook_installed();

// What the installed hook says about an operation; empty when none is installed.
std::error_code injected_fault(FileOp op, const std::filesystem::path& path);

}  // namespace quillrake::apply
