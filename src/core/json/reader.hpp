// A small pull reader for JSON documents from outside (registry answers, manifests, rule files).
// It reads only what a record asks for and steps over everything else without building it, which
// keeps a 10 MB package document cheap. Strings that are kept (and the keys of the objects being
// decoded) must be valid UTF-8; skipped values are only checked for JSON syntax.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillrake::core::json {

// Thrown inside the reader and caught by the function that started the reading; it never leaves
// that function.
struct Failure {
  std::string message;
  std::size_t offset = 0;
  bool at_end = false;
};

enum class ValueKind : std::uint8_t { Object, Array, String, Number, True, False, Null, End, Invalid };

// Deep enough for any real document, shallow enough that building a value recursively is safe.
inline constexpr int kMaxDepth = 128;

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text), pos_(0) {}

  // Skips white space and tells what the next value is, without consuming it.
  ValueKind peek();

  // Objects: begin_object consumes "{"; next_key returns false at "}" and otherwise yields the key
  // (valid until the next key is read) with the ":" consumed. `first` is the caller's per-object
  // flag, true before the first key.
  void begin_object();
  bool next_key(bool& first, std::string_view& key);
  // Arrays: begin_array consumes "["; next_element returns false at "]".
  void begin_array();
  bool next_element(bool& first);

  std::string read_string();
  bool read_bool();
  void read_null();
  void skip_value();
  // A JSON value of any shape, built in full; as nlohmann::ordered_json its members keep their
  // document order.
  template <class Json = nlohmann::json>
  Json read_any();

  // Only white space may follow the top-level value.
  void finish();

  // Where the last key started, and where the last object or array was closed.
  std::size_t key_offset() const { return key_offset_; }
  std::size_t close_offset() const { return close_offset_; }
  // The byte the reader stands on: after peek(), the first byte of the next value; after a value
  // is read, the byte that follows it.
  std::size_t offset() const { return pos_; }

  [[noreturn]] void fail(std::string message, std::size_t offset) const;
  [[noreturn]] void fail_at_end(std::string message) const;
  // "invalid type: {what is there}, expected {expected}", at the value about to be read.
  [[noreturn]] void invalid_type(std::string_view expected);

  // Line and column of a failure: lines count from 1, columns are bytes from 1 (an error at the end
  // of the text names the last byte read, so an empty text is column 0).
  void position_of(const Failure& failure, std::size_t& line, std::size_t& column) const;

 private:
  void skip_ws();
  void enter(std::size_t offset);
  // The one step between the members of an object ('{') or the elements of an array ('['): at the
  // closer, consumes it, leaves the container and returns false; otherwise consumes the "," that
  // must come before every member but the first and returns true, standing on the next one.
  bool step(char container, bool first);
  void expect_colon();
  // A member's key and its ":", unread.
  void skip_key();
  // Scans a string starting at its opening quote. Returns the bytes between the quotes when they
  // hold no escape; otherwise decodes into `out` and returns a view of it.
  std::string_view scan_string(std::string& out, bool validate);
  void skip_string();
  // Consumes a number and tells whether it is written as an integer.
  bool skip_number();
  void expect_literal(std::string_view word);
  std::string describe_value();
  [[noreturn]] void fail_eof_in(int container) const;

  std::string_view text_;
  std::size_t pos_;
  int depth_ = 0;
  std::size_t key_offset_ = 0;
  std::size_t close_offset_ = 0;
  std::string scratch_;
};

}  // namespace quillrake::core::json
