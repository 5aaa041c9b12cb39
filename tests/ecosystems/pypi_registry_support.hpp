// PyPI project documents in the registry's own shape, for the client's tests.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace quillrake::test {

// One file of a release: its ISO 8601 upload time and whether it is yanked. A file is unyanked
// unless marked.
struct PypiUpload {
  std::string_view upload_time;
  bool yanked = false;
};

// The key is written verbatim, so non-canonical or unparsable keys reach the decoder as given. An
// empty files list gives an empty array.
struct PypiRelease {
  std::string_view key;
  std::initializer_list<PypiUpload> files;
};

// One "/pypi/{name}/json" document with the fields PyPI sends around the three that are read.
inline std::string pypi_document(std::string_view name, std::string_view latest,
                                 std::initializer_list<PypiRelease> releases) {
  std::string n(name);
  // Only info.version and each file's upload_time_iso_8601 and yanked vary; the other fields are
  // fixed filler around them. Strings are inserted without escaping, so names and keys must not
  // contain quotes or backslashes.
  std::string out =
      "{\n  \"info\": {\n    \"author\": \"Someone\",\n    \"classifiers\": [\"Programming Language :: "
      "Python :: 3\"],\n    \"description\": \"# " +
      n + "\\n\\nA package.\",\n    \"name\": \"" + n +
      "\",\n    \"project_urls\": {\"Homepage\": \"https://example.invalid/" + n +
      "\"},\n    \"requires_dist\": null,\n    \"requires_python\": \">=3.8\",\n    \"summary\": "
      "\"A package.\",\n    \"version\": \"" +
      std::string(latest) + "\",\n    \"yanked\": false,\n    \"yanked_reason\": null\n  },\n";
  out += "  \"last_serial\": 20000000,\n  \"releases\": {";
  bool first_release = true;
  for (const PypiRelease& r : releases) {
    // A separator goes before every entry but the first, so the JSON has no trailing commas.
    out += first_release ? "\n" : ",\n";
    first_release = false;
    out += "    \"" + std::string(r.key) + "\": [";
    bool first_file = true;
    int i = 0;
    for (const PypiUpload& f : r.files) {
      out += first_file ? "\n" : ",\n";
      first_file = false;
      // The first file is named as an sdist and later ones as wheels, though packagetype stays
      // "sdist" for every file.
      std::string file = n + "-" + std::string(r.key) + (i++ == 0 ? ".tar.gz" : "-py3-none-any.whl");
      // upload_time is the first 19 characters of the ISO time: "2022-06-01T00:05:00.000000Z"
      // gives "2022-06-01T00:05:00". A yanked file also gets a reason.
      out +=
          "      {\n        \"comment_text\": \"\",\n        \"digests\": {\"blake2b_256\": \"00\", \"md5\": "
          "\"11\", "
          "\"sha256\": \"22\"},\n        \"downloads\": -1,\n        \"filename\": \"" +
          file +
          "\",\n        \"has_sig\": false,\n        \"packagetype\": \"sdist\",\n        "
          "\"python_version\": \"source\",\n        \"requires_python\": \">=3.8\",\n        \"size\": "
          "12345,\n        \"upload_time\": \"" +
          std::string(f.upload_time.substr(0, 19)) + "\",\n        \"upload_time_iso_8601\": \"" +
          std::string(f.upload_time) + "\",\n        \"url\": \"https://files.example.invalid/" + file +
          "\",\n        \"yanked\": " + (f.yanked ? "true" : "false") +
          ",\n        \"yanked_reason\": " + (f.yanked ? "\"broken\"" : "null") + "\n      }";
    }
    // An empty file list closes as "[]" on the same line.
    out += first_file ? "]" : "\n    ]";
  }
  out += "\n  },\n  \"urls\": [],\n  \"vulnerabilities\": []\n}\n";
  return out;
}

}  // namespace quillrake::test
