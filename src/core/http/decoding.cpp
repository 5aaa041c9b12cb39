/*
 * Undoes the compression of a response body while it streams in. The constructor turns the
 * Content-Encoding and Transfer-Encoding values into a chain of stages (zlib for gzip and deflate,
 * Brotli for br), reversed so the last encoding applied is undone first. `write` hands bytes to
 * `feed`, which wraps each stage's output in a sink that feeds the next stage, ending at the
 * caller's sink. Each stage records whether its stream began and ended, and `finish` fails when
 * one began but did not end. Every error text starts with the same prefix.
 */
#include "core/http/decoding.hpp"

#include <brotli/decode.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <climits>
#include <utility>

#include "core/ascii.hpp"

namespace quillrake::core {

namespace {

// Size of each stage's output buffer, and also the most input a deflate stage keeps for a possible
// re-read as raw deflate.
constexpr std::size_t kChunk = 64 * 1024;
constexpr std::string_view kPrefix = "Error while processing content unencoding: ";
// The texts libcurl gave for these faults when it decoded, kept so that their rows read as before.
constexpr std::string_view kUnknownEncoding =
    "Unrecognized content encoding type. libcurl understands deflate, gzip, br content encodings.";
constexpr std::string_view kTooManyEncodings = "Reject response due to more than 5 content encodings";
constexpr std::string_view kBadBrotli = "Unrecognized or bad HTTP Content or Transfer-Encoding";

std::string decode_error(std::string_view what) {
  return std::string(kPrefix) + std::string(what);
}

std::string trailing_data() {
  return decode_error("data after the end of the compressed stream");
}

}  // namespace

struct BodyDecoder::Stage {
  virtual ~Stage() = default;
  // False on a decode failure (its text in `error`) or when `out` stopped (then `error` stays empty).
  virtual bool write(std::string_view in, const DecodedSink& out, std::string& error) = 0;
  // Whether the stream ended, or never began.
  virtual bool complete() const = 0;
};

namespace {

class ZlibStage final : public BodyDecoder::Stage {
 public:
  explicit ZlibStage(bool gzip) : may_fall_back_(!gzip) {
    // "gzip" also takes a zlib stream, as libcurl did (windowBits + 32 detects either).
    ready_ = (gzip ? inflateInit2(&z_, MAX_WBITS + 32) : inflateInit(&z_)) == Z_OK;
  }
  ~ZlibStage() override {
    if (ready_) inflateEnd(&z_);
  }

  bool write(std::string_view in, const DecodedSink& out, std::string& error) override {
    // Once the stream has ended, each later piece is trailing data, and `after_end` accepts it
    // only within the remaining trailer allowance. An empty piece passes there because its size
    // equals the allowed zero.
    if (ended_) return after_end(in, error);
    if (in.empty()) return true;
    started_ = true;
    // Input is kept only while its total stays within kChunk. For example, 60 KiB followed by 8
    // KiB makes 68 KiB, so the copy is dropped and the fall-back is given up.
    if (may_fall_back_) {
      if (seen_.size() + in.size() <= kChunk) {
        seen_.append(in);
      } else {
        may_fall_back_ = false;
        seen_.clear();
      }
    }
    return inflate_all(in, out, error);
  }

  // A stage that never got a byte counts as complete, so an empty body passes `finish`.
  bool complete() const override { return ended_ || !started_; }

 private:
  bool inflate_all(std::string_view in, const DecodedSink& out, std::string& error) {
    // zlib counts its input in uInt; a larger piece goes in parts.
    while (!in.empty()) {
      std::string_view part = in.substr(0, std::min<std::size_t>(in.size(), UINT_MAX));
      in.remove_prefix(part.size());
      if (!inflate_part(part, out, error)) return false;
      // The stream ended partway through a piece larger than UINT_MAX bytes, so everything after
      // this part is trailing data.
      if (ended_) return after_end(in, error);
    }
    return true;
  }

