// npm registry documents in the registry's own shapes, for the client's tests: the abbreviated
// install document (Accept: application/vnd.npm.install-v1+json) and the complete one.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::test {

// One published version. A set time becomes that version's entry in the complete document's "time"
// object. A set deprecated adds a "deprecated" field to its version object in both shapes.
struct NpmRelease {
  std::string_view version;
  std::optional<std::string_view> time = std::nullopt;  // left out of "time" when absent
  std::optional<std::string_view> deprecated = std::nullopt;
};

// The fields are string views, and npm_document copies them as it builds, so the text they point
// at only has to live until that call returns.
struct NpmDocument {
  std::string_view name;
  std::optional<std::string_view> latest;  // dist-tags.latest; the tag is left out when absent
  std::vector<NpmRelease> releases;
  std::optional<std::string_view> next = std::nullopt;  // a second dist-tag
};

namespace detail {

// Builds the value of one "versions" entry. The complete shape adds the publish metadata and
// maintainers after name and version. Both shapes then get dependencies, engines and dist, and
// only the abbreviated shape ends with _hasShrinkwrap.
inline std::string npm_version_object(std::string_view name, const NpmRelease& r, bool full) {
  std::string n(name), v(r.version);
  // A scoped name drops its scope for the tarball file name: "@pn/a" at "1.0.0" gives the path
  // "@pn/a/-/a-1.0.0.tgz". A name that starts with '@' but has no slash makes find return npos,
  // and npos + 1 wraps to 0, so the whole name is kept.
  std::string bare = n.starts_with('@') ? n.substr(n.find('/') + 1) : n;
  std::string out = "{\"name\":\"" + n + "\",\"version\":\"" + v + "\"";
  if (full) {
    out +=
        ",\"description\":\"A package of tests\",\"main\":\"index.js\",\"scripts\":{\"test\":\"node "
        "test.js\"},"
        "\"repository\":{\"type\":\"git\",\"url\":\"git+https://github.com/example/" +
        bare + ".git\"},\"license\":\"MIT\",\"gitHead\":\"4f1c2d6a9b0e\",\"_id\":\"" + n + "@" + v +
        "\",\"_nodeVersion\":\"20.11.0\",\"_npmVersion\":\"10.2.4\","
        "\"_npmUser\":{\"name\":\"someone\",\"email\":\"someone@example.com\"},"
        "\"maintainers\":[{\"name\":\"someone\",\"email\":\"someone@example.com\"}]";
  }
  out += ",\"dependencies\":{\"tslib\":\"^2.6.2\"},\"engines\":{\"node\":\">=18\"}";
  out +=
      ",\"dist\":{\"integrity\":\"sha512-Zm9vYmFy\",\"shasum\":\"0beec7b5ea3f0fdbc95d0dd47f3c5bc275da8a33\","
      "\"tarball\":\"https://registry.npmjs.org/" +
      n + "/-/" + bare + "-" + v +
      ".tgz\",\"fileCount\":4,\"unpackedSize\":3120,"
      "\"signatures\":[{\"keyid\":\"SHA256:jl3bwswu80PjjokCgh0o2w5c2U4LhQAE57gj9cz1kzA\",\"sig\":\"MEUCIQ\"}]"
      "}";
  // Comes after dist, so a deprecated version keeps every other field in place in both shapes.
  if (r.deprecated) out += ",\"deprecated\":\"" + std::string(*r.deprecated) + "\"";
  if (!full) out += ",\"_hasShrinkwrap\":false";
  return out + "}";
}

}  // namespace detail

// The abbreviated document has "modified" but no "time"; the complete one has "time" with "created",
// "modified" and one entry per release that has a time.
inline std::string npm_document(const NpmDocument& doc, bool full) {
  std::string n(doc.name);
  std::string out = "{";
  // Only the complete document carries _id and _rev.
  if (full) out += "\"_id\":\"" + n + "\",\"_rev\":\"42-3c6f1e0d9a\",";
  out += "\"name\":\"" + n + "\",\"dist-tags\":{";
  bool first_tag = true;
  if (doc.latest) {
    out += "\"latest\":\"" + std::string(*doc.latest) + "\"";
    first_tag = false;
  }
  // The comma is written only when latest was written. Both tags give {"latest":…,"next":…}, next
  // alone gives {"next":…}, and neither gives {}.
  if (doc.next) out += std::string(first_tag ? "" : ",") + "\"next\":\"" + std::string(*doc.next) + "\"";
  out += "}";
  if (!full) out += ",\"modified\":\"2024-05-01T12:00:00.000Z\"";
  out += ",\"versions\":{";
  // Versions appear in the order of releases, with a comma before every entry except the first.
  for (std::size_t i = 0; i < doc.releases.size(); ++i) {
    if (i) out += ",";
    out += "\"" + std::string(doc.releases[i].version) +
           "\":" + detail::npm_version_object(doc.name, doc.releases[i], full);
  }
  out += "}";
  if (full) {
    std::string times;
    for (const NpmRelease& r : doc.releases) {
      // Each timed release adds an entry that starts with a comma. That works because "created"
      // and "modified" always come first. A release without a time gets no entry.
      if (r.time) times += ",\"" + std::string(r.version) + "\":\"" + std::string(*r.time) + "\"";
    }
    out += ",\"time\":{\"created\":\"2015-01-01T00:00:00.000Z\",\"modified\":\"2024-05-01T12:00:00.000Z\"" +
           times + "}";
    out +=
        ",\"maintainers\":[{\"name\":\"someone\",\"email\":\"someone@example.com\"}],\"description\":\"A "
        "package of "
        "tests\",\"readme\":\"# " +
        n + "\\n\\nUsage: `require(\\\"" + n +
        "\\\")`\\n\",\"readmeFilename\":\"README.md\",\"license\":\"MIT\"";
  }
  // The closing brace is followed by a newline in both shapes.
  return out + "}\n";
}

}  // namespace quillrake::test
