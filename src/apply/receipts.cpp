#include "apply/receipts.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>
#include <set>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "apply/fault.hpp"
#include "apply/file_ops.hpp"
#include "apply/locks.hpp"
#include "apply/outcome.hpp"
#include "apply/sha256.hpp"
#include "apply/work_files.hpp"
#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/files.hpp"
#include "core/json/document.hpp"
#include "core/paths.hpp"

#include "core/text.hpp"
#include "core/vocabulary.hpp"

namespace quillrake::apply {

namespace fs = std::filesystem;
using core::FileHandle;

namespace {
bool is_receipt_name(const std::string& name);
}  // namespace

std::expected<ReceiptListing, std::error_code> list_receipt_names(const fs::path& directory) {
  std::error_code ec;
  fs::directory_iterator it(directory, ec);
  if (ec) return std::unexpected(ec);
  ReceiptListing found;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // symlink_status: a link named like a receipt is not one, whatever it points at.
    auto status = it->symlink_status(ec);
    // An entry removed while the directory is read was no receipt worth finding.
    if (ec == std::errc::no_such_file_or_directory) {
      ec.clear();
      continue;
    }
    if (ec) return std::unexpected(ec);
    if (!is_receipt_name(core::to_utf8_lossy(it->path().filename().native()))) continue;
    (fs::is_regular_file(status) ? found.receipts : found.invalid).push_back(it->path());
  }
  if (ec) return std::unexpected(ec);
  core::sort_unique_paths(found.receipts);
  core::sort_unique_paths(found.invalid);
  return found;
}

std::expected<std::vector<fs::path>, std::error_code> find_pending_receipts(const fs::path& directory) {
  auto listing = list_receipt_names(directory);
  if (!listing) return std::unexpected(listing.error());
  return std::move(listing->receipts);
}

std::string invalid_receipt_text(const fs::path& path) {
  return "invalid recovery receipt " + core::display_path(path) + std::string(kUnusableReceiptAdvice);
}

std::expected<std::vector<fs::path>, std::string> find_receipts_for_update(const fs::path& directory) {
  auto listing = list_receipt_names(directory);
  if (!listing) return std::unexpected(system_text_at(listing.error(), directory));
  // Neither a receipt to read nor room for a new one: recovering would report nothing to do, and an
  // update would fail only when it creates its own receipt.
  if (!listing->invalid.empty()) return std::unexpected(invalid_receipt_text(listing->invalid.front()));
  return std::move(listing->receipts);
}

std::expected<bool, std::string> receipt_exists(const fs::path& receipt) {
  struct stat st {};
  if (::stat(receipt.c_str(), &st) == 0) return true;
  if (errno == ENOENT || errno == ENOTDIR) return false;
  return std::unexpected(system_text_at(errno, receipt));
}