  bool inflate_part(std::string_view part, const DecodedSink& out, std::string& error) {
    if (!ready_) return fail(error);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(part.data()));
    z_.avail_in = static_cast<uInt>(part.size());
    for (;;) {
      z_.next_out = reinterpret_cast<Bytef*>(buffer_.data());
      z_.avail_out = static_cast<uInt>(buffer_.size());
      int status = inflate(&z_, Z_NO_FLUSH);
      std::size_t n = buffer_.size() - z_.avail_out;
      // Once decoded bytes have reached the sink, re-reading the input as raw deflate would
      // deliver them twice, so the fall-back is turned off.
      if (n > 0 && (status == Z_OK || status == Z_STREAM_END)) {
        may_fall_back_ = false;
        seen_.clear();
        if (!out(std::string_view(buffer_.data(), n))) return false;
      }
      if (status == Z_STREAM_END) {
        ended_ = true;
        // The unread input is captured before `inflateEnd`, because it is what follows the end of
        // the stream.
        std::string_view rest(reinterpret_cast<const char*>(z_.next_in), z_.avail_in);
        inflateEnd(&z_);
        ready_ = false;
        return after_end(rest, error);
      }
      // Input is left over or the buffer filled up, so the loop runs again with an empty buffer.
      if (status == Z_OK && (z_.avail_in != 0 || z_.avail_out == 0)) continue;
      // Z_BUF_ERROR here only means no progress was possible without more input, so it is not
      // treated as a failure.
      if (status == Z_OK || status == Z_BUF_ERROR) return true;  // all taken; more must come
      // A data error that comes before any output, in a stream labelled deflate, is retried as
      // deflate without the zlib wrapper.
      if (status == Z_DATA_ERROR && may_fall_back_) return fall_back_to_raw(out, error);
      return fail(error);
    }
  }

  // Some servers send deflate without its zlib wrapper. libcurl took that, as we do, with the up to
  // four bytes such servers may put after it; the bytes seen so far are read again as raw deflate.
  bool fall_back_to_raw(const DecodedSink& out, std::string& error) {
    // `seen_` already holds the current piece, because `write` appended it before inflating, so
    // the re-read covers every byte received so far.
    std::string again = std::move(seen_);
    seen_.clear();
    may_fall_back_ = false;
    inflateEnd(&z_);
    ready_ = inflateInit2(&z_, -MAX_WBITS) == Z_OK;
    // Set before the re-read so that `after_end` accepts up to four bytes after the raw stream.
    trailer_allowance_ = 4;
    return inflate_all(again, out, error);
  }

  bool fail(std::string& error) const {
    error = decode_error(z_.msg != nullptr ? z_.msg : "Unknown failure within decompression software.");
    return false;
  }

  // Bytes after the stream's end: a second gzip member or anything else is not part of the body.
  bool after_end(std::string_view rest, std::string& error) {
    // For example, with an allowance of 4 and 3 bytes of rest, 3 are allowed and 1 remains. A
    // later rest of 2 bytes gets only 1 allowed, so the request fails.
    std::size_t allowed = std::min(rest.size(), trailer_allowance_);
    trailer_allowance_ -= allowed;
    if (rest.size() == allowed) return true;
    error = trailing_data();
    return false;
  }

  z_stream z_{};
  bool ready_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool may_fall_back_;
  std::string seen_;  // the input so far, while a fall-back to raw deflate is still possible
  std::size_t trailer_allowance_ = 0;
  std::array<char, kChunk> buffer_{};
};

class BrotliStage final : public BodyDecoder::Stage {
 public:
  BrotliStage() : state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliStage() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }

