// Byte-range text patches: every manifest writer changes a file by replacing a few byte ranges and
// leaving every other byte exactly as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace quillrake::core {

// A half-open byte range [start, end) into some text.
struct ByteSpan {
  std::size_t start = 0;
  std::size_t end = 0;

  std::size_t size() const { return end - start; }
  bool empty() const { return start == end; }
  friend bool operator==(const ByteSpan&, const ByteSpan&) = default;
};

// Replaces the bytes [start, end) of the source with `replacement`; start == end inserts.
struct Patch {
  std::string replacement;
  std::size_t start = 0;
  std::size_t end = 0;

  friend bool operator==(const Patch&, const Patch&) = default;
};

class PatchError {
 public:
  enum class Kind : std::uint8_t {
    // Two ranges share bytes; ranges that only touch are fine.
    OverlappingPatches,
    // start > end, end past the text, or an offset inside a UTF-8 sequence.
    InvalidRange,
  };

  static PatchError overlapping() { return PatchError(Kind::OverlappingPatches, 0, 0); }
  static PatchError invalid_range(std::size_t start, std::size_t end) {
    return PatchError(Kind::InvalidRange, start, end);
  }

  Kind kind() const { return kind_; }
  // The offending range of an InvalidRange error.
  std::size_t start() const { return start_; }
  std::size_t end() const { return end_; }

  // "overlapping patches detected", or "invalid patch range: 5..9".
  std::string display() const;
  // "OverlappingPatches", or "InvalidRange { start: 5, end: 9 }".
  std::string debug() const;

  friend bool operator==(const PatchError&, const PatchError&) = default;

 private:
  PatchError(Kind kind, std::size_t start, std::size_t end) : kind_(kind), start_(start), end_(end) {}
  Kind kind_;
  std::size_t start_;
  std::size_t end_;
};

// True when `offset` does not fall strictly inside a well-formed UTF-8 sequence of `text`. Offsets 0
// and text.size() are boundaries; each byte of an ill-formed sequence is a character of its own.
bool is_char_boundary(std::string_view text, std::size_t offset);

// Applies all patches to a copy of `source` and returns it. Every range is checked first (inside the
// text, on character boundaries) and then for overlaps; on any error nothing is produced. Patches that
// share a start are ordered by end, then by their position in the list, so the result never depends on
// the sort: an insertion at the start of a replaced range lands before the replacement, and several
// insertions at one offset keep their list order.
[[nodiscard]] std::expected<std::string, PatchError> apply_text_patches(std::string_view source,
                                                                        std::span<const Patch> patches);
// The checks of apply_text_patches alone, with the same errors: for patches that are applied later,
// together with others.
[[nodiscard]] std::expected<void, PatchError> check_text_patches(std::string_view source,
                                                                 std::span<const Patch> patches);

}  // namespace quillrake::core
