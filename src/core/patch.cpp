#include "core/patch.hpp"

#include <algorithm>
#include <numeric>
#include <tuple>
#include <vector>

#include "core/text.hpp"

namespace quillrake::core {

std::string PatchError::display() const {
  switch (kind_) {
    case Kind::OverlappingPatches:
      return "overlapping patches detected";
    case Kind::InvalidRange:
      return "invalid patch range: " + std::to_string(start_) + ".." + std::to_string(end_);
  }
  return {};
}

std::string PatchError::debug() const {
  switch (kind_) {
    case Kind::OverlappingPatches:
      return "OverlappingPatches";
    case Kind::InvalidRange:
      return "InvalidRange { start: " + std::to_string(start_) + ", end: " + std::to_string(end_) + " }";
  }
  return {};
}

namespace {

bool is_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

}  // namespace

bool is_char_boundary(std::string_view text, std::size_t offset) {
  if (offset == 0 || offset == text.size()) return true;
  if (offset > text.size()) return false;
  if (!is_continuation(static_cast<unsigned char>(text[offset]))) return true;
  // A continuation byte is inside a character only when a lead byte within the three bytes before it
  // starts a well-formed sequence that reaches past it.
  for (std::size_t back = 1; back <= 3 && back <= offset; ++back) {
    std::size_t lead = offset - back;
    auto b = static_cast<unsigned char>(text[lead]);
    if (is_continuation(b)) continue;
    std::size_t len = 0;
    bool ok = decode_utf8(text, lead, len).has_value();
    return !(ok && lead + len > offset);
  }
  return true;
}

namespace {

// The order in which the patches apply: every range checked first (inside the text, on character
// boundaries), then for overlaps along the order.
std::expected<std::vector<std::size_t>, PatchError> checked_order(std::string_view source,
                                                                  std::span<const Patch> patches) {
  for (const Patch& p : patches) {
    if (p.start > p.end || p.end > source.size() || !is_char_boundary(source, p.start) ||
        !is_char_boundary(source, p.end)) {
      return std::unexpected(PatchError::invalid_range(p.start, p.end));
    }
  }

  // Ascending (start, end, list position): the exact reverse of applying the highest start first with
  // ties broken by end and then list position, both descending, so equal starts never depend on the sort.
  std::vector<std::size_t> order(patches.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::tie(patches[a].start, patches[a].end, a) < std::tie(patches[b].start, patches[b].end, b);
  });
  for (std::size_t i = 1; i < order.size(); ++i) {
    if (patches[order[i]].start < patches[order[i - 1]].end)
      return std::unexpected(PatchError::overlapping());
  }
  return order;
}

}  // namespace

std::expected<void, PatchError> check_text_patches(std::string_view source, std::span<const Patch> patches) {
  auto order = checked_order(source, patches);
  if (!order) return std::unexpected(order.error());
  return {};
}

std::expected<std::string, PatchError> apply_text_patches(std::string_view source,
                                                          std::span<const Patch> patches) {
  if (patches.empty()) return std::string(source);
  auto order = checked_order(source, patches);
  if (!order) return std::unexpected(order.error());

  // One forward pass into a presized buffer: no byte of the source moves more than once.
  std::size_t size = source.size();
  for (const Patch& p : patches) size = size - (p.end - p.start) + p.replacement.size();
  std::string out;
  out.reserve(size);
  std::size_t copied = 0;
  for (std::size_t i : *order) {
    const Patch& p = patches[i];
    out.append(source.substr(copied, p.start - copied));
    out.append(p.replacement);
    copied = p.end;
  }
  out.append(source.substr(copied));
  return out;
}

}  // namespace quillrake::core
