// The only translation unit that includes the TOML reader (it costs seconds of compile time).
#include "core/toml_spans.hpp"

#include <algorithm>
#include <exception>
#include <iterator>
#include <limits>
#include <new>
#include <unordered_map>
#include <utility>

// Cargo reads TOML 1.1. The reader has 1.1's changes behind its switch for unreleased features, but
// that switch also lets in drafts that 1.1 left out: '+' and non-ASCII letters in bare keys, and
// hexadecimal floats. So the switch stays off and only the parser is built with the 1.1 grammar: the
// character tables of bare keys come first, unchanged, and hexadecimal floats are refused after
// reading. A document read as TOML 1.0 is held to 1.0 by the checks further down.
//
// The reader asserts, in a build without NDEBUG, conditions it checks itself right after: a table
// header whose key starts with neither a key character nor a quotation mark ("[[[x]") fails such an
// assertion and aborts, where the release build goes on to the reader's own parse error. Both builds
// read alike, so the assertions stay off in every build (g++ has no __builtin_assume, so their
// conditions are never assumed either).
#define TOML_ASSERT(expr) static_assert(true)
#include <toml++/impl/forward_declarations.h>
#include <toml++/impl/unicode.h>
#undef TOML_LANG_UNRELEASED
#define TOML_LANG_UNRELEASED 1
#include <toml++/toml.h>

static_assert(!toml::impl::is_bare_key_character(U'+') && !toml::impl::is_bare_key_character(U'\u00E9'),
              "bare keys are ASCII letters, digits, '-' and '_' in every edition of TOML");

#include "core/ascii.hpp"
#include "core/error.hpp"
#include "core/text.hpp"

