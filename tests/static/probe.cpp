// Links and exercises every third-party library of the shipped binary, the way quillrake links them, so
// the self-contained check covers the whole set even where the program does not use a library yet.
//
//   qr_static_probe --version          use each library once, print their versions
//   qr_static_probe features           check that libcurl was built with exactly what the program needs
//   qr_static_probe fetch URL CAFILE   GET URL trusting CAFILE, print the body
#define PCRE2_CODE_UNIT_WIDTH 8
#include <curl/curl.h>
#include <libpsl.h>
#include <nghttp2/nghttp2.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <pcre2.h>
#include <zlib.h>

#include <array>
#include <cstdio>
#include <iostream>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <string_view>

namespace {

bool use_libraries() {
  bool ok = true;

  // The digest buffer is sized for the largest digest OpenSSL can produce, and EVP_Digest reports
  // the real length in digest_size. SHA-256 must give 32 bytes, and only the first and last are
  // compared against the known SHA-256 of "abc".
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  constexpr std::string_view abc = "abc";
  if (EVP_Digest(abc.data(), abc.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) != 1 ||
      digest_size != 32 || digest[0] != 0xba || digest[31] != 0xad) {
    std::cerr << "OpenSSL SHA-256 failed\n";
    ok = false;
  }

  int error = 0;
  PCRE2_SIZE offset = 0;
  // UTF makes the pattern and subject be read as UTF-8, and UCP makes \w match Unicode letters
  // rather than only ASCII word characters. Without both flags, the match checked below would stop
  // at the first non-ASCII byte.
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(R"(\w+)"), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
  if (code == nullptr) {
    std::cerr << "PCRE2 compile failed\n";
    ok = false;
  } else {
    // The JIT result is not checked, so a build without JIT support still passes; pcre2_match then
    // runs the interpreter.
    pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
    // The match data is sized from the pattern, which has no capture groups, so a successful match
    // returns 1.
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    // The subject has two leading spaces and then a word containing non-ASCII bytes. The expected
    // ovector start 2 and end 7 are byte offsets, so all five bytes after the spaces must count as
    // word characters.
    constexpr std::string_view subject = "  \xc3\xa9t\xc3\xa9 ";
    const int rc =
        pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, match, nullptr);
    if (rc != 1 || pcre2_get_ovector_pointer(match)[0] != 2 || pcre2_get_ovector_pointer(match)[1] != 7) {
      std::cerr << "PCRE2 Unicode match failed\n";
      ok = false;
    }
    pcre2_match_data_free(match);
    pcre2_code_free(code);
  }

  // child_value yields an empty string when the element is absent, so a bad parse fails the
  // comparison instead of dereferencing null.
  pugi::xml_document document;
  if (!document.load_string("<metadata><version>1.2.3</version></metadata>") ||
      std::string_view(document.child("metadata").child_value("version")) != "1.2.3") {
    std::cerr << "pugixml parse failed\n";
    ok = false;
  }

  // A CRC-32 started from 0 over "abc" must equal the standard CRC-32 check value for that input.
  if (crc32(0, reinterpret_cast<const Bytef*>(abc.data()), static_cast<uInt>(abc.size())) != 0x352441c2) {
    std::cerr << "zlib crc32 failed\n";
    ok = false;
  }

  // Passing 0 as the least acceptable version means any linked nghttp2 qualifies. print_versions
  // later dereferences this pointer without checking it.
  if (nghttp2_version(0) == nullptr) {
    std::cerr << "nghttp2 version failed\n";
    ok = false;
  }

  // The built-in list, never a file: "registry.gitlab.com" belongs to "gitlab.com".
  const char* domain = psl_registrable_domain(psl_builtin(), "registry.gitlab.com");
  if (domain == nullptr || std::string_view(domain) != "gitlab.com") {
    std::cerr << "libpsl registrable domain failed\n";
    ok = false;
  }

  // This returns at once, skipping curl_global_cleanup, because a failed init leaves nothing to
  // release. Failures already recorded in ok are reported on stderr but not returned separately.
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    std::cerr << "curl_global_init failed\n";
    return false;
  }
  CURL* easy = curl_easy_init();
  if (easy == nullptr) {
    std::cerr << "curl_easy_init failed\n";
    ok = false;
  }
  // curl_easy_cleanup accepts a null handle, so this runs even when curl_easy_init failed, keeping
  // init and cleanup paired.
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  return ok;
}

// Versions are printed only when every library passed its check. PCRE2 and pugixml versions come
// from header macros fixed at compile time, while the others are queried from the linked libraries
// at run time.
int print_versions() {
  if (!use_libraries()) {
    return 1;
  }
  std::cout << curl_version() << "\n"
            << OpenSSL_version(OPENSSL_VERSION) << "\n"
            << "nghttp2 " << nghttp2_version(0)->version_str << "\n"
            << "zlib " << zlibVersion() << "\n"
            << "PCRE2 " << PCRE2_MAJOR << "." << PCRE2_MINOR << "\n"
            << "pugixml " << PUGIXML_VERSION << "\n"
            << "libpsl " << psl_get_version() << "\n";
  return 0;
}

