/*
 * Digests the bytes in one OpenSSL EVP_Digest call and writes the 32-byte result as lower-case
 * hexadecimal.
 */
#include "apply/sha256.hpp"

#include <openssl/evp.h>

#include "core/error.hpp"

namespace quillrake::apply {

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed call, or a length other than 32, goes to broken_invariant instead of returning.
  if (EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    core::broken_invariant("SHA-256 digest failed");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned int i = 0; i < length; ++i) {
    // High nibble first, so a byte 0x3c becomes "3c".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xf]);
  }
  return out;
}

}  // namespace quillrake::apply