ReceiptState receipt_state(const fs::path& receipt) {
  // O_NONBLOCK: a FIFO put in its place since the listing must not stall us.
  FileHandle file(::open(receipt.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!file) return errno == ENOENT ? ReceiptState::Gone : ReceiptState::Unfinished;
  // A running update or recovery holds the receipt's exclusive lock; a shared one taken here for a
  // moment conflicts with nobody else who only looks.
  if (injected_fault(FileOp::Lock, receipt)) return ReceiptState::Unfinished;
  if (::flock(file.get(), LOCK_SH | LOCK_NB) != 0)
    return errno == EWOULDBLOCK ? ReceiptState::Live : ReceiptState::Unfinished;
  // An update removes its receipt before it lets the lock go: got only now, the lock may be on a
  // receipt that no longer has a name.
  struct stat st {};
  const bool unlinked = ::fstat(file.get(), &st) == 0 && st.st_nlink == 0;
  ::flock(file.get(), LOCK_UN);
  return unlinked ? ReceiptState::Gone : ReceiptState::Unfinished;
}

ReceiptStates sort_receipts_by_state(std::span<const fs::path> receipts) {
  ReceiptStates sorted;
  for (const auto& receipt : receipts) {
    switch (receipt_state(receipt)) {
      case ReceiptState::Gone:
        break;
      case ReceiptState::Live:
        sorted.live.push_back(receipt);
        break;
      case ReceiptState::Unfinished:
        sorted.unfinished.push_back(receipt);
        break;
    }
  }
  return sorted;
}

namespace {

bool is_receipt_name(const std::string& name) {
  return name.size() >= kReceiptPrefix.size() + kReceiptSuffix.size() && name.starts_with(kReceiptPrefix) &&
         name.ends_with(kReceiptSuffix);
}

// A path read back from a receipt or marker is outside input. The system calls see its bytes only up
// to the first NUL, so every check must judge exactly those bytes: no NUL at all, and one plain
// absolute spelling without "." or ".." steps or empty components, so that comparing parents and
// names means what it says.
bool is_plain_absolute_path(std::string_view path) {
  if (path.size() < 2 || path.front() != '/' || path.find('\0') != std::string_view::npos) return false;
  for (std::size_t start = 1;;) {
    std::size_t slash = path.find('/', start);
    std::string_view part = path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

bool has_exactly(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  if (!object.is_object() || object.size() != keys.size()) return false;
  for (auto key : keys) {
    if (!object.contains(key)) return false;
  }
  return true;
}

bool all_strings(const nlohmann::json& object, std::initializer_list<std::string_view> keys) {
  for (auto key : keys) {
    if (!object.at(std::string(key)).is_string()) return false;
  }
  return true;
}

}  // namespace

std::string recorded_path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  if (core::is_valid_utf8(bytes)) return bytes;
  std::string out(kPathBytesPrefix);
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t len = 1;
    const auto c = static_cast<unsigned char>(bytes[i]);
    const bool plain = c >= 0x20 && c != 0x7F && c != '%' && core::decode_utf8(bytes, i, len).has_value();
    if (plain) {
      out.append(bytes, i, len);
      i += len;
      continue;
    }
    // decode_utf8 takes one byte of a sequence that breaks off: every byte of it is escaped.
    static constexpr char kHex[] = "0123456789ABCDEF";
    out += '%';
    out += kHex[c >> 4];
    out += kHex[c & 0xF];
    i += 1;
  }
  return out;
}

std::optional<fs::path> read_recorded_path(std::string_view text) {
  if (!text.starts_with(kPathBytesPrefix)) return fs::path(std::string(text));
  text.remove_prefix(kPathBytesPrefix.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      bytes += text[i];
      continue;
    }
    if (i + 2 >= text.size()) return std::nullopt;
    int hi = hex(text[i + 1]), lo = hex(text[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  // One spelling per path: a path that is UTF-8 is written as it is, never in this form.
  if (core::is_valid_utf8(bytes)) return std::nullopt;
  return fs::path(std::move(bytes));
}

std::expected<std::string, std::string> format_receipt(const Receipt& receipt) {
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const auto& entry : receipt.files) {
    nlohmann::ordered_json item;
    item["path"] = recorded_path_text(entry.path);
    item["staged"] = recorded_path_text(entry.staged);
    item["backup"] = recorded_path_text(entry.backup);
    item["original_sha256"] = entry.original_sha256;
    item["replacement_sha256"] = entry.replacement_sha256;
    files.push_back(std::move(item));
  }
  nlohmann::ordered_json doc;
  doc["schemaVersion"] = receipt.schema_version;
  doc["files"] = std::move(files);
  return doc.dump(2);
}

std::expected<Receipt, std::string> parse_receipt(std::string_view bytes) {
  const std::string invalid = "invalid recovery receipt";
  auto doc = core::json::parse_document(bytes, core::json::DuplicateKeys::Refuse);
  if (!doc || !has_exactly(*doc, {"schemaVersion", "files"})) return std::unexpected(invalid);
  const auto& version = (*doc)["schemaVersion"];
  if (!version.is_number_unsigned() || version.get<std::uint64_t>() > UINT32_MAX)
    return std::unexpected(invalid);
  const auto& files = (*doc)["files"];
  if (!files.is_array()) return std::unexpected(invalid);
  Receipt receipt;
  receipt.schema_version = static_cast<std::uint32_t>(version.get<std::uint64_t>());
  for (const auto& item : files) {
    const std::initializer_list<std::string_view> kKeys = {"path", "staged", "backup", "original_sha256",
                                                           "replacement_sha256"};
    if (!has_exactly(item, kKeys) || !all_strings(item, kKeys)) return std::unexpected(invalid);
    auto path = read_recorded_path(item["path"].get_ref<const std::string&>());
    auto staged = read_recorded_path(item["staged"].get_ref<const std::string&>());
    auto backup = read_recorded_path(item["backup"].get_ref<const std::string&>());
    if (!path || !staged || !backup) return std::unexpected(invalid);
    RecoveryEntry entry{std::move(*path), std::move(*staged), std::move(*backup),
                        item["original_sha256"].get<std::string>(),
                        item["replacement_sha256"].get<std::string>()};
    for (const fs::path* p : {&entry.path, &entry.staged, &entry.backup}) {
      if (!is_plain_absolute_path(p->native())) return std::unexpected(invalid);
    }
    receipt.files.push_back(std::move(entry));
  }
  return receipt;
}

bool is_marker_name(std::string_view name) {
  constexpr std::string_view kSuffix = ".json";
  constexpr std::size_t kHexDigits = 64;
  if (name.size() != kMarkerPrefix.size() + kHexDigits + kSuffix.size() || !name.starts_with(kMarkerPrefix) ||
      !name.ends_with(kSuffix))
    return false;
  std::string_view hex = name.substr(kMarkerPrefix.size(), kHexDigits);
  return std::all_of(hex.begin(), hex.end(),
                     [](char c) { return core::is_digit(c) || (c >= 'a' && c <= 'f'); });
}

std::expected<fs::path, std::string> target_marker_path(const fs::path& target) {
  std::error_code ec;
  auto canonical = fs::canonical(target, ec);
  if (ec) return std::unexpected(system_text_at(ec, target));
  auto name = canonical.filename();
  if (name.empty()) return std::unexpected("invalid marker target");
  return canonical.parent_path() / (std::string(kMarkerPrefix) + sha256_hex(name.native()) + ".json");
}

std::expected<std::optional<fs::path>, std::string> read_target_marker(const fs::path& marker) {
  struct stat st {};
  if (::lstat(marker.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<fs::path>{};
    return std::unexpected(system_text_at(errno, marker));
  }
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kMaxMarkerBytes)
    return std::unexpected(at_path("unsafe target recovery marker", marker));
  auto file = core::open_for_reading(marker, false);
  if (!file) return std::unexpected(system_text_at(file.error(), marker));
  auto bytes = read_open_work_file(*file, marker, kMaxMarkerBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large)
      return std::unexpected(at_path("target recovery marker exceeds size limit", marker));
    return std::unexpected(system_text_at(bytes.error(), marker));
  }
  auto doc = core::json::parse_document(*bytes, core::json::DuplicateKeys::Refuse);
  if (!doc || !has_exactly(*doc, {"receipt"}) || !(*doc)["receipt"].is_string())
    return std::unexpected(at_path("invalid target recovery marker", marker));
  auto receipt = read_recorded_path((*doc)["receipt"].get_ref<const std::string&>());
  if (!receipt || !is_plain_absolute_path(receipt->native()) ||
      !is_receipt_name(receipt->filename().native()))
    return std::unexpected(at_path("invalid target receipt path", marker));
  return std::optional<fs::path>(std::move(*receipt));
}

std::expected<std::optional<fs::path>, std::string> live_receipt_of_marker(const fs::path& marker) {
  auto named = read_target_marker(marker);
  if (!named || !*named) return named;
  auto exists = receipt_exists(**named);
  if (!exists) return std::unexpected(std::move(exists.error()));
  if (!*exists) return std::optional<fs::path>{};
  return named;
}

MarkedReceipts receipts_named_by_markers(std::span<const fs::path> directories) {
  MarkedReceipts found;
  for (const auto& directory : directories) {
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec)) {
      if (!is_marker_name(it->path().filename().native())) continue;
      // A marker removed since the listing names nothing.
      auto live = live_receipt_of_marker(it->path());
      if (!live) {
        found.unreadable.push_back(std::move(live.error()));
      } else if (*live) {
        found.receipts.push_back(std::move(**live));
      }
    }
  }
  core::sort_unique_paths(found.receipts);
  return found;
}

