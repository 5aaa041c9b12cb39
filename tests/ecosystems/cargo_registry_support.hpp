// Cargo registry answers in the registry's own shape, for the client's tests.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace quillrake::test {

// One entry of a versions answer: the version text, its yanked flag and an optional publication
// time.
struct PublishedCrate {
  std::string_view num;
  bool yanked = false;
  std::optional<std::string_view> created_at = std::nullopt;  // key left out when absent
};

// One "versions" document with every field the registry sends around the three that are read.
inline std::string cargo_versions_document(std::string_view crate,
                                           std::initializer_list<PublishedCrate> versions) {
  std::string out = "{\n  \"versions\": [";
  bool first = true;
  // Each entry gets a distinct id, starting at 1001 because the counter is incremented before use.
  int id = 1000;
  for (const PublishedCrate& v : versions) {
    // Entries are separated by commas. With no entries the list renders as an empty array, which
    // still decodes, as the empty cases in the version tests rely on.
    out += first ? "\n" : ",\n";
    first = false;
    std::string num(v.num);
    out += "    {\n      \"id\": " + std::to_string(++id) + ",\n      \"crate\": \"" + std::string(crate) +
           "\",\n      \"num\": \"" + num + "\",\n      \"dl_path\": \"/api/v1/crates/" + std::string(crate) +
           "/" + num + "/download\",\n";
    // An absent time leaves out both updated_at and created_at, which produces the undated entries
    // the Newest tests use.
    if (v.created_at) {
      out += "      \"updated_at\": \"" + std::string(*v.created_at) + "\",\n      \"created_at\": \"" +
             std::string(*v.created_at) + "\",\n";
    }
    out += "      \"downloads\": 42,\n      \"features\": {\"default\": [\"std\"], \"std\": []},\n";
    out += std::string("      \"yanked\": ") + (v.yanked ? "true" : "false") + ",\n";
    out +=
        "      \"yank_message\": null,\n      \"license\": \"MIT OR Apache-2.0\",\n"
        "      \"links\": {\"dependencies\": \"/api/v1/crates/x/deps\"},\n"
        "      \"published_by\": {\"id\": 7, \"login\": \"someone\", \"name\": null},\n"
        "      \"audit_actions\": [],\n      \"rust_version\": null\n    }";
  }
  // meta.total counts every entry written, yanked ones included.
  out += "\n  ],\n  \"meta\": {\"total\": " + std::to_string(versions.size()) + ", \"next_page\": null}\n}\n";
  return out;
}

}  // namespace quillrake::test
