// The only translation unit that includes the TOML reader (it costs seconds of compile time).
#include "core/toml_spans.hpp"

#include <algorithm>
#include <exception>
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

// Turns the reader's tree into our nodes, checking every position it reports against the bytes found
// there: a position that does not land on what it claims to be is an error, never a wrong edit.
struct TomlBuilder {
  std::string_view text;
  PositionMap positions;
  std::vector<TomlNode>& nodes;
  std::vector<std::vector<std::size_t>> child_ids;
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
    std::string_view raw = text.substr(span.start, span.size());
    auto delimited = [&](std::string_view quote) {
      return raw.size() >= 2 * quote.size() && raw.starts_with(quote) && raw.ends_with(quote);
    };
    if (delimited("\"\"\"")) {
      node.style_ = TomlStringStyle::MultiLineBasic;
    } else if (delimited("'''")) {
      node.style_ = TomlStringStyle::MultiLineLiteral;
    } else if (delimited("\"")) {
      node.style_ = TomlStringStyle::Basic;
    } else if (delimited("'")) {
      node.style_ = TomlStringStyle::Literal;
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
  std::optional<std::size_t> add(const toml::node& n, std::string key, std::optional<ByteSpan> key_span,
                                 std::size_t depth, Place place) {
    std::size_t id = new_node(std::move(key), key_span);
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

  std::size_t new_node(std::string key, std::optional<ByteSpan> key_span) {
    std::size_t id = nodes.size();
    TomlNode& node = nodes.emplace_back();
    child_ids.emplace_back();
    node.id_ = id;
    node.key_ = std::move(key);
    node.key_span_ = key_span;
    return id;
  }

  bool add_table(std::size_t id, const toml::table& table, std::size_t depth, Place place) {
    nodes[id].kind_ = TomlKind::Table;
    if (place == Place::Root) {
      nodes[id].form_ = TomlForm::Root;
    } else if (!locate_table(nodes[id], table, depth, place)) {
      return false;
    }
    const bool is_inline = nodes[id].form_ == TomlForm::InlineTable;
    inline_depth += is_inline ? 1 : 0;
    for (auto&& [k, v] : table) {
      std::optional<ByteSpan> ks;
      if (!check_key(k, ks)) return false;
      auto child = add(v, std::string(k.str()), ks, depth + 1, Place::Nested);
      if (!child) return false;
      child_ids[id].push_back(*child);
    }
    inline_depth -= is_inline ? 1 : 0;
    // The reader iterates sorted by key; the document order is the order of the keys' positions.
    std::sort(child_ids[id].begin(), child_ids[id].end(), [&](std::size_t a, std::size_t b) {
      return nodes[a].key_span_->start < nodes[b].key_span_->start;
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
      node.form_ = TomlForm::InlineTable;
      node.span_ = r;
      // One scan of the outermost covers the inline tables inside it.
      if (version == TomlVersion::V1_0 && inline_depth == 0) check_one_line(*r);
      return true;
    }
    if (text[r->start] != '[') {
      if (!node.key_span_ || node.key_span_->start != r->start) return fail(where, "a dotted key");
      node.form_ = TomlForm::DottedTable;
      return true;
    }
    auto header = read_header(text, r->start);
    if (!header || header->end != r->end) return fail(where, "a table header");
    // An element of an array of tables is named by its own [[...]] header; any other table is
    // either named by its own [...] header or is a prefix of a longer header of either kind.
    const bool element = place == Place::TableArrayElement;
    if (header->segments == depth && header->array == element) {
      node.form_ = TomlForm::HeaderTable;
      node.span_ = r;
      return true;
    }
    if (header->segments > depth && !element) {
      node.form_ = TomlForm::ImplicitTable;
      return true;
    }
    return fail(where, "a table header");
  }

  bool add_array(std::size_t id, const toml::array& array, std::size_t depth) {
    nodes[id].kind_ = TomlKind::Array;
    const bool of_tables =
        array.is_array_of_tables() && !array.empty() && !array.front().as_table()->is_inline();
    if (of_tables) {
      nodes[id].form_ = TomlForm::ArrayOfTables;
    } else {
      auto r = region(array.source());
      if (!r || text[r->start] != '[' || text[r->end - 1] != ']') return fail(array.source(), "an array");
      nodes[id].form_ = TomlForm::InlineArray;
      nodes[id].span_ = r;
    }
    const Place element_place = of_tables ? Place::TableArrayElement : Place::Nested;
    for (const toml::node& element : array) {
      auto child = add(element, std::string(), std::nullopt, depth, element_place);
      if (!child) return false;
      child_ids[id].push_back(*child);
    }
    return true;
  }

  bool add_scalar(std::size_t id, const toml::node& n) {
    const toml::source_region& where = n.source();
    auto r = region(where);
    if (!r) return fail(where, "a value");
    TomlNode& node = nodes[id];
    node.form_ = TomlForm::Scalar;
    node.span_ = r;
    bool ok = true;
    switch (n.type()) {
      case toml::node_type::string:
        node.kind_ = TomlKind::String;
        node.string_ = n.as_string()->get();
        ok = check_string(node, *r);
        break;
      case toml::node_type::integer:
        node.kind_ = TomlKind::Integer;
        node.integer_ = n.as_integer()->get();
        ok = check_scalar(n, *r);
        break;
      case toml::node_type::floating_point:
        node.kind_ = TomlKind::Float;
        node.floating_ = n.as_floating_point()->get();
        ok = check_scalar(n, *r);
        check_decimal_float(*r);
        break;
      case toml::node_type::boolean:
        node.kind_ = TomlKind::Boolean;
        node.boolean_ = n.as_boolean()->get();
        ok = check_scalar(n, *r);
        break;
      default:
        node.kind_ = TomlKind::DateTime;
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

std::optional<std::string_view> TomlNode::string() const {
  if (kind_ != TomlKind::String) return std::nullopt;
  return std::string_view(string_);
}
std::optional<TomlStringStyle> TomlNode::string_style() const {
  if (kind_ != TomlKind::String) return std::nullopt;
  return style_;
}
std::optional<std::int64_t> TomlNode::integer() const {
  if (kind_ != TomlKind::Integer) return std::nullopt;
  return integer_;
}
std::optional<double> TomlNode::floating() const {
  if (kind_ != TomlKind::Float) return std::nullopt;
  return floating_;
}
std::optional<bool> TomlNode::boolean() const {
  if (kind_ != TomlKind::Boolean) return std::nullopt;
  return boolean_;
}

const TomlNode* TomlNode::get(std::string_view key) const {
  auto it = std::lower_bound(by_key_.begin(), by_key_.end(), key,
                             [](const TomlNode* n, std::string_view k) { return n->key_ < k; });
  if (it == by_key_.end() || (*it)->key_ != key) return nullptr;
  return *it;
}

std::string TomlParseError::message() const {
  if (line == 0) return description;
  return description + " at line " + std::to_string(line) + ", column " + std::to_string(column);
}

TomlDocument::TomlDocument(TomlDocument&&) noexcept = default;
TomlDocument& TomlDocument::operator=(TomlDocument&&) noexcept = default;
TomlDocument::~TomlDocument() = default;

std::expected<TomlDocument, TomlParseError> TomlDocument::parse(std::string source, TomlVersion version) {
  TomlDocument doc;
  doc.source_ = std::move(source);
  doc.nodes_ = std::make_unique<std::vector<TomlNode>>();
  std::string_view text = doc.source_;
  if (auto deep = check_nesting(text)) return std::unexpected(std::move(*deep));
  std::optional<Refusal> refusal;
  if (auto hazard = check_reader_hazards(text, version, refusal)) return std::unexpected(std::move(*hazard));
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
                        .nodes = *doc.nodes_,
                        .child_ids = {},
                        .failure = std::nullopt,
                        .version = version,
                        .refusal = std::move(refusal)};
    const bool added =
        builder.add(table, std::string(), std::nullopt, 0, TomlBuilder::Place::Root).has_value();
    if (builder.refusal) return std::unexpected(error_at(text, *builder.refusal));
    if (!added) {
      return std::unexpected(builder.failure.value_or(TomlParseError{"cannot locate a value in the source"}));
    }
    std::vector<TomlNode>& nodes = *doc.nodes_;
    for (std::size_t id = 0; id < nodes.size(); ++id) {
      for (std::size_t child : builder.child_ids[id]) nodes[id].children_.push_back(&nodes[child]);
      if (nodes[id].kind_ == TomlKind::Table) {
        nodes[id].by_key_ = nodes[id].children_;
        std::sort(nodes[id].by_key_.begin(), nodes[id].by_key_.end(),
                  [](const TomlNode* a, const TomlNode* b) { return a->key_ < b->key_; });
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(TomlParseError{e.what()});
  }
  return doc;
}

const TomlNode& TomlDocument::root() const {
  return nodes_->front();
}

TomlNode& TomlDocument::mutable_node(const TomlNode& node) {
  return (*nodes_)[node.id_];
}

void TomlDocument::detach_descendants(TomlNode& node) {
  for (const TomlNode* child : node.children_) {
    TomlNode& c = mutable_node(*child);
    c.attached_ = false;
    edits_.erase(c.id_);
    detach_descendants(c);
  }
  node.children_.clear();
  node.by_key_.clear();
}

std::expected<void, std::string> TomlDocument::replace_with_string(const TomlNode& node,
                                                                   std::string_view text) {
  if (!nodes_ || node.id_ >= nodes_->size() || &(*nodes_)[node.id_] != &node) {
    return std::unexpected("value is not part of this document");
  }
  if (!node.attached_) return std::unexpected("value was removed by an earlier replacement");
  bool in_place = node.form_ == TomlForm::Scalar || node.form_ == TomlForm::InlineArray ||
                  node.form_ == TomlForm::InlineTable;
  if (!in_place || !node.span_) return std::unexpected("value is not written in one place");
  if (!is_valid_utf8(text)) return std::unexpected("replacement text is not valid UTF-8");

  TomlNode& n = mutable_node(node);
  detach_descendants(n);
  std::string written = write_toml_string(text);
  n.kind_ = TomlKind::String;
  n.form_ = TomlForm::Scalar;
  n.style_ = written.front() == '\'' ? TomlStringStyle::Literal : TomlStringStyle::Basic;
  n.string_ = std::string(text);
  edits_[n.id_] = Patch{std::move(written), n.span_->start, n.span_->end};
  return {};
}

std::string TomlDocument::render() const {
  std::vector<Patch> patches;
  patches.reserve(edits_.size());
  for (const auto& [id, patch] : edits_) patches.push_back(patch);
  auto out = apply_text_patches(source_, patches);
  // Edits replace disjoint values: an enclosing replacement drops the edits inside it.
  if (!out) broken_invariant("TOML edits do not apply: " + out.error().debug());
  return std::move(*out);
}

std::string write_toml_string(std::string_view text) {
  bool needs_escape = false;
  bool literal_ok = true;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    bool control = c < 0x20 || c == 0x7F;
    if (ch == '"' || ch == '\\' || control) needs_escape = true;
    if (ch == '\'' || (control && ch != '\t')) literal_ok = false;
  }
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
