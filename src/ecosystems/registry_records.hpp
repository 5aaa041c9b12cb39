// Typed records of the registry answers, and their strict decoding.
//
// Only the listed keys are read; every other key is skipped without building its value. Presence
// of a key is one of: required (missing or null is an error), defaulted (missing gives the default,
// null is an error) or optional (missing or null gives nothing). A listed key that occurs twice in
// one object is an error, and so is anything but white space after the document. A record may also
// be written as a JSON array of its fields in order.
#pragma once

#include <cstddef>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.hpp"
#include "core/json/decode.hpp"

namespace quillrake::ecosystems {

// ---- Cargo registry: "{base}/crates/{name}/versions"

struct CrateVersion {
  std::string num;         // required
  bool yanked = false;     // required
  std::string created_at;  // default: empty; compared as text by the client

  friend bool operator==(const CrateVersion&, const CrateVersion&) = default;
};

struct CargoVersionsResponse {
  std::vector<CrateVersion> versions;  // required, document order

  friend bool operator==(const CargoVersionsResponse&, const CargoVersionsResponse&) = default;
};

// ---- PyPI: "{base}/{name}/json"

struct PyPiInfo {
  std::string version;  // required

  friend bool operator==(const PyPiInfo&, const PyPiInfo&) = default;
};

struct PyPiFile {
  std::string upload_time_iso_8601;  // default: empty
  bool yanked = false;               // default: false

  friend bool operator==(const PyPiFile&, const PyPiFile&) = default;
};

struct PyPiResponse {
  PyPiInfo info;  // required
  // default: empty. The answer's order carries no meaning; keys are kept sorted by bytes so that
  // every walk over them is repeatable. A key written twice keeps its last value.
  std::map<std::string, std::vector<PyPiFile>, std::less<>> releases;

  friend bool operator==(const PyPiResponse&, const PyPiResponse&) = default;
};

// ---- npm: "{base}/{name}"

struct DistTags {
  std::optional<std::string> latest;  // optional
  // Every tag the object names, "latest" included, in document order: a manifest may name any of them.
  std::vector<std::string> names;

  friend bool operator==(const DistTags&, const DistTags&) = default;
};

struct NpmPackageInfo {
  std::optional<DistTags> dist_tags;  // "dist-tags", optional
  // optional: the keys of the "versions" object in document order (a repeated key appears twice);
  // the per-version manifests are skipped unread.
  std::optional<std::vector<std::string>> versions;
  // optional: any JSON value per key (the registry sends timestamp strings); a key written twice
  // keeps its last value.
  std::optional<std::map<std::string, nlohmann::json, std::less<>>> time;

  friend bool operator==(const NpmPackageInfo&, const NpmPackageInfo&) = default;
};

// The publish time stored under `version` in the document's "time" object when it is a JSON
// string; nothing otherwise (no "time", no such key, or a value of another type).
std::optional<std::string_view> npm_time_of(const NpmPackageInfo& info, std::string_view version);

// ---- Container registries: "/v2/{repository}/tags/list" and the token endpoint

struct TagsResponse {
  std::optional<std::vector<std::string>> tags;  // optional

  friend bool operator==(const TagsResponse&, const TagsResponse&) = default;
};

struct TokenResponse {
  std::optional<std::string> token;         // optional
  std::optional<std::string> access_token;  // optional

  friend bool operator==(const TokenResponse&, const TokenResponse&) = default;
};

// ---- GitHub: "/repos/{owner}/{repo}/tags", a JSON array of Tag

struct Tag {
  std::string name;  // required

  friend bool operator==(const Tag&, const Tag&) = default;
};

// One decoder per document; each takes the response body as bytes.
core::json::Decoded<CargoVersionsResponse> parse_cargo_versions_response(std::string_view body);
core::json::Decoded<PyPiResponse> parse_pypi_response(std::string_view body);
core::json::Decoded<NpmPackageInfo> parse_npm_package_info(std::string_view body);
core::json::Decoded<TagsResponse> parse_tags_response(std::string_view body);
core::json::Decoded<TokenResponse> parse_token_response(std::string_view body);
core::json::Decoded<std::vector<Tag>> parse_tag_list(std::string_view body);

}  // namespace quillrake::ecosystems
