// A format-preserving view of a TOML document: every value knows the exact bytes it was written as, so
// writers change a manifest by patching those bytes and leave every other byte untouched (comments,
// spacing, CRLF line ends, a byte-order mark, key order).
//
// This header does not include the TOML reader; only toml_spans.cpp does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/patch.hpp"

namespace quillrake::core {

enum class TomlKind : std::uint8_t { String, Integer, Float, Boolean, DateTime, Array, Table };

// How a table or array is written. The Cargo and pyproject readers accept a section only when it is
// a standard table (root, header, implicit or dotted), never an inline table.
enum class TomlForm : std::uint8_t {
  Scalar,         // string, number, boolean or date written as one value
  InlineArray,    // [ ... ] as a value
  InlineTable,    // { ... } as a value
  ArrayOfTables,  // [[name]] headers; its elements are HeaderTable
  HeaderTable,    // defined by its own [name] header (or one [[name]] element)
  ImplicitTable,  // created only as a prefix of a longer header: "a" of [a.b]
  DottedTable,    // created by a dotted key: "a" of a.b = 1
  Root,
};

enum class TomlStringStyle : std::uint8_t { Basic, Literal, MultiLineBasic, MultiLineLiteral };

// The edition of TOML a file is read as: each manifest as strictly as its own tool reads it. TOML 1.1
// adds newlines, comments and a trailing comma inside inline tables, the escapes "\e" and "\xHH", and
// times without seconds; nothing else.
enum class TomlVersion : std::uint8_t { V1_0, V1_1 };

class TomlDocument;
class TomlNode;
struct TomlStore;

// The entries of a table in document order, or the elements of an array: a forward range of node
// pointers (`for (const TomlNode* child : node.children())`).
class TomlChildren {
 public:
  class iterator {
   public:
    using value_type = const TomlNode*;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(const TomlNode* node) : node_(node) {}
    const TomlNode* operator*() const { return node_; }
    iterator& operator++();
    iterator operator++(int) {
      iterator before = *this;
      ++*this;
      return before;
    }
    friend bool operator==(const iterator&, const iterator&) = default;

   private:
    const TomlNode* node_ = nullptr;
  };

  explicit TomlChildren(const TomlNode* first) : first_(first) {}
  iterator begin() const { return iterator(first_); }
  iterator end() const { return iterator(); }
  bool empty() const { return first_ == nullptr; }
  // Both walk the list: for tests and small tables.
  std::size_t size() const;
  const TomlNode* operator[](std::size_t index) const;

 private:
  const TomlNode* first_ = nullptr;
};

// One value of a parsed document. Nodes live as long as their TomlDocument and never move. A node is
// small (its key, value and text are found in the document's source through it): a manifest of many
// short entries costs a few times its size, not tens of times.
class TomlNode {
 public:
  TomlKind kind() const { return kind_; }
  TomlForm form() const { return form_; }

  bool is_string() const { return kind_ == TomlKind::String; }
  bool is_array() const { return kind_ == TomlKind::Array; }
  bool is_table() const { return kind_ == TomlKind::Table; }
  // A table written with a header, as a header prefix, by dotted keys, or the root; not inline.
  bool is_standard_table() const { return is_table() && form_ != TomlForm::InlineTable; }

  // The key as decoded (quotes and escapes resolved); empty for the root and for array elements.
  std::string_view key() const;
  // The bytes of the key as written, quotes included. For a key of a dotted key or a header, only
  // that one segment; for a table named in several headers, where it first appears.
  std::optional<ByteSpan> key_span() const;

  // The value's bytes in the source: exactly the value, quotes or brackets included, for Scalar,
  // InlineArray and InlineTable; the header line's "[...]" for a HeaderTable; nothing for the other
  // forms, which are not written in one place.
  std::optional<ByteSpan> span() const;

  // Decoded value of a string (after any replacement made through the document).
  std::optional<std::string_view> string() const;
  std::optional<TomlStringStyle> string_style() const;
  std::optional<std::int64_t> integer() const;
  std::optional<double> floating() const;
  std::optional<bool> boolean() const;

  // Entries of a table in document order (by the position of their keys), or elements of an array.
  TomlChildren children() const;
  // The entry of a table with exactly this key, or null (also for non-tables).
  const TomlNode* get(std::string_view key) const;

  // False once an enclosing value has been replaced: the node is no longer part of the document.
  bool attached() const { return (flags_ & kDetached) == 0; }

 private:
  friend class TomlDocument;
  friend class TomlChildren;
  friend class TomlChildren::iterator;
  friend struct TomlStore;

  TomlNode() = default;

  static constexpr std::uint8_t kHasKeySpan = 1;
  static constexpr std::uint8_t kHasSpan = 2;
  static constexpr std::uint8_t kQuotedKey = 4;    // the key's bytes are quoted: its text is inside them
  static constexpr std::uint8_t kStoredKey = 8;    // the decoded key differs from its bytes: kept aside
  static constexpr std::uint8_t kStoredText = 16;  // the decoded string differs from its bytes: kept aside
  static constexpr std::uint8_t kDetached = 32;
  static constexpr std::uint8_t kTrue = 64;