namespace {

// The receipt an update started from `directory` would have left there, when one stands there.
std::optional<fs::path> active_receipt_in(const fs::path& directory) {
  fs::path receipt = directory / kActiveReceiptName;
  struct stat st {};
  if (::lstat(receipt.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return receipt;
}

// Whether the receipt at `path` records a target among `targets` (canonical paths), as recovery reads it.
bool records_any(const fs::path& path, const std::set<fs::path, core::PathLess>& targets) {
  auto bytes = core::read_file(path, {.follow_links = false, .max_bytes = kMaxReceiptBytes});
  if (!bytes) return false;
  auto receipt = parse_receipt(*bytes);
  if (!receipt || receipt->schema_version != 1 || receipt->files.size() > kMaxReceiptEntries) return false;
  return std::any_of(receipt->files.begin(), receipt->files.end(), [&](const RecoveryEntry& entry) {
    std::error_code ec;
    auto canonical = fs::canonical(entry.path, ec);
    return !ec && targets.contains(canonical);
  });
}

}  // namespace

std::vector<fs::path> receipts_above(const fs::path& directory) {
  std::vector<fs::path> found;
  for (fs::path at = directory; at != at.parent_path();) {
    at = at.parent_path();
    if (auto receipt = active_receipt_in(at)) found.push_back(std::move(*receipt));
  }
  return found;
}

std::vector<fs::path> receipts_recording(std::span<const fs::path> targets) {
  std::set<fs::path, core::PathLess> canonical_targets;
  std::unordered_set<std::string> looked_in;
  std::vector<fs::path> candidates;
  for (const auto& target : targets) {
    std::error_code ec;
    auto canonical = fs::canonical(target, ec);
    if (ec) continue;
    // Each directory is looked in once: the walk up from a target stops where another's walk went.
    for (fs::path at = canonical.parent_path(); looked_in.insert(at.native()).second; at = at.parent_path()) {
      if (auto receipt = active_receipt_in(at)) candidates.push_back(std::move(*receipt));
      if (at == at.parent_path()) break;
    }
    canonical_targets.insert(std::move(canonical));
  }
  std::vector<fs::path> found;
  for (auto& receipt : candidates) {
    if (records_any(receipt, canonical_targets)) found.push_back(std::move(receipt));
  }
  core::sort_unique_paths(found);
  return found;
}

MarkerFiles::~MarkerFiles() {
  remove_all();
}

MarkerFiles::MarkerFiles(MarkerFiles&& other) noexcept
    : paths_(std::exchange(other.paths_, {})), keep_(other.keep_) {}

MarkerFiles& MarkerFiles::operator=(MarkerFiles&& other) noexcept {
  if (this != &other) {
    remove_all();
    paths_ = std::exchange(other.paths_, {});
    keep_ = other.keep_;
  }
  return *this;
}

void MarkerFiles::remove_all() {
  if (keep_) return;
  for (const auto& path : paths_) (void)remove_file(path);
  paths_.clear();
}

namespace {

// The document was published although a later step failed: it is taken away again.
std::unexpected<PublishFailure> withdraw(const fs::path& final_path, std::string message) {
  if (auto removed = remove_file(final_path); !removed)
    return std::unexpected(PublishFailure{std::move(message), system_text_at(removed.error(), final_path)});
  (void)sync_directory(final_path.parent_path());
  return std::unexpected(PublishFailure{std::move(message), std::nullopt});
}

// The rename or link that publishes reported failure: whether it took effect all the same is told by
// what the final name holds. Bytes of ours there are ours: the random work-file names in every
// document make another writer's document differ.
std::unexpected<PublishFailure> failed_publish(const fs::path& final_path, std::string_view bytes,
                                               std::string message) {
  struct stat st {};
  if (::lstat(final_path.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::unexpected(PublishFailure{std::move(message), std::nullopt});
    return std::unexpected(PublishFailure{std::move(message), system_text_at(errno, final_path)});
  }
  if (!S_ISREG(st.st_mode)) return std::unexpected(PublishFailure{std::move(message), std::nullopt});
  auto found = read_file_bytes(final_path);
  if (!found)
    return std::unexpected(PublishFailure{std::move(message), system_text_at(found.error(), final_path)});
  if (*found != bytes) return std::unexpected(PublishFailure{std::move(message), std::nullopt});
  return withdraw(final_path, std::move(message));
}

}  // namespace

std::expected<void, PublishFailure> publish_exclusive(const fs::path& final_path,
                                                      std::string_view temp_prefix, std::string_view bytes,
                                                      PublishLock* lock) {
  auto failed = [](std::string message) { return std::unexpected(PublishFailure{std::move(message), {}}); };
  fs::path directory = final_path.parent_path();
  auto created = create_exclusive_temp(directory, temp_prefix);
  if (!created) return failed(created.error());
  FileHandle file = std::move(created->file);
  fs::path temp = std::move(created->path);
  TempSlot temp_slot(temp);

  std::optional<LockedFile> held;
  if (lock) {
    // The lock lives on the open file, so it already guards the document when the name appears.
    FileHandle duplicate(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!duplicate) return failed(system_text_at(errno, temp));
    auto locked = lock_receipt(std::move(duplicate));
    if (!locked) return failed(system_text_at(locked.error(), temp));
    held.emplace(std::move(*locked));
  }
  if (auto fault = injected_fault(FileOp::Write, temp)) return failed(system_text_at(fault, temp));
  for (std::string_view rest = bytes; !rest.empty();) {
    ssize_t n = ::write(file.get(), rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return failed(system_text_at(errno, temp));
    }
    rest.remove_prefix(static_cast<size_t>(n));
  }
  if (auto fault = injected_fault(FileOp::Sync, temp)) return failed(system_text_at(fault, temp));
  if (::fsync(file.get()) != 0) return failed(system_text_at(errno, temp));

  if (auto fault = injected_fault(FileOp::Create, final_path))
    return failed_publish(final_path, bytes, system_text_at(fault, final_path));
  // Never replaces an existing file: the name is taken exclusively, as a plain O_EXCL create would.
  auto renamed = rename_noreplace(temp, final_path);
  if (!renamed) return failed_publish(final_path, bytes, system_text_at(renamed.error(), final_path));
  if (*renamed == OldName::Gone) temp_slot.take();
  temp_slot = TempSlot();  // the link fallback leaves the temporary name to remove
  if (auto synced = sync_directory(directory); !synced) return withdraw(final_path, synced.error());
  if (lock) lock->held = std::move(held);
  return {};
}

std::expected<MarkerFiles, std::string> write_target_markers(const fs::path& receipt,
                                                             std::span<const fs::path> targets) {
  std::error_code ec;
  auto canonical_receipt = fs::canonical(receipt, ec);
  if (ec) return std::unexpected(system_text_at(ec, receipt));
  nlohmann::ordered_json doc;
  doc["receipt"] = recorded_path_text(canonical_receipt);
  const std::string document = doc.dump();

  MarkerFiles written;
  for (const auto& target : targets) {
    auto marker = target_marker_path(target);
    if (!marker) return std::unexpected(marker.error());
    auto named = read_target_marker(*marker);
    if (!named) return std::unexpected(named.error());
    if (*named) {
      // A marker naming the receipt this transaction just created was left by an earlier update
      // whose receipt is gone: the live markers were checked before this receipt existed.
      bool own = core::compare_paths(**named, canonical_receipt) == 0;
      auto exists = receipt_exists(**named);
      if (!exists) return std::unexpected(exists.error());
      if (*exists && !own)
        return std::unexpected("pending update receipt " + core::display_path(**named) +
                               "; recover from its directory");
      if (auto removed = remove_file(*marker); !removed)
        return std::unexpected(system_text_at(removed.error(), *marker));
    }
    if (!core::is_valid_utf8(marker->filename().native())) return std::unexpected("non-UTF-8 marker name");
    if (auto published = publish_exclusive(*marker, kMarkerTempPrefix, document); !published) {
      // One that may still stand is removed with the others, if it can be by then.
      if (published.error().left_behind) written.add(std::move(*marker));
      return std::unexpected(published.error().message);
    }
    written.add(std::move(*marker));
  }
  return written;
}

std::expected<std::vector<fs::path>, std::string> scan_pending_markers(
    std::span<const fs::path> manifest_paths) {
  std::vector<fs::path> found;
  for (const auto& manifest : manifest_paths) {
    auto marker = target_marker_path(manifest);
    if (!marker) return std::unexpected(marker.error());
    auto live = live_receipt_of_marker(*marker);
    if (!live) return std::unexpected(live.error());
    if (*live) found.push_back(std::move(**live));
  }
  core::sort_unique_paths(found);
  return found;
}

}  // namespace quillrake::apply