  bool write(std::string_view in, const DecodedSink& out, std::string& error) override {
    if (in.empty()) return true;
    if (ended_) {
      error = trailing_data();
      return false;
    }
    // A null state means the Brotli instance could not be created, and the error is reported at
    // the first byte.
    if (state_ == nullptr) {
      error = std::string(kBadBrotli);
      return false;
    }
    started_ = true;
    auto next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    std::size_t avail_in = in.size();
    for (;;) {
      auto next_out = reinterpret_cast<std::uint8_t*>(buffer_.data());
      std::size_t avail_out = buffer_.size();
      BrotliDecoderResult r =
          BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      std::size_t n = buffer_.size() - avail_out;
      // Output goes to the sink before the result is checked, so bytes decoded before a failure
      // still reach it.
      if (n > 0 && !out(std::string_view(buffer_.data(), n))) return false;
      switch (r) {
        case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
          continue;
        case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
          return true;
        case BROTLI_DECODER_RESULT_SUCCESS:
          ended_ = true;
          // Brotli allows no trailer: any input left when the stream ends is refused.
          if (avail_in == 0) return true;
          error = trailing_data();
          return false;
        default:
          error = std::string(kBadBrotli);
          return false;
      }
    }
  }

  bool complete() const override { return ended_ || !started_; }

 private:
  BrotliDecoderState* state_;
  bool started_ = false;
  bool ended_ = false;
  std::array<char, kChunk> buffer_{};
};

}  // namespace

BodyDecoder::BodyDecoder(const std::vector<std::string_view>& content_encodings,
                         const std::vector<std::string_view>& transfer_encodings) {
  std::vector<std::unique_ptr<Stage>> applied;
  std::size_t names = 0;
  auto add = [&](std::string_view value, bool transfer) {
    std::size_t start = 0;
    // Using `<=` lets the text after the last comma be read too, so "gzip, br" yields "gzip" and
    // "br", while "gzip," yields "gzip" and an empty name, which is skipped.
    while (start <= value.size()) {
      std::size_t comma = std::min(value.find(',', start), value.size());
      std::string name = ascii_lower(trim(value.substr(start, comma - start)));
      start = comma + 1;
      if (name.empty() || (transfer && name == "chunked")) continue;
      // Counted as libcurl counts them, identity included.
      if (++names > kMaxContentEncodings) {
        refused_ = std::string(kTooManyEncodings);
      } else if (name == "gzip" || name == "x-gzip") {
        applied.push_back(std::make_unique<ZlibStage>(true));
      } else if (name == "deflate") {
        applied.push_back(std::make_unique<ZlibStage>(false));
      } else if (name == "br") {
        applied.push_back(std::make_unique<BrotliStage>());
      } else if (name != "identity" && name != "none" && refused_.empty()) {
        refused_ = std::string(kUnknownEncoding);
      }
    }
  };
  for (std::string_view value : content_encodings) add(value, false);
  for (std::string_view value : transfer_encodings) add(value, true);
  // The encoding applied last is undone first.
  std::reverse(applied.begin(), applied.end());
  // When the answer is refused, no stage is kept, so `finish` passes and the refusal comes only
  // from `write`.
  if (refused_.empty()) stages_ = std::move(applied);
}

BodyDecoder::~BodyDecoder() = default;
BodyDecoder::BodyDecoder(BodyDecoder&&) noexcept = default;
BodyDecoder& BodyDecoder::operator=(BodyDecoder&&) noexcept = default;

bool BodyDecoder::write(std::string_view bytes, const DecodedSink& sink) {
  // An empty piece never fails, even when the answer was refused.
  if (bytes.empty()) return true;
  if (!refused_.empty()) {
    error_ = refused_;
    return false;
  }
  return feed(0, bytes, sink);
}

bool BodyDecoder::feed(std::size_t stage, std::string_view bytes, const DecodedSink& sink) {
  if (stage == stages_.size()) return sink(bytes);
  // The lambda holds `sink` by reference, so it is valid only for the duration of this call.
  DecodedSink next = [this, stage, &sink](std::string_view decoded) {
    return feed(stage + 1, decoded, sink);
  };
  return stages_[stage]->write(bytes, next, error_);
}

bool BodyDecoder::finish() {
  for (const auto& stage : stages_) {
    // A stage that began its stream but never reached the end means the compressed body stopped
    // short.
    if (!stage->complete()) {
      error_ = decode_error("unexpected end of the compressed stream");
      return false;
    }
  }
  return true;
}

}  // namespace quillrake::core