// Every mismatch is reported rather than stopping at the first, and the result is 0 or 1. A build
// passes only if its protocol list is exactly http and https, each listed feature bit is present
// exactly when wanted, the TLS backend is OpenSSL 3, and the default CA setting is a single bundle
// file with no directory.
int check_features() {
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  bool ok = true;
  std::set<std::string> protocols;
  // The protocol list ends with a null pointer. Collecting it into a set makes order irrelevant,
  // so only the exact membership is compared.
  for (const char* const* p = info->protocols; *p != nullptr; ++p) {
    protocols.insert(*p);
  }
  if (protocols != std::set<std::string>{"http", "https"}) {
    std::cerr << "protocols:";
    for (const auto& p : protocols) {
      std::cerr << ' ' << p;
    }
    std::cerr << " (want http https)\n";
    ok = false;
  }
  struct Feature {
    int bit;
    const char* name;
    bool wanted;
  };
  // Feature bits not listed here are not checked either way.
  constexpr std::array features{
      Feature{CURL_VERSION_SSL, "SSL", true},
      Feature{CURL_VERSION_HTTP2, "HTTP2", true},
      Feature{CURL_VERSION_LIBZ, "libz", true},
      Feature{CURL_VERSION_HTTPS_PROXY, "HTTPS-proxy", true},
      Feature{CURL_VERSION_ASYNCHDNS, "AsynchDNS", true},
      Feature{CURL_VERSION_IPV6, "IPv6", true},
      Feature{CURL_VERSION_IDN, "IDN", false},
      Feature{CURL_VERSION_PSL, "PSL", false},
      Feature{CURL_VERSION_GSSAPI, "GSS-API", false},
      Feature{CURL_VERSION_KERBEROS5, "Kerberos", false},
      Feature{CURL_VERSION_SPNEGO, "SPNEGO", false},
      Feature{CURL_VERSION_NTLM, "NTLM", false},
      Feature{CURL_VERSION_NTLM_WB, "NTLM_WB", false},
      Feature{CURL_VERSION_BROTLI, "brotli", true},
      Feature{CURL_VERSION_ZSTD, "zstd", false},
      Feature{CURL_VERSION_HTTP3, "HTTP3", false},
      Feature{CURL_VERSION_GSASL, "gsasl", false},
      Feature{CURL_VERSION_UNIX_SOCKETS, "UnixSockets", false},
  };
  for (const auto& f : features) {
    // Presence is compared with wanted, so one test catches both directions. For example, if HTTP2
    // is wanted and its bit is clear, this prints "feature HTTP2 missing"; if NTLM is unwanted but
    // set, it prints "present but not wanted".
    if (((info->features & f.bit) != 0) != f.wanted) {
      std::cerr << "feature " << f.name << (f.wanted ? " missing\n" : " present but not wanted\n");
      ok = false;
    }
  }
  // A find result of 0 means ssl_version starts with "OpenSSL/3". Another backend, or a string
  // that contains it only later, fails.
  if (std::string_view(info->ssl_version).find("OpenSSL/3") != 0) {
    std::cerr << "TLS backend: " << info->ssl_version << " (want OpenSSL 3)\n";
    ok = false;
  }

  // No options are set on this handle, so CAINFO and CAPATH report the defaults compiled into
  // libcurl.
  CURL* easy = curl_easy_init();
  const char* ca_info = nullptr;
  const char* ca_path = nullptr;
  curl_easy_getinfo(easy, CURLINFO_CAINFO, &ca_info);
  curl_easy_getinfo(easy, CURLINFO_CAPATH, &ca_path);
  if (ca_info == nullptr || std::string_view(ca_info) != "/etc/ssl/certs/ca-certificates.crt") {
    std::cerr << "default CA bundle: " << (ca_info != nullptr ? ca_info : "none") << '\n';
    ok = false;
  }
  // The default CA path must be unset, so that only the bundle file above supplies trust.
  if (ca_path != nullptr) {
    std::cerr << "default CA path: " << ca_path << " (want none)\n";
    ok = false;
  }
  curl_easy_cleanup(easy);
  return ok ? 0 : 1;
}

// fwrite returns a count of items, so multiplying by size gives bytes. A short write returns fewer
// bytes than libcurl passed in, and libcurl then aborts the transfer with a write error.
size_t write_body(char* data, size_t size, size_t count, void*) {
  return std::fwrite(data, size, count, stdout) * size;
}

// The body is streamed to stdout as it arrives, so a transfer that fails midway may already have
// printed part of it. A failure is any libcurl error or any status other than 200.
int fetch(const char* url, const char* ca_file) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_CAINFO, ca_file);
  // Only https is allowed, so an http URL is refused. Redirects are not followed because
  // FOLLOWLOCATION is never set, so a 3xx reply ends with a status other than 200.
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  // An empty string makes libcurl advertise every encoding the build can decode, and decode the
  // response itself.
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 20L);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_body);
  const CURLcode rc = curl_easy_perform(easy);
  long status = 0;
  // status stays 0 when no response arrived, and that 0 appears in the error line.
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(easy);
  curl_global_cleanup();
  if (rc != CURLE_OK || status != 200) {
    std::cerr << "fetch " << url << ": " << curl_easy_strerror(rc) << ", status " << status << '\n';
    return 1;
  }
  return 0;
}

}  // namespace

// With no argument the mode is --version. fetch needs exactly a URL and a CA file. Any other input
// exits with 2, distinct from the 1 that check failures return.
int main(int argc, char** argv) {
  const std::string_view mode = argc > 1 ? argv[1] : "--version";
  if (mode == "--version") {
    return print_versions();
  }
  if (mode == "features") {
    return check_features();
  }
  if (mode == "fetch" && argc == 4) {
    return fetch(argv[2], argv[3]);
  }
  std::cerr << "usage: qr_static_probe [--version | features | fetch URL CAFILE]\n";
  return 2;
}
