// Compressed bodies for tests and benchmarks of the HTTP client: gzip, zlib-wrapped and raw
// deflate through zlib, brotli through libbrotlienc where the build has it, and streams that
// decode to very little or very much.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#ifdef QR_HAVE_BROTLI_ENCODER
#include <brotli/encode.h>
#endif

namespace quillrake::testing {

enum class Encoding { Gzip, Deflate, RawDeflate, Brotli };

inline const char* content_encoding(Encoding e) {
  switch (e) {
    case Encoding::Gzip:
      return "gzip";
    case Encoding::Deflate:
    case Encoding::RawDeflate:
      return "deflate";
    case Encoding::Brotli:
      return "br";
  }
  return "";
}

inline bool can_encode(Encoding e) {
#ifdef QR_HAVE_BROTLI_ENCODER
  (void)e;
  return true;
#else
  return e != Encoding::Brotli;
#endif
}

inline std::string compress(std::string_view data, Encoding encoding) {
  if (encoding == Encoding::Brotli) {
#ifdef QR_HAVE_BROTLI_ENCODER
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
      throw std::runtime_error("brotli: compression failed");
    out.resize(size);
    return out;
#else
    throw std::runtime_error("brotli: no encoder in this build");
#endif
  }
  const int window = encoding == Encoding::Gzip ? 15 + 16 : (encoding == Encoding::Deflate ? 15 : -15);
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, window, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("zlib: deflateInit2");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("zlib: deflate");
  return out;
}

// A gzip stream of `blocks` empty deflate blocks: about five bytes each on the wire, nothing at all
// once decoded.
inline std::string gzip_of_empty_blocks(std::size_t blocks) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  out.reserve(10 + 5 * (blocks + 1) + 8);
  for (std::size_t i = 0; i < blocks; ++i) out.append("\x00\x00\x00\xff\xff", 5);
  out.append("\x01\x00\x00\xff\xff", 5);  // the final block, empty too
  out.append(8, '\0');                    // CRC-32 and length of nothing
  return out;
}

}  // namespace quillrake::testing