namespace quillrake::core {

namespace {

bool is_bare_key_char(char c) {
  return is_ascii_alnum(c) || c == '_' || c == '-';
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

// The reader reports lines from 1 and columns in code points from 1, with a byte-order mark skipped;
// this turns such a position into a byte offset.
class PositionMap {
 public:
  PositionMap(std::string_view text, std::size_t bom) : text_(text) {
    starts_.push_back(bom);
    bool ascii = true;
    for (std::size_t i = bom; i < text.size(); ++i) {
      auto b = static_cast<unsigned char>(text[i]);
      if (b >= 0x80) ascii = false;
      if (b == '\n') {
        ascii_.push_back(ascii);
        starts_.push_back(i + 1);
        ascii = true;
      }
    }
    ascii_.push_back(ascii);
  }

  std::optional<std::size_t> offset(const toml::source_position& pos) const {
    std::size_t line = pos.line;
    std::size_t column = pos.column;
    if (line == 0 || line > starts_.size() || column == 0) return std::nullopt;
    std::size_t start = starts_[line - 1];
    // The end of a line is its line feed (or the end of the text): a position may point just past the
    // last character.
    std::size_t line_end = line < starts_.size() ? starts_[line] - 1 : text_.size();
    if (ascii_[line - 1]) {
      std::size_t at = start + column - 1;
      if (at > line_end) return std::nullopt;
      return at;
    }
    const std::vector<std::size_t>& cols = columns(line - 1, start, line_end);
    if (column - 1 >= cols.size()) return std::nullopt;
    return cols[column - 1];
  }

 private:
  // Byte offsets of every character of a line, and of its end; built once for each non-ASCII line.
  const std::vector<std::size_t>& columns(std::size_t index, std::size_t start, std::size_t end) const {
    auto it = columns_.find(index);
    if (it != columns_.end()) return it->second;
    std::vector<std::size_t> cols;
    for (std::size_t i = start; i < end;) {
      cols.push_back(i);
      std::size_t len = 0;
      decode_utf8(text_, i, len);
      i += len;
    }
    cols.push_back(end);
    return columns_.emplace(index, std::move(cols)).first->second;
  }

  std::string_view text_;
  std::vector<std::size_t> starts_;
  std::vector<bool> ascii_;
  mutable std::unordered_map<std::size_t, std::vector<std::size_t>> columns_;
};

struct HeaderShape {
  std::size_t segments = 0;
  std::size_t end = 0;  // just past the closing bracket(s)
  bool array = false;   // [[...]]
};

// Reads the table header that starts at `pos` ("[a.'b c'.d]" or "[[a.b]]").
std::optional<HeaderShape> read_header(std::string_view text, std::size_t pos) {
  HeaderShape shape;
  std::size_t i = pos;
  if (i >= text.size() || text[i] != '[') return std::nullopt;
  ++i;
  if (i < text.size() && text[i] == '[') {
    shape.array = true;
    ++i;
  }
  while (true) {
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i >= text.size()) return std::nullopt;
    if (text[i] == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
      if (i >= text.size()) return std::nullopt;
      ++i;
    } else if (text[i] == '\'') {
      std::size_t close = text.find('\'', i + 1);
      if (close == std::string_view::npos) return std::nullopt;
      i = close + 1;
    } else if (is_bare_key_char(text[i])) {
      while (i < text.size() && is_bare_key_char(text[i])) ++i;
    } else {
      return std::nullopt;
    }
    ++shape.segments;
    while (i < text.size() && is_blank(text[i])) ++i;
    if (i < text.size() && text[i] == '.') {
      ++i;
      continue;
    }
    if (i >= text.size() || text[i] != ']') return std::nullopt;
    ++i;
    if (shape.array) {
      if (i >= text.size() || text[i] != ']') return std::nullopt;
      ++i;
    }
    shape.end = i;
    return shape;
  }
}

// Deeper than any real manifest, far below what the reader survives. The reader bounds the nesting of
// arrays and inline tables itself, but not the number of segments in dotted keys and headers, and it
// recurses once per segment: a crafted key of some tens of thousands of segments overflows the stack.
constexpr std::size_t kMaxNesting = 512;

// Skips the string that starts at `i` (any of the four kinds); returns the index just past it, or the
// end of the text when it is not closed (the reader reports that).
std::size_t skip_string(std::string_view text, std::size_t i) {
  char q = text[i];
  bool basic = q == '"';
  if (text.substr(i, 3) == std::string_view(q == '"' ? "\"\"\"" : "'''")) {
    for (std::size_t j = i + 3; j < text.size(); ++j) {
      if (basic && text[j] == '\\') {
        ++j;
      } else if (text.substr(j, 3) == text.substr(i, 3)) {
        j += 3;
        for (int extra = 0; extra < 2 && j < text.size() && text[j] == q; ++extra) ++j;
        return j;
      }
    }
    return text.size();
  }
  for (std::size_t j = i + 1; j < text.size(); ++j) {
    if (basic && text[j] == '\\') {
      ++j;
    } else if (text[j] == q || text[j] == '\n') {
      return j + 1;
    }
  }
  return text.size();
}

// Estimates, without parsing, how deeply the reader would nest tables: open brackets and braces, plus
// the segments of the current header, plus the dots of the key being read (a run of bare keys, quoted
// keys, blanks and dots). Over-estimates never matter at this limit.
[[nodiscard]] std::optional<TomlParseError> check_nesting(std::string_view text) {
  std::size_t open = 0;    // brackets and braces open outside strings and comments
  std::size_t header = 0;  // segments of the last table header
  std::size_t dots = 0;    // dots of the key being read
  bool in_header = false;
  std::size_t header_dots = 0;
  bool line_start = true;
  std::size_t line = 1;
  std::size_t line_begin = 0;
  for (std::size_t i = 0; i < text.size();) {
    char c = text[i];
    if (c == '"' || c == '\'') {
      i = skip_string(text, i);
      line_start = false;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n') ++i;
      continue;
    }
    if (c == '\n') {
      dots = 0;
      line_start = true;
      ++line;
      line_begin = ++i;
      continue;
    }
    if (c == '.') {
      ++dots;
      if (in_header) ++header_dots;
      if (open + (in_header ? 0 : header) + dots > kMaxNesting) {
        std::size_t column = 1;
        for (std::size_t j = line_begin; j < i; ++j) {
          if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++column;
        }
        return TomlParseError{"keys nested more than " + std::to_string(kMaxNesting) + " levels deep", line,
                              column};
      }
    } else if (!is_bare_key_char(c) && !is_blank(c)) {
      if (c == '[' && open == 0 && line_start) {
        in_header = true;
        header_dots = 0;
      }
      dots = 0;
      if (c == '[' || c == '{') ++open;
      if ((c == ']' || c == '}') && open > 0) --open;
      if (in_header && open == 0) {
        in_header = false;
        header = header_dots + 1;
      }
    }
    if (!is_blank(c)) line_start = false;
    ++i;
  }
  return std::nullopt;
}

// Something the reader accepts but the document's edition of TOML does not, where it is written.
struct Refusal {
  std::size_t offset = 0;
  std::string description;
};

void keep_earliest(std::optional<Refusal>& kept, Refusal found) {
  if (!kept || found.offset < kept->offset) kept = std::move(found);
}

// The error at a byte offset, placed as the reader places its own: lines from 1, columns in characters
// from 1, a leading byte-order mark skipped.
TomlParseError error_at(std::string_view text, std::size_t offset, std::string description) {
  std::size_t begin = utf8_bom_length(text);
  std::size_t line = 1;
  std::size_t line_begin = begin;
  for (std::size_t i = begin; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      line_begin = i + 1;
    }
  }
  std::size_t column = 1;
  for (std::size_t j = line_begin; j < offset && j < text.size(); ++j) {
    if ((static_cast<unsigned char>(text[j]) & 0xC0) != 0x80) ++column;
  }
  return TomlParseError{std::move(description), line, column};
}

TomlParseError error_at(std::string_view text, const Refusal& refusal) {
  return error_at(text, refusal.offset, refusal.description);
}

// A character as the reader shows it in its messages.
std::string shown_char(char c) {
  auto byte = static_cast<unsigned char>(c);
  if (byte < 0x20) return std::string(toml::impl::control_char_escapes[byte]);
  if (byte == 0x7F) return "\\u007F";
  return std::string(1, c);
}

// toml++ 3.3 reaches an unreachable point (undefined behaviour) when it asks whether certain non-ASCII
// characters are blanks: U+FEFD, most of U+00A1-U+0499 and others. It asks outside strings and
// comments, and inside a multi-line basic string right after a line-ending backslash. TOML allows
// non-ASCII nowhere else than in strings and comments, so outside them it is refused here with a clean
// error; after a line-ending backslash, where it is valid but unreadable for the library, too. The
// scan follows the reader's own string and comment rules, so it never sees a string the reader does not.
// On the way it notes the first escape of a basic string (a key's or a value's) that TOML 1.0 lacks.
[[nodiscard]] std::optional<TomlParseError> check_reader_hazards(std::string_view text, TomlVersion version,
                                                                 std::optional<Refusal>& refusal) {
  enum class In { Code, Comment, Basic, MultiBasic, Literal, MultiLiteral };
  In in = In::Code;
  bool after_line_backslash = false;      // in a multi-line basic string, skipping blanks after "\"
  std::size_t i = utf8_bom_length(text);  // the reader skips a leading mark
  auto refuse = [&](std::size_t at, std::string_view what) { return error_at(text, at, std::string(what)); };
  // `at` follows a backslash: "\e" and "\xHH" are TOML 1.1's.
  auto check_escape = [&](std::size_t at) {
    if (version != TomlVersion::V1_0 || refusal || at >= text.size()) return;
    if (text[at] == 'e' || text[at] == 'x') {
      refusal = Refusal{at, std::string("Error while parsing string: escape sequence '\\") + text[at] +
                                "' is not supported in TOML 1.0.0 and earlier"};
    }
  };
  auto closing_run = [&](std::size_t i, char quote) {
    std::size_t run = 0;
    while (i + run < text.size() && text[i + run] == quote && run < 5) ++run;
    return run;
  };
  while (i < text.size()) {
    char c = text[i];
    auto byte = static_cast<unsigned char>(c);
    if (c == '\n') {
      if (in == In::Comment || in == In::Basic || in == In::Literal) in = In::Code;
      ++i;
      continue;
    }
    switch (in) {
      case In::Code:
        if (byte >= 0x80) return refuse(i, "unexpected non-ASCII character outside a string or comment");
        if (c == '#') {
          in = In::Comment;
        } else if (c == '"' || c == '\'') {
          bool multi = text.substr(i, 3) == std::string(3, c);
          in = c == '"' ? (multi ? In::MultiBasic : In::Basic) : (multi ? In::MultiLiteral : In::Literal);
          after_line_backslash = false;
          i += multi ? 3 : 1;
          continue;
        }
        break;
      case In::Comment:
        break;
      case In::Basic:
        if (c == '\\') {
          check_escape(i + 1);
          i += i + 1 < text.size() && text[i + 1] != '\n' ? 2 : 1;
          continue;
        }
        if (c == '"') in = In::Code;
        break;
      case In::Literal:
        if (c == '\'') in = In::Code;
        break;
      case In::MultiLiteral:
      case In::MultiBasic: {
        char quote = in == In::MultiBasic ? '"' : '\'';
        if (c == quote) {
          std::size_t run = closing_run(i, quote);
          if (run >= 3) in = In::Code;
          after_line_backslash = false;
          i += run;
          continue;
        }
        if (in == In::MultiLiteral) break;
        if (c == '\\') {
          std::size_t j = i + 1;
          while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) ++j;
          if (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x80)
            return refuse(j, "unexpected non-ASCII character after a backslash in a multi-line string");
          if (j < text.size() && (text[j] == '\n' || text[j] == '\r')) {
            after_line_backslash = true;
            i = j;
          } else {
            check_escape(i + 1);
            after_line_backslash = false;
            i = std::min(i + 2, text.size());
          }
          continue;
        }
        if (after_line_backslash && c != ' ' && c != '\t' && c != '\r') {
          if (byte >= 0x80)
            return refuse(i, "non-ASCII character right after a line-ending backslash is not supported");
          after_line_backslash = false;
        }
        break;
      }
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

// Nodes are kept in chunks aligned to their size, each starting with a header that names the store:
// a node finds its document's source and side tables from its own address, so it carries no pointer.
// Chunks are large enough to be mapped on their own, so that the memory of a large document's nodes
// goes back to the system when they are let go (before its new text is built), and only the pages
// a small document touches are ever resident.
namespace {
constexpr std::size_t kChunkBytes = std::size_t{1} << 20;
struct ChunkHeader {
  const TomlStore* store;
  std::uint32_t first_id;
};
constexpr std::size_t kHeaderBytes = 16;
static_assert(sizeof(ChunkHeader) <= kHeaderBytes && alignof(TomlNode) <= kHeaderBytes);
constexpr std::uint32_t kPerChunk = (kChunkBytes - kHeaderBytes) / sizeof(TomlNode);

TomlNode* chunk_nodes(void* chunk) {
  return reinterpret_cast<TomlNode*>(static_cast<char*>(chunk) + kHeaderBytes);
}

// A chunk is mapped and unmapped by the system on its own, which costs more than reading a small
// document: a --deep run reads thousands of them. So each thread keeps back the one chunk of the
// last small document it let go, whose few touched pages are all it holds, and the next document
// starts in it. A large document's chunks still all go back.
constexpr std::size_t kSpareTouchedBytes = std::size_t{1} << 16;

struct SpareChunk {
  void* chunk = nullptr;
  SpareChunk() = default;
  SpareChunk(const SpareChunk&) = delete;
  SpareChunk& operator=(const SpareChunk&) = delete;
  ~SpareChunk() {
    if (chunk) ::operator delete(chunk, std::align_val_t(kChunkBytes));
  }
};
thread_local SpareChunk spare_chunk;

void* take_chunk() {
  if (void* chunk = std::exchange(spare_chunk.chunk, nullptr)) return chunk;
  return ::operator new(kChunkBytes, std::align_val_t(kChunkBytes));
}

// Lets go of a store's chunks, of which only the first `touched_nodes` nodes were ever written.
void give_back_chunks(std::vector<void*>& chunks, std::uint32_t touched_nodes) {
  if (chunks.size() == 1 && !spare_chunk.chunk &&
      kHeaderBytes + std::size_t{touched_nodes} * sizeof(TomlNode) <= kSpareTouchedBytes) {
    spare_chunk.chunk = chunks.front();
  } else {
    for (void* chunk : chunks) ::operator delete(chunk, std::align_val_t(kChunkBytes));
  }
  chunks.clear();
}
}  // namespace

struct TomlStore {
  std::string owned;
  std::string_view text;
  std::vector<void*> chunks;
  std::uint32_t count = 0;
  // What the bytes of a node do not say by themselves: keys and strings whose decoded text differs
  // from the bytes between their quotes (escapes, multi-line strings, replacements), and numbers.
  std::unordered_map<std::uint32_t, std::string> keys;
  std::unordered_map<std::uint32_t, std::string> strings;
  std::unordered_map<std::uint32_t, std::int64_t> integers;
  std::unordered_map<std::uint32_t, double> floats;
  // Entries of large tables sorted by key, made on the first look-up (a document is read by one thread).
  mutable std::unordered_map<std::uint32_t, std::vector<std::uint32_t>> by_key;

  TomlStore() = default;
  TomlStore(const TomlStore&) = delete;
  TomlStore& operator=(const TomlStore&) = delete;
  ~TomlStore() { clear(); }

  void clear() {
    give_back_chunks(chunks, count);
    count = 0;
    keys.clear();
    strings.clear();
    integers.clear();
    floats.clear();
    by_key.clear();
  }

  TomlNode& node(std::uint32_t id) { return chunk_nodes(chunks[id / kPerChunk])[id % kPerChunk]; }
  const TomlNode& node(std::uint32_t id) const { return chunk_nodes(chunks[id / kPerChunk])[id % kPerChunk]; }

  std::uint32_t add() {
    if (count % kPerChunk == 0) {
      void* chunk = take_chunk();
      new (chunk) ChunkHeader{this, count};
      chunks.push_back(chunk);
    }
    new (chunk_nodes(chunks.back()) + count % kPerChunk) TomlNode();
    return count++;
  }

  static void set_key_span(TomlNode& n, ByteSpan span, bool quoted) {
    n.key_start_ = static_cast<std::uint32_t>(span.start);
    n.key_size_ = static_cast<std::uint32_t>(span.size());
    n.flags_ |= TomlNode::kHasKeySpan | (quoted ? TomlNode::kQuotedKey : 0);
  }
  static void set_span(TomlNode& n, ByteSpan span) {
    n.span_start_ = static_cast<std::uint32_t>(span.start);
    n.span_size_ = static_cast<std::uint32_t>(span.size());
    n.flags_ |= TomlNode::kHasSpan;
  }
  static void set_shape(TomlNode& n, TomlKind kind, TomlForm form) {
    n.kind_ = kind;
    n.form_ = form;
  }
  static void set_style(TomlNode& n, TomlStringStyle style) { n.style_ = style; }
  static void set_true(TomlNode& n) { n.flags_ |= TomlNode::kTrue; }
  static std::uint32_t key_start(const TomlNode& n) { return n.key_start_; }
  static TomlForm form(const TomlNode& n) { return n.form_; }
  static std::uint32_t first_child(const TomlNode& n) { return n.first_child_; }
  static std::uint32_t next_sibling(const TomlNode& n) { return n.next_sibling_; }

  void set_key(std::uint32_t id, std::string decoded) {
    TomlNode& n = node(id);
    if (n.key() == decoded) return;
    n.flags_ |= TomlNode::kStoredKey;
    keys[id] = std::move(decoded);
  }
  void set_string(std::uint32_t id, std::string decoded) {
    TomlNode& n = node(id);
    if (n.string() == std::optional<std::string_view>(decoded)) return;
    n.flags_ |= TomlNode::kStoredText;
    strings[id] = std::move(decoded);
  }

  // Puts `child` first in the entries of `parent` (the readers add in document order and turn each list
  // round once at the end).
  void prepend(std::uint32_t parent, std::uint32_t child) {
    node(child).next_sibling_ = node(parent).first_child_;
    node(parent).first_child_ = child;
  }
  void reverse_children() {
    for (std::uint32_t id = 0; id < count; ++id) {
      std::uint32_t previous = 0;
      std::uint32_t at = node(id).first_child_;
      while (at != 0) {
        std::uint32_t next = node(at).next_sibling_;
        node(at).next_sibling_ = previous;
        previous = at;
        at = next;
      }
      node(id).first_child_ = previous;
    }
  }
};

// Turns the reader's tree into our nodes, checking every position it reports against the bytes found
// there: a position that does not land on what it claims to be is an error, never a wrong edit.
struct TomlBuilder {
  std::string_view text;
  PositionMap positions;
  TomlStore& store;
  std::vector<std::vector<std::uint32_t>> child_ids;
  std::optional<TomlParseError> failure;
  TomlVersion version;
  std::optional<Refusal> refusal;  // the earliest construct the reader took but the edition lacks
  std::size_t inline_depth = 0;    // inline tables open around the node being added

  bool fail(const toml::source_region& where, std::string what) {
    if (!failure)
      failure =
          TomlParseError{"cannot locate " + what + " in the source", where.begin.line, where.begin.column};
    return false;
  }

  std::optional<ByteSpan> region(const toml::source_region& r) {
    auto begin = positions.offset(r.begin);
    auto end = positions.offset(r.end);
    if (!begin || !end || *begin >= *end) return std::nullopt;
    return ByteSpan{*begin, *end};
  }

  bool ends_scalar(std::size_t end) const {
    if (end >= text.size()) return true;
    char c = text[end];
    return is_blank(c) || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
  }

  bool check_key(const toml::key& k, std::optional<ByteSpan>& out) {
    auto span = region(k.source());
    if (!span) return fail(k.source(), "a key");
    std::string_view raw = text.substr(span->start, span->size());
    bool ok;
    if (raw.front() == '"' || raw.front() == '\'') {
      ok = raw.size() >= 2 && raw.back() == raw.front();
    } else {
      ok = raw == k.str();
    }
    if (!ok) return fail(k.source(), "the key '" + std::string(k.str()) + "'");
    out = span;
    return true;
  }

  bool check_string(TomlNode& node, ByteSpan span) {
    auto set = [&](TomlStringStyle style) { TomlStore::set_style(node, style); };
    std::string_view raw = text.substr(span.start, span.size());
    auto delimited = [&](std::string_view quote) {
      return raw.size() >= 2 * quote.size() && raw.starts_with(quote) && raw.ends_with(quote);
    };
    if (delimited("\"\"\"")) {
      set(TomlStringStyle::MultiLineBasic);
    } else if (delimited("'''")) {
      set(TomlStringStyle::MultiLineLiteral);
    } else if (delimited("\"")) {
      set(TomlStringStyle::Basic);
    } else if (delimited("'")) {
      set(TomlStringStyle::Literal);
    } else {
      return false;
    }
    return true;
  }

  bool check_scalar(const toml::node& n, ByteSpan span) {
    if (!ends_scalar(span.end)) return false;
    std::string_view raw = text.substr(span.start, span.size());
    char c = raw.front();
    bool digit = is_digit(c);
    switch (n.type()) {
      case toml::node_type::integer:
        return digit || c == '+' || c == '-';
      case toml::node_type::floating_point:
        return digit || c == '+' || c == '-' || c == 'i' || c == 'n';
      case toml::node_type::boolean:
        return raw == "true" || raw == "false";
      default:
        return digit;
    }
  }

  // TOML 1.0 keeps an inline table on one line, without comments and without a comma before its "}";
  // the values inside it (arrays, multi-line strings) may still span lines. The reader has taken the
  // span as TOML 1.1, so brackets and strings in it are well formed.
  void check_one_line(ByteSpan span) {
    std::vector<char> open;  // '{' and '[' not yet closed
    bool after_comma = false;
    for (std::size_t i = span.start; i < span.end;) {
      char c = text[i];
      if (c == '"' || c == '\'') {
        i = skip_string(text, i);
        after_comma = false;
        continue;
      }
      const bool in_table = !open.empty() && open.back() == '{';
      if (in_table && (c == '\n' || c == '\r' || c == '#')) {
        return keep_earliest(refusal,
                             {i, "Error while parsing inline table: expected key or closing '}', saw '" +
                                     shown_char(c) + "'"});
      }
      if (c == '#') {
        while (i < span.end && text[i] != '\n') ++i;
        continue;
      }
      if (c == '}' && after_comma) {
        return keep_earliest(
            refusal,
            {i,
             "Error while parsing inline table: expected key-value pair, saw closing '}' (dangling comma)"});
      }
      if (c == '{' || c == '[') open.push_back(c);
      if ((c == '}' || c == ']') && !open.empty()) open.pop_back();
      if (!is_blank(c)) after_comma = in_table && c == ',';
      ++i;
    }
  }

  // TOML 1.0 writes a time with its seconds; `minutes_end` is where they begin with a colon.
  void check_seconds(std::size_t minutes_end) {
    if (version != TomlVersion::V1_0) return;
    if (minutes_end >= text.size()) {
      return keep_earliest(refusal, {text.size(), "Error while parsing time: encountered end-of-file"});
    }
    if (text[minutes_end] != ':') {
      keep_earliest(refusal, {minutes_end, "Error while parsing time: expected ':', saw '" +
                                               shown_char(text[minutes_end]) + "'"});
    }
  }

  // No edition of TOML has hexadecimal floats; the reader's 1.1 grammar reads them.
  void check_decimal_float(ByteSpan span) {
    std::string_view raw = text.substr(span.start, span.size());
    if (raw.starts_with('+') || raw.starts_with('-')) raw.remove_prefix(1);
    if (!raw.starts_with("0x") && !raw.starts_with("0X")) return;
    keep_earliest(refusal,
                  {span.start, version == TomlVersion::V1_0
                                   ? "Error while parsing hexadecimal floating-point: hexadecimal "
                                     "floating-point values are not supported in TOML 1.0.0 and earlier"
                                   : "Error while parsing hexadecimal floating-point: hexadecimal "
                                     "floating-point values are not supported in TOML 1.1.0 and earlier"});
  }

  // Where a node sits: the root table; a member of a table or an element of an inline array; or an
  // element of an array of tables, which its own [[...]] header names.
  enum class Place : std::uint8_t { Root, Nested, TableArrayElement };

  // Adds the node and its subtree; `depth` is the number of keys from the root to this table
  // (elements of an array share the array's depth), which tells a table named by its own header
  // from one created as a prefix of a longer header.
  std::optional<std::uint32_t> add(const toml::node& n, std::string_view key,
                                   std::optional<ByteSpan> key_span, std::size_t depth, Place place) {
    std::uint32_t id = new_node(key, key_span);
    bool added = false;
    if (const toml::table* table = n.as_table()) {
      added = add_table(id, *table, depth, place);
    } else if (const toml::array* array = n.as_array()) {
      added = add_array(id, *array, depth);
    } else {
      added = add_scalar(id, n);
    }
    if (!added) return std::nullopt;
    return id;
  }

  std::uint32_t new_node(std::string_view key, std::optional<ByteSpan> key_span) {
    std::uint32_t id = store.add();
    child_ids.emplace_back();
    if (key_span) {
      const char quote = text[key_span->start];
      TomlStore::set_key_span(store.node(id), *key_span, quote == '"' || quote == '\'');
      store.set_key(id, std::string(key));
    }
    return id;
  }

  bool add_table(std::uint32_t id, const toml::table& table, std::size_t depth, Place place) {
    TomlStore::set_shape(store.node(id), TomlKind::Table, TomlForm::Root);
    if (place != Place::Root && !locate_table(store.node(id), table, depth, place)) return false;
    const bool is_inline = store.node(id).form() == TomlForm::InlineTable;
    inline_depth += is_inline ? 1 : 0;
    for (auto&& [k, v] : table) {
      std::optional<ByteSpan> ks;
      if (!check_key(k, ks)) return false;
      auto child = add(v, k.str(), ks, depth + 1, Place::Nested);
      if (!child) return false;
      child_ids[id].push_back(*child);
    }
    inline_depth -= is_inline ? 1 : 0;
    // The reader iterates sorted by key; the document order is the order of the keys' positions.
    std::sort(child_ids[id].begin(), child_ids[id].end(), [&](std::uint32_t a, std::uint32_t b) {
      return TomlStore::key_start(store.node(a)) < TomlStore::key_start(store.node(b));
    });
    return true;
  }

  // The form a table below the root is written in, checked against the bytes it claims: braces, its
  // own header, a prefix of a longer header, or the first key of a dotted key.
  bool locate_table(TomlNode& node, const toml::table& table, std::size_t depth, Place place) {
    const toml::source_region& where = table.source();
    auto r = region(where);
    if (!r) return fail(where, "a table");
    if (table.is_inline()) {
      if (text[r->start] != '{' || text[r->end - 1] != '}') return fail(where, "an inline table");
      TomlStore::set_shape(node, TomlKind::Table, TomlForm::InlineTable);
      TomlStore::set_span(node, *r);
      // One scan of the outermost covers the inline tables inside it.
      if (version == TomlVersion::V1_0 && inline_depth == 0) check_one_line(*r);
      return true;
    }
    if (text[r->start] != '[') {
      if (!node.key_span() || node.key_span()->start != r->start) return fail(where, "a dotted key");
      TomlStore::set_shape(node, TomlKind::Table, TomlForm::DottedTable);
      return true;
    }
    auto header = read_header(text, r->start);
    if (!header || header->end != r->end) return fail(where, "a table header");
    // An element of an array of tables is named by its own [[...]] header; any other table is
    // either named by its own [...] header or is a prefix of a longer header of either kind.
    const bool element = place == Place::TableArrayElement;
    if (header->segments == depth && header->array == element) {
      TomlStore::set_shape(node, TomlKind::Table, TomlForm::HeaderTable);
      TomlStore::set_span(node, *r);
      return true;
    }
    if (header->segments > depth && !element) {
      TomlStore::set_shape(node, TomlKind::Table, TomlForm::ImplicitTable);
      return true;
    }
    return fail(where, "a table header");
  }

  bool add_array(std::uint32_t id, const toml::array& array, std::size_t depth) {
    const bool of_tables =
        array.is_array_of_tables() && !array.empty() && !array.front().as_table()->is_inline();
    if (of_tables) {
      TomlStore::set_shape(store.node(id), TomlKind::Array, TomlForm::ArrayOfTables);
    } else {
      auto r = region(array.source());
      if (!r || text[r->start] != '[' || text[r->end - 1] != ']') return fail(array.source(), "an array");
      TomlStore::set_shape(store.node(id), TomlKind::Array, TomlForm::InlineArray);
      TomlStore::set_span(store.node(id), *r);
    }
    const Place element_place = of_tables ? Place::TableArrayElement : Place::Nested;
    for (const toml::node& element : array) {
      auto child = add(element, {}, std::nullopt, depth, element_place);
      if (!child) return false;
      child_ids[id].push_back(*child);
    }
    return true;
  }

  bool add_scalar(std::uint32_t id, const toml::node& n) {
    const toml::source_region& where = n.source();
    auto r = region(where);
    if (!r) return fail(where, "a value");
    TomlNode& node = store.node(id);
    TomlStore::set_span(node, *r);
    bool ok = true;
    switch (n.type()) {
      case toml::node_type::string:
        TomlStore::set_shape(node, TomlKind::String, TomlForm::Scalar);
        ok = check_string(node, *r);
        if (ok) store.set_string(id, n.as_string()->get());
        break;
      case toml::node_type::integer:
        TomlStore::set_shape(node, TomlKind::Integer, TomlForm::Scalar);
        store.integers[id] = n.as_integer()->get();
        ok = check_scalar(n, *r);
        break;
      case toml::node_type::floating_point:
        TomlStore::set_shape(node, TomlKind::Float, TomlForm::Scalar);
        store.floats[id] = n.as_floating_point()->get();
        ok = check_scalar(n, *r);
        check_decimal_float(*r);
        break;
      case toml::node_type::boolean:
        TomlStore::set_shape(node, TomlKind::Boolean, TomlForm::Scalar);
        if (n.as_boolean()->get()) TomlStore::set_true(node);
        ok = check_scalar(n, *r);
        break;
      default:
        TomlStore::set_shape(node, TomlKind::DateTime, TomlForm::Scalar);
        ok = check_scalar(n, *r);
        // "07:32" and "1979-05-27T07:32": the minutes end five characters into the time.
        if (ok && n.type() == toml::node_type::time) check_seconds(r->start + 5);
        if (ok && n.type() == toml::node_type::date_time) check_seconds(r->start + 16);
        break;
    }
    if (!ok) return fail(where, "a value");
    return true;
  }
};

namespace {

// A reader for the plain TOML that large manifests are made of: headers, keys (bare and quoted
// without escapes, dotted), single-line strings without escapes, decimal integers, booleans, arrays
// and one-line inline tables. It builds the nodes directly, with no tree of the general reader in
// between. It reads only what it is sure of: at anything else (other values, escapes, control
// characters, a table defined in a way it does not follow, any error) it gives up and the general
// reader reads the whole document, so every result, and every error text, is the general reader's.
class PlainReader {
 public:
  explicit PlainReader(TomlStore& store) : store_(store), text_(store.text) {}

  bool read() {
    i_ = utf8_bom_length(text_);
    section_ = store_.add();  // the root
    while (true) {
      skip_blanks();
      if (i_ >= text_.size()) break;
      const char c = text_[i_];
      if (c == '\n' || c == '\r' || c == '#') {
        if (!line_end()) return false;
        continue;
      }
      if (!(c == '[' ? header() : key_value(section_, true, 0)) || !line_end()) return false;
    }
    indexes_.clear();
    if (!keys_are_distinct()) return false;
    store_.reverse_children();
    return true;
  }

 private:
  struct Segment {
    ByteSpan span;
    bool quoted = false;
  };

  static constexpr std::size_t kMaxInlineEntries = 64;
  static constexpr std::size_t kScanned = 16;
  static constexpr std::size_t kMaxDepth = 64;

  static bool ends_value(char c) {
    return is_blank(c) || c == '\r' || c == '\n' || c == ',' || c == ']' || c == '}' || c == '#';
  }

  std::string_view decoded(const Segment& s) const {
    std::string_view raw = text_.substr(s.span.start, s.span.size());
    return s.quoted ? raw.substr(1, raw.size() - 2) : raw;
  }

  // The entry of `parent` with this key, or 0. A key is looked up only where the reader must follow
  // it (the tables of a dotted key or a header, an array of tables); repeated keys of standard tables
  // are found once, at the end. A standard table that is looked up when it holds more entries than
  // a few gets an index of its keys, kept up to date from then on; entries of inline tables (at most
  // kMaxInlineEntries) are looked up along their list.
  std::uint32_t find(std::uint32_t parent, std::string_view key, bool standard) {
    if (standard) {
      if (auto index = indexes_.find(parent); index != indexes_.end()) {
        auto found = index->second.find(key);
        return found == index->second.end() ? 0 : found->second;
      }
    }
    std::size_t seen = 0;
    for (std::uint32_t at = TomlStore::first_child(store_.node(parent)); at != 0; at = next_sibling(at)) {
      if (standard && ++seen > kScanned) {
        auto& index = indexes_[parent];
        for (std::uint32_t entry = TomlStore::first_child(store_.node(parent)); entry != 0;
             entry = next_sibling(entry))
          index.try_emplace(store_.node(entry).key(), entry);
        auto found = index.find(key);
        return found == index.end() ? 0 : found->second;
      }
      if (store_.node(at).key() == key) return at;
    }
    return 0;
  }

  std::uint32_t next_sibling(std::uint32_t id) const { return TomlStore::next_sibling(store_.node(id)); }

  // A new entry of `parent` with the key `segment`.
  std::uint32_t add_entry(std::uint32_t parent, const Segment& segment, bool standard) {
    std::uint32_t id = store_.add();
    TomlStore::set_key_span(store_.node(id), segment.span, segment.quoted);
    store_.prepend(parent, id);
    if (standard) {
      if (auto index = indexes_.find(parent); index != indexes_.end())
        index->second.try_emplace(decoded(segment), id);
    }
    return id;
  }

  // No table holds a key twice. The keys of a large table are sorted for it, and the order is kept
  // for the look-ups of TomlNode::get.
  bool keys_are_distinct() {
    std::vector<std::uint32_t> entries;
    for (std::uint32_t id = 0; id < store_.count; ++id) {
      const TomlNode& table = store_.node(id);
      if (!table.is_table()) continue;
      entries.clear();
      for (std::uint32_t at = TomlStore::first_child(table); at != 0; at = next_sibling(at))
        entries.push_back(at);
      if (entries.size() < 2) continue;
      auto key = [&](std::uint32_t entry) { return store_.node(entry).key(); };
      if (entries.size() <= kScanned) {
        for (std::size_t x = 0; x < entries.size(); ++x) {
          for (std::size_t y = x + 1; y < entries.size(); ++y) {
            if (key(entries[x]) == key(entries[y])) return false;
          }
        }
        continue;
      }
      std::sort(entries.begin(), entries.end(),
                [&](std::uint32_t x, std::uint32_t y) { return key(x) < key(y); });
      for (std::size_t x = 1; x < entries.size(); ++x) {
        if (key(entries[x - 1]) == key(entries[x])) return false;
      }
      store_.by_key[id] = std::exchange(entries, {});
    }
    return true;
  }

  void skip_blanks() {
    while (i_ < text_.size() && is_blank(text_[i_])) ++i_;
  }

  // A comment from its "#" to the end of its line (not included).
  bool comment() {
    const std::size_t start = i_;
    bool ascii = true;
    for (; i_ < text_.size() && text_[i_] != '\n'; ++i_) {
      auto c = static_cast<unsigned char>(text_[i_]);
      if (c == '\r' && i_ + 1 < text_.size() && text_[i_ + 1] == '\n') break;
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      if (c >= 0x80) ascii = false;
    }
    return ascii || is_valid_utf8(text_.substr(start, i_ - start));
  }

  // Blanks, a comment, and the end of the line or of the text.
  bool line_end() {
    skip_blanks();
    if (i_ < text_.size() && text_[i_] == '#' && !comment()) return false;
    if (i_ >= text_.size()) return true;
    if (text_[i_] == '\n') {
      ++i_;
      return true;
    }
    if (text_.substr(i_, 2) == "\r\n") {
      i_ += 2;
      return true;
    }
    return false;
  }

  // Blanks, line ends and comments between the values of an array.
  bool array_space(bool one_line) {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (is_blank(c)) {
        ++i_;
      } else if (one_line) {
        return true;
      } else if (c == '\n') {
        ++i_;
      } else if (c == '\r' && text_.substr(i_, 2) == "\r\n") {
        i_ += 2;
      } else if (c == '#') {
        if (!comment()) return false;
      } else {
        return true;
      }
    }
    return true;
  }

  // A single-line string without escapes; `i_` is at its opening quotation mark.
  bool quoted_text(ByteSpan& span) {
    const char quote = text_[i_];
    const std::size_t start = i_++;
    bool ascii = true;
    for (;; ++i_) {
      if (i_ >= text_.size()) return false;
      auto c = static_cast<unsigned char>(text_[i_]);
      if (c == static_cast<unsigned char>(quote)) break;
      if (c == '\\' && quote == '"') return false;
      if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
      if (c >= 0x80) ascii = false;
    }
    ++i_;
    span = {start, i_};
    return ascii || is_valid_utf8(text_.substr(start + 1, i_ - start - 2));
  }

  bool segment(Segment& out) {
    if (i_ >= text_.size()) return false;
    const char c = text_[i_];
    if (c == '"' || c == '\'') {
      out.quoted = true;
      return quoted_text(out.span);
    }
    const std::size_t start = i_;
    while (i_ < text_.size() && is_bare_key_char(text_[i_])) ++i_;
    out = {{start, i_}, false};
    return i_ > start;
  }

  // A key of one or more segments; `segments_` holds them.
  bool key() {
    segments_.clear();
    while (true) {
      Segment s;
      if (!segment(s)) return false;
      segments_.push_back(s);
      skip_blanks();
      if (i_ >= text_.size() || text_[i_] != '.') return true;
      ++i_;
      skip_blanks();
    }
  }

  // "[a.b]" or "[[a.b]]" and the table it opens.
  bool header() {
    const std::size_t start = i_++;
    const bool array = i_ < text_.size() && text_[i_] == '[';
    if (array) ++i_;
    skip_blanks();
    if (!key()) return false;
    if (i_ >= text_.size() || text_[i_] != ']') return false;
    ++i_;
    if (array) {
      if (i_ >= text_.size() || text_[i_] != ']') return false;
      ++i_;
    }
    const ByteSpan span{start, i_};
    std::uint32_t table = 0;
    for (std::size_t k = 0; k + 1 < segments_.size(); ++k) {
      std::uint32_t next = find(table, decoded(segments_[k]), true);
      if (next == 0) {
        next = add_entry(table, segments_[k], true);
        TomlStore::set_shape(store_.node(next), TomlKind::Table, TomlForm::ImplicitTable);
      } else {
        const TomlForm form = TomlStore::form(store_.node(next));
        if (form == TomlForm::ArrayOfTables) {
          next = TomlStore::first_child(store_.node(next));  // the latest element, while reading
        } else if (form != TomlForm::HeaderTable && form != TomlForm::ImplicitTable) {
          return false;
        }
      }
      table = next;
    }
    const Segment& last = segments_.back();
    if (!array) {
      section_ = add_entry(table, last, true);
      TomlStore::set_shape(store_.node(section_), TomlKind::Table, TomlForm::HeaderTable);
      TomlStore::set_span(store_.node(section_), span);
      return true;
    }
    std::uint32_t found = find(table, decoded(last), true);
    if (found == 0) {
      found = add_entry(table, last, true);
      TomlStore::set_shape(store_.node(found), TomlKind::Array, TomlForm::ArrayOfTables);
    } else if (TomlStore::form(store_.node(found)) != TomlForm::ArrayOfTables) {
      return false;
    }
    section_ = store_.add();
    TomlStore::set_shape(store_.node(section_), TomlKind::Table, TomlForm::HeaderTable);
    TomlStore::set_span(store_.node(section_), span);
    store_.prepend(found, section_);
    return true;
  }

  // "a.b = value" in `table`; `indexed` when the table is a standard one.
  bool key_value(std::uint32_t table, bool indexed, std::size_t depth) {
    if (!key()) return false;
    if (i_ >= text_.size() || text_[i_] != '=') return false;
    ++i_;
    skip_blanks();
    for (std::size_t k = 0; k + 1 < segments_.size(); ++k) {
      std::uint32_t next = find(table, decoded(segments_[k]), indexed);
      if (next == 0) {
        next = add_entry(table, segments_[k], indexed);
        TomlStore::set_shape(store_.node(next), TomlKind::Table, TomlForm::DottedTable);
      } else if (TomlStore::form(store_.node(next)) != TomlForm::DottedTable) {
        return false;
      }
      table = next;
    }
    if (!indexed && find(table, decoded(segments_.back()), false) != 0) return false;
    return value(add_entry(table, segments_.back(), indexed), depth);
  }

  bool value(std::uint32_t id, std::size_t depth) {
    if (i_ >= text_.size() || depth > kMaxDepth) return false;
    TomlNode& node = store_.node(id);
    const std::size_t start = i_;
    const char c = text_[i_];
    if (c == '"' || c == '\'') {
      if (text_.substr(i_, 3) == std::string_view(c == '"' ? "\"\"\"" : "'''")) return false;
      ByteSpan span;
      if (!quoted_text(span)) return false;
      TomlStore::set_shape(node, TomlKind::String, TomlForm::Scalar);
      TomlStore::set_style(node, c == '"' ? TomlStringStyle::Basic : TomlStringStyle::Literal);
      TomlStore::set_span(node, span);
      return true;
    }
    if (c == 't' || c == 'f') {
      const std::string_view word = c == 't' ? "true" : "false";
      if (text_.substr(i_, word.size()) != word) return false;
      i_ += word.size();
      if (i_ < text_.size() && !ends_value(text_[i_])) return false;
      TomlStore::set_shape(node, TomlKind::Boolean, TomlForm::Scalar);
      if (c == 't') TomlStore::set_true(node);
      TomlStore::set_span(node, {start, i_});
      return true;
    }
    if (is_digit(c)) {
      // Decimal integers without sign or separators, short of the 64-bit limit.
      std::int64_t number = 0;
      if (c == '0') {
        ++i_;
      } else {
        while (i_ < text_.size() && is_digit(text_[i_]) && i_ - start < 18)
          number = number * 10 + (text_[i_++] - '0');
      }
      if (i_ < text_.size() && !ends_value(text_[i_])) return false;
      TomlStore::set_shape(node, TomlKind::Integer, TomlForm::Scalar);
      TomlStore::set_span(node, {start, i_});
      store_.integers[id] = number;
      return true;
    }
    if (c == '[') return array(id, depth);
    if (c == '{') return inline_table(id, depth);
    return false;
  }

  bool array(std::uint32_t id, std::size_t depth) {
    const std::size_t start = i_++;
    TomlStore::set_shape(store_.node(id), TomlKind::Array, TomlForm::InlineArray);
    const bool one_line = inline_tables_ > 0;
    while (true) {
      if (!array_space(one_line)) return false;
      if (i_ < text_.size() && text_[i_] == ']') break;
      std::uint32_t element = store_.add();
      store_.prepend(id, element);
      if (!value(element, depth + 1) || !array_space(one_line) || i_ >= text_.size()) return false;
      if (text_[i_] == ']') break;
      if (text_[i_] != ',') return false;
      ++i_;
    }
    ++i_;
    TomlStore::set_span(store_.node(id), {start, i_});
    return true;
  }

  // One line, no comment, no comma before the "}": what every edition of TOML reads alike.
  bool inline_table(std::uint32_t id, std::size_t depth) {
    const std::size_t start = i_++;
    TomlStore::set_shape(store_.node(id), TomlKind::Table, TomlForm::InlineTable);
    ++inline_tables_;
    skip_blanks();
    std::size_t entries = 0;
    if (i_ < text_.size() && text_[i_] != '}') {
      while (true) {
        if (++entries > kMaxInlineEntries || !key_value(id, false, depth + 1)) return false;
        skip_blanks();
        if (i_ >= text_.size()) return false;
        if (text_[i_] == '}') break;
        if (text_[i_] != ',') return false;
        ++i_;
        skip_blanks();
      }
    }
    if (i_ >= text_.size() || text_[i_] != '}') return false;
    ++i_;
    --inline_tables_;
    TomlStore::set_span(store_.node(id), {start, i_});
    return true;
  }

  TomlStore& store_;
  std::string_view text_;
  std::size_t i_ = 0;
  std::uint32_t section_ = 0;  // the table that key/value lines go to
  std::size_t inline_tables_ = 0;
  std::vector<Segment> segments_;
  std::unordered_map<std::uint32_t, std::unordered_map<std::string_view, std::uint32_t>> indexes_;
};

}  // namespace

const TomlStore& TomlNode::store() const {
  auto base = reinterpret_cast<std::uintptr_t>(this) & ~(std::uintptr_t{kChunkBytes} - 1);
  return *reinterpret_cast<const ChunkHeader*>(base)->store;
}

std::uint32_t TomlNode::id() const {
  auto base = reinterpret_cast<std::uintptr_t>(this) & ~(std::uintptr_t{kChunkBytes} - 1);
  const auto* header = reinterpret_cast<const ChunkHeader*>(base);
  return header->first_id + static_cast<std::uint32_t>(this - chunk_nodes(reinterpret_cast<void*>(base)));
}

std::string_view TomlNode::key() const {
  if ((flags_ & kHasKeySpan) == 0) return {};
  const TomlStore& s = store();
  if ((flags_ & kStoredKey) != 0) return s.keys.at(id());
  std::string_view raw = s.text.substr(key_start_, key_size_);
  return (flags_ & kQuotedKey) != 0 ? raw.substr(1, raw.size() - 2) : raw;
}

std::optional<ByteSpan> TomlNode::key_span() const {
  if ((flags_ & kHasKeySpan) == 0) return std::nullopt;
  return ByteSpan{key_start_, std::size_t{key_start_} + key_size_};
}

std::optional<ByteSpan> TomlNode::span() const {
  if ((flags_ & kHasSpan) == 0) return std::nullopt;
  return ByteSpan{span_start_, std::size_t{span_start_} + span_size_};
}

std::optional<std::string_view> TomlNode::string() const {
  if (kind_ != TomlKind::String) return std::nullopt;
  const TomlStore& s = store();
  if ((flags_ & kStoredText) != 0) return std::string_view(s.strings.at(id()));
  const std::size_t quote =
      style_ == TomlStringStyle::MultiLineBasic || style_ == TomlStringStyle::MultiLineLiteral ? 3 : 1;
  return s.text.substr(span_start_ + quote, span_size_ - 2 * quote);
}
std::optional<TomlStringStyle> TomlNode::string_style() const {
  if (kind_ != TomlKind::String) return std::nullopt;
  return style_;
}
std::optional<std::int64_t> TomlNode::integer() const {
  if (kind_ != TomlKind::Integer) return std::nullopt;
  return store().integers.at(id());
}
std::optional<double> TomlNode::floating() const {
  if (kind_ != TomlKind::Float) return std::nullopt;
  return store().floats.at(id());
}
std::optional<bool> TomlNode::boolean() const {
  if (kind_ != TomlKind::Boolean) return std::nullopt;
  return (flags_ & kTrue) != 0;
}

TomlChildren TomlNode::children() const {
  return TomlChildren(first_child_ == 0 ? nullptr : &store().node(first_child_));
}

TomlChildren::iterator& TomlChildren::iterator::operator++() {
  node_ = node_->next_sibling_ == 0 ? nullptr : &node_->store().node(node_->next_sibling_);
  return *this;
}

std::size_t TomlChildren::size() const {
  return static_cast<std::size_t>(std::distance(begin(), end()));
}

const TomlNode* TomlChildren::operator[](std::size_t index) const {
  auto it = begin();
  std::advance(it, index);
  return *it;
}

const TomlNode* TomlNode::get(std::string_view key) const {
  if (kind_ != TomlKind::Table) return nullptr;
  // A few entries are looked through; a large table is sorted by key once, on its first look-up.
  constexpr std::size_t kScanned = 16;
  std::size_t seen = 0;
  for (const TomlNode* child : children()) {
    if (++seen > kScanned) break;
    if (child->key() == key) return child;
  }
  if (seen <= kScanned) return nullptr;
  const TomlStore& s = store();
  auto [it, made] = s.by_key.try_emplace(id());
  std::vector<std::uint32_t>& sorted = it->second;
  if (made) {
    for (const TomlNode* child : children()) sorted.push_back(child->id());
    std::sort(sorted.begin(), sorted.end(),
              [&](std::uint32_t a, std::uint32_t b) { return s.node(a).key() < s.node(b).key(); });
  }
  auto found = std::lower_bound(sorted.begin(), sorted.end(), key,
                                [&](std::uint32_t a, std::string_view k) { return s.node(a).key() < k; });
  if (found == sorted.end() || s.node(*found).key() != key) return nullptr;
  return &s.node(*found);
}

std::string TomlParseError::message() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::expected<TomlDocument, TomlParseError> TomlDocument::parse(std::string source, TomlVersion version) {
  auto store = std::make_unique<TomlStore>();
  store->owned = std::move(source);
  store->text = store->owned;
  return parse_store(std::move(store), version, true);
}

std::expected<TomlDocument, TomlParseError> TomlDocument::parse_view(std::string_view source,
                                                                     TomlVersion version) {
  auto store = std::make_unique<TomlStore>();
  store->text = source;
  return parse_store(std::move(store), version, true);
}

std::expected<TomlDocument, TomlParseError> parse_toml_generally(std::string source, TomlVersion version) {
  auto store = std::make_unique<TomlStore>();
  store->owned = std::move(source);
  store->text = store->owned;
  return TomlDocument::parse_store(std::move(store), version, false);
}

bool reads_plainly(std::string_view source) {
  TomlStore store;
  store.text = source;
  return PlainReader(store).read();
}

std::expected<TomlDocument, TomlParseError> TomlDocument::parse_store(std::unique_ptr<TomlStore> store,
                                                                      TomlVersion version, bool plainly) {
  TomlDocument doc;
  doc.store_ = std::move(store);
  TomlStore& nodes = *doc.store_;
  std::string_view text = nodes.text;
  if (text.size() >= std::numeric_limits<std::uint32_t>::max())
    return std::unexpected(TomlParseError{"document of 4 GiB or more"});
  if (auto deep = check_nesting(text)) return std::unexpected(std::move(*deep));
  std::optional<Refusal> refusal;
  if (auto hazard = check_reader_hazards(text, version, refusal)) return std::unexpected(std::move(*hazard));
  // The plain reader never reads an escape, so a refusal found on the way leaves it to the general one.
  if (plainly && !refusal && PlainReader(nodes).read()) return doc;
  nodes.clear();
  std::size_t bom = utf8_bom_length(text);
  try {
    toml::table table;
    try {
      table = toml::parse(text);
    } catch (const toml::parse_error& e) {
      // A reader of the older edition stops at an escape it lacks when that comes first.
      auto at = PositionMap(text, bom).offset(e.source().begin);
      if (refusal && at && refusal->offset < *at) return std::unexpected(error_at(text, *refusal));
      return std::unexpected(
          TomlParseError{std::string(e.description()), e.source().begin.line, e.source().begin.column});
    }
    TomlBuilder builder{.text = text,
                        .positions = PositionMap(text, bom),
                        .store = nodes,
                        .child_ids = {},
                        .failure = std::nullopt,
                        .version = version,
                        .refusal = std::move(refusal)};
    const bool added = builder.add(table, {}, std::nullopt, 0, TomlBuilder::Place::Root).has_value();
    if (builder.refusal) return std::unexpected(error_at(text, *builder.refusal));
    if (!added) {
      return std::unexpected(builder.failure.value_or(TomlParseError{"cannot locate a value in the source"}));
    }
    // Each list was made in document order: prepending them backwards leaves them in it.
    for (std::uint32_t id = 0; id < nodes.count; ++id) {
      const auto& ids = builder.child_ids[id];
      for (auto child = ids.rbegin(); child != ids.rend(); ++child) nodes.prepend(id, *child);
    }
  } catch (const std::exception& e) {
    return std::unexpected(TomlParseError{e.what()});
  }
  return doc;
}

const TomlNode& TomlDocument::root() const {
  return store_->node(0);
}

std::string_view TomlDocument::source() const {
  return store_->text;
}

void TomlDocument::detach_descendants(TomlNode& node) {
  for (const TomlNode* child : node.children()) {
    TomlNode& c = store_->node(child->id());
    c.flags_ |= TomlNode::kDetached;
    edits_.erase(c.id());
    detach_descendants(c);
  }
  node.first_child_ = 0;
  store_->by_key.erase(node.id());
}

std::expected<void, std::string> TomlDocument::replace_with_string(const TomlNode& node,
                                                                   std::string_view text) {
  if (!store_ || &node.store() != store_.get()) return std::unexpected("value is not part of this document");
  if (!node.attached()) return std::unexpected("value was removed by an earlier replacement");
  bool in_place = node.form_ == TomlForm::Scalar || node.form_ == TomlForm::InlineArray ||
                  node.form_ == TomlForm::InlineTable;
  if (!in_place || !node.span()) return std::unexpected("value is not written in one place");
  if (!is_valid_utf8(text)) return std::unexpected("replacement text is not valid UTF-8");

  const std::uint32_t id = node.id();
  TomlNode& n = store_->node(id);
  detach_descendants(n);
  std::string written = write_toml_string(text);
  n.kind_ = TomlKind::String;
  n.form_ = TomlForm::Scalar;
  n.style_ = written.front() == '\'' ? TomlStringStyle::Literal : TomlStringStyle::Basic;
  n.flags_ |= TomlNode::kStoredText;
  store_->strings[id] = std::string(text);
  edits_[id] = Patch{std::move(written), n.span()->start, n.span()->end};
  return {};
}

namespace {

// What writing a text as a TOML string asks for: escapes in a basic string, and whether a literal
// string could hold it instead.
struct StringNeeds {
  bool escape = false;
  bool literal_ok = true;
};

StringNeeds string_needs(std::string_view text) {
  StringNeeds needs;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool control = c < 0x20 || c == 0x7F;
    if (ch == '"' || ch == '\\' || control) needs.escape = true;
    if (ch == '\'' || (control && ch != '\t')) needs.literal_ok = false;
  }
  return needs;
}

}  // namespace

std::expected<void, std::string> TomlDocument::replace_string_part(const TomlNode& node, std::size_t at,
                                                                   std::size_t size, std::string_view with) {
  std::optional<std::string_view> old_text = node.string();
  if (!old_text) return std::unexpected("value is not a string");
  if (at > old_text->size() || size > old_text->size() - at)
    return std::unexpected("replaced range is not within the string");
  std::string text;
  text.reserve(old_text->size() - size + with.size());
  text.append(old_text->substr(0, at)).append(with).append(old_text->substr(at + size));
  // The bytes between the quotes are the old text when it is neither stored aside nor multi-line.
  const bool plain = (node.flags_ & TomlNode::kStoredText) == 0 && node.form_ == TomlForm::Scalar &&
                     (node.style_ == TomlStringStyle::Basic || node.style_ == TomlStringStyle::Literal);
  if (!plain || !store_ || &node.store() != store_.get() || !node.attached() || !node.span() ||
      !is_valid_utf8(text))
    return replace_with_string(node, text);
  // write_toml_string would write the new text in the quotation marks the old one has, as it is.
  const StringNeeds needs = string_needs(text);
  const bool same = node.style_ == TomlStringStyle::Basic ? !needs.escape : needs.escape && needs.literal_ok;
  if (!same) return replace_with_string(node, text);

  const std::uint32_t id = node.id();
  TomlNode& n = store_->node(id);
  const std::size_t start = n.span()->start + 1 + at;
  n.flags_ |= TomlNode::kStoredText;
  store_->strings[id] = std::move(text);
  edits_[id] = Patch{std::string(with), start, start + size};
  return {};
}

std::string TomlDocument::render() && {
  store_->clear();
  return std::as_const(*this).render();
}

std::string TomlDocument::render() const& {
  std::vector<Patch> patches;
  patches.reserve(edits_.size());
  for (const auto& [id, patch] : edits_) patches.push_back(patch);
  auto out = apply_text_patches(source(), patches);
  // Edits replace disjoint values: an enclosing replacement drops the edits inside it.
  if (!out) broken_invariant("TOML edits do not apply: " + out.error().debug());
  return std::move(*out);
}

std::string write_toml_string(std::string_view text) {
  const auto [needs_escape, literal_ok] = string_needs(text);
  if (needs_escape && literal_ok) return "'" + std::string(text) + "'";

  std::string out = "\"";
  out.reserve(text.size() + 2);
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (auto escape = short_escape(c, QuoteStyle::Toml)) {
      out += *escape;
    } else if (c < 0x20 || c == 0x7F) {
      static constexpr char hex[] = "0123456789ABCDEF";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 0xF];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

std::expected<void, std::string> replace_toml_string_value(TomlDocument& document, const TomlNode& value,
                                                           std::string_view new_text) {
  if (!value.is_string()) return std::unexpected("value is not a string");
  return document.replace_with_string(value, new_text);
}

}  // namespace quillrake::core
