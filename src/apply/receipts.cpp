#include "apply/receipts.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;

std::expected<std::vector<fs::path>, std::error_code> find_pending_receipts(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(ec);
  std::vector<fs::path> found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // symlink_status: a link named like a receipt is not one, whatever it points at.
    auto status = it->symlink_status(ec);
    if (ec) return std::unexpected(ec);
    if (!fs::is_regular_file(status)) continue;
    std::string name = core::to_utf8_lossy(it->path().filename().native());
    if (name.size() >= kReceiptPrefix.size() + kReceiptSuffix.size() && name.starts_with(kReceiptPrefix) &&
        name.ends_with(kReceiptSuffix)) {
      found.push_back(it->path());
    }
  }
  if (ec) return std::unexpected(ec);
  std::sort(found.begin(), found.end(),
            [](const fs::path& a, const fs::path& b) { return core::compare_paths(a, b) < 0; });
  return found;
}

std::expected<std::vector<fs::path>, std::string> scan_pending_markers_standin(std::span<const fs::path>) {
  return std::vector<fs::path>{};
}

}  // namespace quillrake::apply
