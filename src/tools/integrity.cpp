/*
 * Works out the new checksums and hashes that must be written along with a version change.
 * prepare_integrity_edits first asks fetch_gradle_checksum for the wrapper's published .sha256
 * text. It then calls prepare_package_manager_integrity: for each hashed pin the patch moves, that
 * function finds the new release file (a URL built for Yarn 2 and later, otherwise the tarball
 * named in the npm version document), checks that URL against the trusted prefixes, downloads the
 * file and hashes it with the pin's algorithm. Every step returns through std::expected, and the
 * first error ends the whole chain.
 */
#include "tools/integrity.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "core/ascii.hpp"
#include "core/url.hpp"
#include "core/white_space.hpp"

namespace quillrake::tools {

namespace {

using core::CoreError;
using ecosystems::same_declaration;
using ecosystems::VersionPatch;

using EditsResult = std::expected<std::vector<gradle::ExtraEdit>, CoreError>;

// Maps a pin's algorithm name to its OpenSSL digest by exact, case-sensitive comparison; null
// means the algorithm is not allowed, and prepare_package_manager_integrity checks for that before
// any download.
const EVP_MD* digest_of(std::string_view algorithm) {
  if (algorithm == "sha1") return EVP_sha1();
  if (algorithm == "sha224") return EVP_sha224();
  if (algorithm == "sha256") return EVP_sha256();
  if (algorithm == "sha384") return EVP_sha384();
  if (algorithm == "sha512") return EVP_sha512();
  return nullptr;
}

// Whether `url` lies below `prefix` as text and in the reading of libcurl, which makes the request:
// the prefix's scheme, host and port, and no user information.
bool is_below(const std::string& url, const std::string& prefix) {
  // Both tests must pass, the text prefix first and then the parsed readings. A URL whose text
  // starts with the prefix is still refused when libcurl would read another scheme, host or port,
  // or user information, in it; a URL or prefix that does not parse is refused too.
  if (!url.starts_with(prefix)) return false;
  std::optional<core::UrlReading> target = core::read_url(url);
  std::optional<core::UrlReading> trusted = core::read_url(prefix);
  return target && trusted && !target->has_user_info && target->scheme == trusted->scheme &&
         target->host == trusted->host && target->port == trusted->port;
}

// Where the file of the pin's new version is downloaded from, checked against the trusted prefixes.
core::async::Task<std::expected<std::string, CoreError>> package_manager_download_url(
    const ToolRegistry* registry, VersionPatch patch, TrustedDownloadPrefixes trusted) {
  // Yarn 2 and later: the URL is built from the configured repository rather than fetched, and it
  // may lie below either trusted prefix; for version "4.1.0" it ends in
  // "/4.1.0/packages/yarnpkg-cli/bin/yarn.js".
  if (patch.name == "yarn" && is_yarn_berry_version(patch.new_version)) {
    std::string url =
        registry->sources.yarn_repository_url + "/" + patch.new_version + "/packages/yarnpkg-cli/bin/yarn.js";
    if (!is_below(url, trusted.npm) && !is_below(url, trusted.yarn))
      co_return std::unexpected(CoreError::registry_lookup(patch.name, std::string(kUntrustedTarball)));
    co_return url;
  }
  // Every other pin reads the npm version document, e.g. "<registry>/pnpm/9.1.0", and takes its
  // dist.tarball string; a missing or non-object dist, or a missing or non-string tarball, gives
  // kMissingNpmTarball.
  std::string document_url = registry->sources.npm_registry_url + "/" + patch.name + "/" + patch.new_version;
  auto fetch = fetch_official_json(*registry, std::move(document_url), patch.name);
  auto document = co_await fetch;
  if (!document) co_return std::unexpected(document.error());
  const auto dist = document->find("dist");
  if (!document->is_object() || dist == document->end() || !dist->is_object())
    co_return std::unexpected(CoreError::registry_lookup(patch.name, std::string(kMissingNpmTarball)));
  const auto tarball = dist->find("tarball");
  if (tarball == dist->end() || !tarball->is_string())
    co_return std::unexpected(CoreError::registry_lookup(patch.name, std::string(kMissingNpmTarball)));
  std::string url = tarball->get<std::string>();
  // This URL comes out of a fetched document, so it must lie below the npm prefix; the Yarn prefix
  // is accepted only for the URL built above.
  if (!is_below(url, trusted.npm))
    co_return std::unexpected(CoreError::registry_lookup(patch.name, std::string(kUntrustedTarball)));
  co_return url;
}

}  // namespace

std::optional<std::string> integrity_digest_hex(std::string_view algorithm, std::string_view bytes) {
  const EVP_MD* md = digest_of(algorithm);
  if (md == nullptr) return std::nullopt;
  // EVP_MAX_MD_SIZE fits the largest digest; EVP_Digest sets `length` to the real size, e.g. 32
  // bytes for sha256, which gives 64 hex characters.
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, md, nullptr) != 1)
    core::broken_invariant("message digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so byte 0xa5 becomes "a5".
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0f]);
  }
  return hex;
}

std::expected<std::string, CoreError> read_gradle_checksum(std::string_view body) {
  std::string_view trimmed = core::trim_unicode_white_space(body);
  // The length test comes first, so an empty or all-white-space body fails; each of the 64
  // characters must then be a hex digit.
  bool valid = trimmed.size() == 64;
  for (char c : trimmed) valid = valid && core::is_hex_digit(c);
  if (!valid)
    return std::unexpected(CoreError::registry_lookup("gradle", std::string(kInvalidGradleChecksum)));
  return std::string(trimmed);
}