  const TomlStore& store() const;
  std::uint32_t id() const;

  std::uint32_t key_start_ = 0;
  std::uint32_t key_size_ = 0;
  std::uint32_t span_start_ = 0;
  std::uint32_t span_size_ = 0;
  std::uint32_t first_child_ = 0;  // node ids; 0 (the root, never a child) for none
  std::uint32_t next_sibling_ = 0;
  TomlKind kind_ = TomlKind::Table;
  TomlForm form_ = TomlForm::Root;
  TomlStringStyle style_ = TomlStringStyle::Basic;
  std::uint8_t flags_ = 0;
};

// A parse failure: the reader's description and where it was found (1-based line; the column counts
// characters). `message()` is the text the adapters put after "failed to parse Cargo.toml: ".
struct TomlParseError {
  std::string description;
  std::size_t line = 0;
  std::size_t column = 0;

  // "description at line 3, column 7" (without the position when it is unknown).
  std::string message() const;
};

// A parsed document and the edits made to it. Move-only; node references stay valid across moves.
class TomlDocument {
 public:
  // Parses bytes as the given edition of TOML. Text that is not valid UTF-8 is a parse error. Sources
  // of 4 GiB or more are refused (offsets are kept in 32 bits).
  [[nodiscard]] static std::expected<TomlDocument, TomlParseError> parse(
      std::string source, TomlVersion version = TomlVersion::V1_0);
  // The same over bytes the caller keeps alive and unchanged for as long as the document lives: a large
  // manifest is then held once, not twice.
  [[nodiscard]] static std::expected<TomlDocument, TomlParseError> parse_view(
      std::string_view source, TomlVersion version = TomlVersion::V1_0);

  TomlDocument(TomlDocument&&) noexcept;
  TomlDocument& operator=(TomlDocument&&) noexcept;
  TomlDocument(const TomlDocument&) = delete;
  TomlDocument& operator=(const TomlDocument&) = delete;
  ~TomlDocument();

  const TomlNode& root() const;
  std::string_view source() const;
  // The source bytes of a span (such as a node's span() or key_span()).
  std::string_view slice(ByteSpan span) const { return source().substr(span.start, span.size()); }

  // Replaces the value `node` (a Scalar, InlineArray or InlineTable of this document) by a freshly
  // written TOML string holding `text`; the node becomes that string and whatever it contained is
  // detached. Replacing the same value again overrides the earlier edit. Fails, changing nothing, when
  // the node is not of this document, is detached, is not written in one place, or `text` is not
  // valid UTF-8.
  [[nodiscard]] std::expected<void, std::string> replace_with_string(const TomlNode& node,
                                                                     std::string_view text);

  // Replaces `size` bytes at `at` of the text of the string value `node` by `with`: the same result as
  // replace_with_string with the whole new text. When the string is written as that function would
  // write it and still is once changed, only those bytes of the source change: a long string is
  // neither written out nor escaped again. Fails as replace_with_string does, and when the range is
  // not within the text.
  [[nodiscard]] std::expected<void, std::string> replace_string_part(const TomlNode& node, std::size_t at,
                                                                     std::size_t size, std::string_view with);

  bool modified() const { return !edits_.empty(); }
  // The source with every edit applied; all other bytes unchanged.
  std::string render() const&;
  // The same, with the nodes let go first: a large manifest's nodes and its new text are never held
  // at once. The document is left without nodes.
  std::string render() &&;

 private:
  TomlDocument() = default;
  [[nodiscard]] static std::expected<TomlDocument, TomlParseError> parse_store(
      std::unique_ptr<TomlStore> store, TomlVersion version, bool plainly);
  friend std::expected<TomlDocument, TomlParseError> parse_toml_generally(std::string source,
                                                                          TomlVersion version);
  void detach_descendants(TomlNode& node);

  std::unique_ptr<TomlStore> store_;    // heap-held so node addresses survive moves
  std::map<std::size_t, Patch> edits_;  // by node id
};

// For tests: the document as the general reader reads it, without the plain reader that reads most
// manifests first, and whether the plain reader alone reads `source`. Both readers must agree.
[[nodiscard]] std::expected<TomlDocument, TomlParseError> parse_toml_generally(std::string source,
                                                                               TomlVersion version);
bool reads_plainly(std::string_view source);

// The TOML text of a string: a basic string in double quotation marks; a literal string in single
// quotation marks when the text would need escapes, holds no single quotation mark and no control
// character other than tab. `text` must be valid UTF-8.
std::string write_toml_string(std::string_view text);

// Puts `new_text` into the string value `value` in place: only the value's own bytes change (whatever
// quoting it had), so the white space and comments around it stay. Same failures as
// TomlDocument::replace_with_string.
[[nodiscard]] std::expected<void, std::string> replace_toml_string_value(TomlDocument& document,
                                                                         const TomlNode& value,
                                                                         std::string_view new_text);

}  // namespace quillrake::core
