/*
 * Decodes the JSON bodies of Cargo, PyPI, npm, container-registry and GitHub answers into typed
 * records. Each public parse function hands its body to json::decode with one top-level reader.
 * Each reader lists its keys in a RecordShape and fills its record through read_registry_record,
 * whose callback receives the index of the listed key just found. Field indexes follow the order
 * of the shape's entries, so a shape and the switch that reads it must change together. Nested
 * records are read by calling the inner reader from the outer callback, on the same Reader.
 */
#include "ecosystems/registry_records.hpp"

#include <utility>

#include "core/json/reader.hpp"
#include "core/json/record.hpp"

namespace quillrake::ecosystems {

namespace {

namespace json = core::json;
using json::Reader;
using json::ValueKind;

using json::Presence;
using json::RecordShape;

// A registry adds fields to its answers as it likes: keys a record does not list are skipped.
// `read_field(record, index)` reads the value of field `index`, null rules included.
template <class T, std::size_t N, class ReadField>
T read_registry_record(Reader& reader, const RecordShape<N>& shape, ReadField&& read_field) {
  // The record is value-initialised, so a defaulted key that is missing leaves an empty string,
  // false or an empty container.
  T record{};
  // UnknownFields::Skip is what lets a registry add keys. The index passed on is the key's
  // position in the shape, so index 0 is the first listed key.
  json::read_record(reader, shape, json::UnknownFields::Skip,
                    [&](std::size_t index) { read_field(record, index); });
  return record;
}

// A null is consumed only when one is next, so optional fields can tell null apart from a value
// and leave the field unset.
bool at_null(Reader& reader) {
  if (reader.peek() != ValueKind::Null) return false;
  reader.read_null();
  return true;
}

// Null gives nothing; any other value is handed to read_string.
std::optional<std::string> read_optional_string(Reader& reader) {
  if (at_null(reader)) return std::nullopt;
  return reader.read_string();
}

// A map keeps the last value of a key written twice.
template <class V, class ReadValue>
void read_map_into(Reader& reader, std::map<std::string, V, std::less<>>& out, ReadValue&& read_value) {
  // insert_or_assign, not emplace, is what makes a repeated key keep its last value: for
  // {"a":1,"a":2}, a maps to 2.
  json::read_map(reader, [&](std::string key) { out.insert_or_assign(std::move(key), read_value()); });
}

// ---- Cargo

constexpr RecordShape<3> kCrateVersion{
    "CrateVersion",
    {{{"num", Presence::Required}, {"yanked", Presence::Required}, {"created_at", Presence::Default}}}};
constexpr RecordShape<1> kCargoVersionsResponse{"CargoVersionsResponse",
                                                {{{"versions", Presence::Required}}}};

CrateVersion read_crate_version(Reader& reader) {
  // Index 0 is num, index 1 is yanked, and the default branch is created_at, in kCrateVersion's
  // order.
  return read_registry_record<CrateVersion>(reader, kCrateVersion, [&](CrateVersion& v, std::size_t index) {
    switch (index) {
      case 0:
        v.num = reader.read_string();
        break;
      case 1:
        v.yanked = reader.read_bool();
        break;
      default:
        v.created_at = reader.read_string();
    }
  });
}

CargoVersionsResponse read_cargo_versions_response(Reader& reader) {
  return read_registry_record<CargoVersionsResponse>(
      reader, kCargoVersionsResponse, [&](CargoVersionsResponse& r, std::size_t) {
        // The index is ignored because the shape lists one key. Each element of the versions array
        // becomes one CrateVersion, appended in document order.
        json::read_sequence(reader, [&] { r.versions.push_back(read_crate_version(reader)); });
      });
}

// ---- PyPI

constexpr RecordShape<1> kPyPiInfo{"PyPiInfo", {{{"version", Presence::Required}}}};
constexpr RecordShape<2> kPyPiFile{
    "PyPiFile", {{{"upload_time_iso_8601", Presence::Default}, {"yanked", Presence::Default}}}};
constexpr RecordShape<2> kPyPiResponse{"PyPiResponse",
                                       {{{"info", Presence::Required}, {"releases", Presence::Default}}}};

PyPiInfo read_pypi_info(Reader& reader) {
  return read_registry_record<PyPiInfo>(
      reader, kPyPiInfo, [&](PyPiInfo& info, std::size_t) { info.version = reader.read_string(); });
}

PyPiFile read_pypi_file(Reader& reader) {
  return read_registry_record<PyPiFile>(reader, kPyPiFile, [&](PyPiFile& file, std::size_t index) {
    // Index 0 is the upload time and anything else is yanked. Both keys are defaulted, so a bare
    // file object gives an empty time and false.
    if (index == 0) {
      file.upload_time_iso_8601 = reader.read_string();
    } else {
      file.yanked = reader.read_bool();
    }
  });
}

PyPiResponse read_pypi_response(Reader& reader) {
  return read_registry_record<PyPiResponse>(reader, kPyPiResponse, [&](PyPiResponse& r, std::size_t index) {
    // info is read with its own shape; the return keeps the releases branch from running as well.
    if (index == 0) {
      r.info = read_pypi_info(reader);
      return;
    }
    // Any other index is releases: an object from version string to an array of files, each array
    // read in full before its entry is stored.
    read_map_into(reader, r.releases, [&] {
      std::vector<PyPiFile> files;
      json::read_sequence(reader, [&] { files.push_back(read_pypi_file(reader)); });
      return files;
    });
  });
}

// ---- npm

constexpr RecordShape<1> kDistTags{"DistTags", {{{"latest", Presence::Optional}}}};
constexpr RecordShape<3> kNpmPackageInfo{
    "NpmPackageInfo",
    {{{"dist-tags", Presence::Optional}, {"versions", Presence::Optional}, {"time", Presence::Optional}}}};

DistTags read_dist_tags(Reader& reader) {
  DistTags tags;
  // Only latest is listed, so the first callback handles it. The second receives every unlisted
  // key, so names collects all tags in document order while their values are skipped.
  json::read_record(
      reader, kDistTags, json::UnknownFields::Skip,
      [&](std::size_t) {
        tags.latest = read_optional_string(reader);
        // A null latest is not counted among the tag names.
        if (tags.latest) tags.names.emplace_back("latest");
      },
      [&](std::string_view key) { tags.names.emplace_back(key); });
  return tags;
}

// Only the keys are kept; a package document spends nearly all its bytes in the values.
std::vector<std::string> read_version_keys(Reader& reader) {
  // Anything but an object fails here, and the message says what was expected.
  if (reader.peek() != ValueKind::Object) reader.invalid_type("a JSON object whose keys are version strings");
  std::vector<std::string> keys;
  reader.begin_object();
  bool first = true;
  std::string_view key;
  // Walks the object key by key and skips each value without building it, so a repeated key is
  // appended twice.
  while (reader.next_key(first, key)) {
    keys.emplace_back(key);
    reader.skip_value();
  }
  return keys;
}

NpmPackageInfo read_npm_package_info(Reader& reader) {
  return read_registry_record<NpmPackageInfo>(
      reader, kNpmPackageInfo, [&](NpmPackageInfo& info, std::size_t index) {
        // All three keys are optional, so a null leaves the field empty before any type is
        // checked.
        if (at_null(reader)) return;
        switch (index) {
          case 0:
            info.dist_tags = read_dist_tags(reader);
            break;
          case 1:
            info.versions = read_version_keys(reader);
            break;
          default: {
            // Each time value is kept as whatever JSON it is; only npm_time_of checks whether it
            // is a string.
            std::map<std::string, nlohmann::json, std::less<>> time;
            read_map_into(reader, time, [&] { return reader.read_any(); });
            info.time = std::move(time);
          }
        }
      });
}

// ---- Container registries and GitHub

constexpr RecordShape<1> kTagsResponse{"TagsResponse", {{{"tags", Presence::Optional}}}};
constexpr RecordShape<2> kTokenResponse{
    "TokenResponse", {{{"token", Presence::Optional}, {"access_token", Presence::Optional}}}};
constexpr RecordShape<1> kTag{"Tag", {{{"name", Presence::Required}}}};

TagsResponse read_tags_response(Reader& reader) {
  return read_registry_record<TagsResponse>(reader, kTagsResponse, [&](TagsResponse& r, std::size_t) {
    // A null tags value leaves tags empty, whereas an empty array gives an empty vector.
    if (at_null(reader)) return;
    std::vector<std::string> tags;
    json::read_sequence(reader, [&] { tags.push_back(reader.read_string()); });
    r.tags = std::move(tags);
  });
}

TokenResponse read_token_response(Reader& reader) {
  return read_registry_record<TokenResponse>(
      reader, kTokenResponse, [&](TokenResponse& r, std::size_t index) {
        (index == 0 ? r.token : r.access_token) = read_optional_string(reader);
      });
}

std::vector<Tag> read_tag_list(Reader& reader) {
  std::vector<Tag> tags;
  // The GitHub body is a top-level array, so each element is read as its own Tag record.
  json::read_sequence(reader, [&] {
    tags.push_back(read_registry_record<Tag>(
        reader, kTag, [&](Tag& tag, std::size_t) { tag.name = reader.read_string(); }));
  });
  return tags;
}

}  // namespace

std::optional<std::string_view> npm_time_of(const NpmPackageInfo& info, std::string_view version) {
  // A missing time object, a missing version or a non-string value all give nothing: with time
  // {"1.0.0": 5}, asking for 1.0.0 gives nothing.
  if (!info.time) return std::nullopt;
  auto it = info.time->find(version);
  if (it == info.time->end() || !it->second.is_string()) return std::nullopt;
  // The view points into info's map, so it is valid only while info lives unchanged.
  return std::string_view(it->second.get_ref<const std::string&>());
}

// Each parse function pairs the body with its top-level reader; json::decode applies the
// whole-document rules.
json::Decoded<CargoVersionsResponse> parse_cargo_versions_response(std::string_view body) {
  return json::decode(body, read_cargo_versions_response);
}

json::Decoded<PyPiResponse> parse_pypi_response(std::string_view body) {
  return json::decode(body, read_pypi_response);
}

json::Decoded<NpmPackageInfo> parse_npm_package_info(std::string_view body) {
  return json::decode(body, read_npm_package_info);
}

json::Decoded<TagsResponse> parse_tags_response(std::string_view body) {
  return json::decode(body, read_tags_response);
}

json::Decoded<TokenResponse> parse_token_response(std::string_view body) {
  return json::decode(body, read_token_response);
}

json::Decoded<std::vector<Tag>> parse_tag_list(std::string_view body) {
  return json::decode(body, read_tag_list);
}

}  // namespace quillrake::ecosystems