bool is_yarn_berry_version(std::string_view version) {
  // Without a "." the whole text is the major part. "4.1.0" gives "4" and true, "1.22.19" gives
  // "1" and false, "+3" gives true, and "" or "x.2" give false.
  std::string_view major = version.substr(0, version.find('.'));
  if (major.starts_with('+')) major.remove_prefix(1);
  if (major.empty()) return false;
  for (char c : major) {
    if (!core::is_digit(c)) return false;
  }
  // Any number too large to hold is certainly at least 2.
  unsigned long long value = 0;
  auto [end, ec] = std::from_chars(major.data(), major.data() + major.size(), value);
  return ec == std::errc::result_out_of_range || (ec == std::errc{} && value >= 2);
}

bool has_integrity_values(const gradle::ProjectFileScan& scan) {
  return scan.checksum_span ||
         std::ranges::any_of(scan.declarations, [](const auto& d) { return d.integrity.has_value(); });
}

core::async::Task<std::expected<std::optional<gradle::ExtraEdit>, CoreError>> fetch_gradle_checksum(
    const ToolRegistry* registry, const gradle::ProjectFileScan* scan, VersionPatch patch) {
  // A case that does not apply returns an empty optional, not an error. It needs a checksum span
  // and a distribution type in the scan, and the patch must be the gradle toolchain entry.
  if (!scan->checksum_span || !scan->distribution_type || patch.name != "gradle" ||
      patch.section != core::DependencySection::Toolchain)
    co_return std::optional<gradle::ExtraEdit>{};
  // For new version "8.7" and distribution type "bin" this requests
  // ".../gradle-8.7-bin.zip.sha256"; the edit writes the validated 64-digit text over the checksum
  // span.
  std::string url = registry->sources.gradle_distributions_url + "/gradle-" + patch.new_version + "-" +
                    *scan->distribution_type + ".zip.sha256";
  auto fetch = fetch_official_text(*registry, std::move(url), "gradle checksum");
  auto body = co_await fetch;
  if (!body) co_return std::unexpected(body.error());
  auto checksum = read_gradle_checksum(*body);
  if (!checksum) co_return std::unexpected(checksum.error());
  co_return std::optional<gradle::ExtraEdit>(gradle::ExtraEdit{*scan->checksum_span, std::move(*checksum)});
}

core::async::Task<EditsResult> prepare_package_manager_integrity(const ToolRegistry* registry,
                                                                 const gradle::ProjectFileScan* scan,
                                                                 VersionPatch patch,
                                                                 TrustedDownloadPrefixes trusted) {
  std::vector<gradle::ExtraEdit> edits;
  // Each hashed declaration that the patch moves is handled in turn, with its own download;
  // declarations without a hash, or for another dependency, are skipped.
  for (const auto& d : scan->declarations) {
    if (!d.integrity || !same_declaration(patch, d.declaration)) continue;
    // This is checked before any network access, so an unknown algorithm fails without fetching
    // the file.
    if (digest_of(d.integrity->algorithm) == nullptr)
      co_return std::unexpected(
          CoreError::registry_lookup(patch.name, std::string(kUnsupportedHashAlgorithm)));
    // Bun's pin hash is not the digest of one downloadable file; writing ours would pin a value
    // that Bun rejects. The scanner already marks such pins; this keeps the rule where the hash is made.
    if (patch.name == "bun")
      co_return std::unexpected(
          CoreError::registry_lookup(patch.name, std::string(gradle::kReasonBunIntegrity)));
    auto locate = package_manager_download_url(registry, patch, trusted);
    auto url = co_await locate;
    if (!url) co_return std::unexpected(url.error());
    // The archive is trusted for where it comes from: a redirect may not take it off that site.
    auto download = fetch_official_bytes(*registry, std::move(*url), patch.name, kOfficialArchiveLimit,
                                         core::RedirectScope::SameSite);
    auto bytes = co_await download;
    if (!bytes) co_return std::unexpected(bytes.error());
    // The pin text becomes "<algorithm>.<hex>", e.g. "sha512." followed by 128 hex digits, and it
    // is written over the old hash's span.
    std::optional<std::string> hex = integrity_digest_hex(d.integrity->algorithm, **bytes);
    // digest_of accepted this same algorithm at the top of the iteration, so a value is always
    // returned here.
    if (!hex) core::broken_invariant("supported digest without a value");
    edits.push_back({d.integrity->span, d.integrity->algorithm + "." + *hex});
  }
  co_return edits;
}

core::async::Task<EditsResult> prepare_integrity_edits(const ToolRegistry* registry,
                                                       const gradle::ProjectFileScan* scan,
                                                       VersionPatch patch, TrustedDownloadPrefixes trusted) {
  std::vector<gradle::ExtraEdit> edits;
  // Each task is kept in a named variable and awaited before the next one starts, so the two
  // lookups never overlap.
  auto checksum_task = fetch_gradle_checksum(registry, scan, patch);
  auto checksum = co_await checksum_task;
  if (!checksum) co_return std::unexpected(checksum.error());
  if (*checksum) edits.push_back(std::move(**checksum));
  auto hashes_task = prepare_package_manager_integrity(registry, scan, std::move(patch), std::move(trusted));
  auto hashes = co_await hashes_task;
  if (!hashes) co_return std::unexpected(hashes.error());
  for (auto& e : *hashes) edits.push_back(std::move(e));
  co_return edits;
}

core::async::Task<EditsResult> prepare_integrity_edits(const ToolRegistry* registry,
                                                       const gradle::ProjectFileScan* scan,
                                                       VersionPatch patch) {
  // Default-constructed prefixes hold kTrustedNpmPrefix and kTrustedYarnPrefix.
  auto task = prepare_integrity_edits(registry, scan, std::move(patch), TrustedDownloadPrefixes{});
  co_return co_await task;
}

}  // namespace quillrake::tools
