// The decoding of compressed answers (Content-Encoding gzip, deflate and br). It is ours rather than
// libcurl's because libcurl takes a compressed stream that stops short for a whole one, and reports
// bytes after the end of the stream as a failure to write: a cut-off document must not pass for a
// complete one, and either fault must read as what it is.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quillrake::core {

// The encodings we ask for, best first: what BodyDecoder decodes.
inline constexpr std::string_view kAcceptedEncodings = "br, gzip, deflate";

// More encodings than this on one answer are refused rather than stacked: each costs a decoder.
inline constexpr std::size_t kMaxContentEncodings = 5;

// Receives decoded bytes; returns false to stop decoding (it keeps its own reason, e.g. a size limit).
using DecodedSink = std::function<bool(std::string_view)>;

// One answer's body decoder, for the encodings its Content-Encoding headers list in the order they
// were applied. Bytes go in as they arrive; decoded bytes come out through the sink.
class BodyDecoder {
 public:
  // The values of every Content-Encoding header of the answer, then of every Transfer-Encoding
  // header ("chunked" is libcurl's to undo), in order. No encoding (or only "identity") passes the
  // bytes through unchanged. An encoding we cannot decode fails at the first body byte, so that an
  // answer without a body still passes.
  BodyDecoder(const std::vector<std::string_view>& content_encodings,
              const std::vector<std::string_view>& transfer_encodings);
  ~BodyDecoder();
  BodyDecoder(BodyDecoder&&) noexcept;
  BodyDecoder& operator=(BodyDecoder&&) noexcept;

  // False when the bytes cannot be decoded (the reason in error()) or the sink stopped.
  bool write(std::string_view bytes, const DecodedSink& sink);
  // After the last byte: false when a compressed stream that began did not end.
  bool finish();
  // The decode failure, worded like libcurl's own ("Error while processing content unencoding: ...").
  const std::string& error() const { return error_; }

  struct Stage;

 private:
  bool feed(std::size_t stage, std::string_view bytes, const DecodedSink& sink);

  std::vector<std::unique_ptr<Stage>> stages_;  // in decoding order: the encoding applied last first
  std::string refused_;                         // an encoding we cannot decode, reported at the first byte
  std::string error_;
};

}  // namespace quillrake::core
