// Compressed answers: what the client asks for, that it decodes what it asked for, and that the
// body limit holds on both sides of the decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/async/async.hpp"
#include "core/http/client.hpp"
#include "core/http/decoding.hpp"
#include "core/support/compression.hpp"
#include "core/support/loopback.hpp"

namespace quillrake::core {
namespace {

using namespace quillrake::testing;
using Result = std::expected<HttpResponse, HttpError>;

// Only the end of the body or the size limit may end these transfers: a time-out that a loaded
// machine can reach first would fail them by chance.
constexpr std::chrono::seconds kOnlyTheLimitEndsIt{120};

Result get(const HttpClient& client, std::string url, std::uint64_t limit) {
  HttpRequest r;
  r.url = std::move(url);
  r.max_body_bytes = limit;
  return async::block_on(client.get(std::move(r)));
}

// Every encoding we decode, as far as this build can make test streams of it.
std::vector<Encoding> decodable_encodings() {
  std::vector<Encoding> out{Encoding::Gzip, Encoding::Deflate, Encoding::RawDeflate};
  if (can_encode(Encoding::Brotli)) out.push_back(Encoding::Brotli);
  return out;
}

// Text that compresses, but not to nothing, and differs everywhere, so that a piece joined in the
// wrong place shows.
std::string document(std::size_t size) {
  std::string out;
  out.reserve(size);
  for (std::size_t i = 0; out.size() < size; ++i)
    out += "{\"version\":\"" + std::to_string(i % 977) + "." + std::to_string(i) + ".0\"},";
  out.resize(size);
  return out;
}

// Serves /<encoding>/<name> with the body named, compressed with that encoding (or, when added as
// `wire`, as it stands); /chunked/... the same without a declared length.
class CompressedServer {
 public:
  void add(const std::string& name, std::string body) { bodies_.emplace_back(name, std::move(body)); }
  void add_wire(const std::string& name, std::string wire) {
    wire_.insert(name);
    add(name, std::move(wire));
  }

  ScriptedServer server{[this](const ScriptedRequest& r) { return answer(r); }};

  std::string url(Encoding e, const std::string& name, bool chunked = false) const {
    return server.url(std::string(chunked ? "/chunked/" : "/") + std::to_string(static_cast<int>(e)) + "/" +
                      name);
  }

 private:
  ScriptedReply answer(const ScriptedRequest& r) {
    std::string target = r.target;
    const bool chunked = target.starts_with("/chunked/");
    if (chunked) target.erase(0, 8);
    const auto e = static_cast<Encoding>(target[1] - '0');
    const std::string name = target.substr(3);
    for (const auto& [n, body] : bodies_) {
      if (n != name) continue;
      std::lock_guard lock(mutex_);
      auto [wire, fresh] = compressed_.try_emplace(target);
      if (fresh) wire->second = wire_.count(name) != 0 ? body : compress(body, e);
      ScriptedReply reply = ScriptedReply::ok(wire->second);
      reply.headers.emplace_back("Content-Encoding", content_encoding(e));
      reply.chunked = chunked;
      return reply;
    }
    return ScriptedReply::status_only(404);
  }

  std::vector<std::pair<std::string, std::string>> bodies_;
  std::set<std::string> wire_;
  std::mutex mutex_;
  std::map<std::string, std::string> compressed_;
};

class HttpCompression : public WithoutProxies {};

TEST_F(HttpCompression, AsksForTheEncodingsItDecodes) {
  ScriptedServer server([](const ScriptedRequest&) { return ScriptedReply::ok("plain"); });
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(kOnlyTheLimitEndsIt));
  Result r = get(client, server.url("/doc"), kDefaultBodyLimit);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->body, "plain");
  const std::string accepted = server.received().at(0).header("accept-encoding").value_or("");
  EXPECT_NE(accepted.find("gzip"), std::string::npos) << accepted;
  EXPECT_NE(accepted.find("deflate"), std::string::npos) << accepted;
  EXPECT_EQ(accepted, kAcceptedEncodings);
  EXPECT_EQ(accepted.find("zstd"), std::string::npos) << accepted;
}

TEST_F(HttpCompression, DecodesWhatItAskedFor) {
  CompressedServer s;
  const std::string small = document(3000);
  const std::string large = document(3 * 1024 * 1024 + 17);  // several pieces of the body buffer
  s.add("small", small);
  s.add("large", large);
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(kOnlyTheLimitEndsIt));
  for (Encoding e : decodable_encodings()) {
    for (bool chunked : {false, true}) {
      for (const auto& [name, want] : {std::pair{"small", &small}, std::pair{"large", &large}}) {
        Result r = get(client, s.url(e, name, chunked), kDefaultBodyLimit);
        ASSERT_TRUE(r) << content_encoding(e) << " " << name << ": " << r.error().message;
        EXPECT_TRUE(r->body == *want) << content_encoding(e) << " " << name << " chunked=" << chunked;
      }
    }
  }
}

TEST_F(HttpCompression, LimitHoldsForTheDecodedBytes) {
  constexpr std::uint64_t kLimit = 1024 * 1024;
  CompressedServer s;
  s.add("exact", document(kLimit));
  s.add("one-over", document(kLimit + 1));
  s.add("bomb", std::string(32 * kLimit, '\0'));  // a few kilobytes on the wire
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(kOnlyTheLimitEndsIt));
  for (Encoding e : decodable_encodings()) {
    for (bool chunked : {false, true}) {
      Result exact = get(client, s.url(e, "exact", chunked), kLimit);
      ASSERT_TRUE(exact) << content_encoding(e) << ": " << exact.error().message;
      EXPECT_EQ(exact->body.size(), kLimit);
      for (const char* name : {"one-over", "bomb"}) {
        Result over = get(client, s.url(e, name, chunked), kLimit);
        ASSERT_FALSE(over) << content_encoding(e) << " " << name;
        EXPECT_EQ(over.error().kind, HttpError::Kind::TooLarge) << content_encoding(e) << " " << name;
        EXPECT_EQ(over.error().message, kSizeLimitMessage) << content_encoding(e) << " " << name;
      }
    }
  }
}

TEST_F(HttpCompression, LimitHoldsForReceivedBytesThatDecodeToNothing) {
  constexpr std::uint64_t kLimit = 1024 * 1024;
  CompressedServer s;
  s.add_wire("empty-blocks", gzip_of_empty_blocks(300'000));  // 1.5 MB received, nothing decoded
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(kOnlyTheLimitEndsIt));
  Result under = get(client, s.url(Encoding::Gzip, "empty-blocks", true), 2 * kLimit);
  ASSERT_TRUE(under) << under.error().message;
  EXPECT_EQ(under->body, "");
  for (bool chunked : {false, true}) {
    Result over = get(client, s.url(Encoding::Gzip, "empty-blocks", chunked), kLimit);
    ASSERT_FALSE(over) << "chunked=" << chunked;
    EXPECT_EQ(over.error().kind, HttpError::Kind::TooLarge);
    EXPECT_EQ(over.error().message, kSizeLimitMessage);
  }
}

// A stream cut short, bytes after its end and a second stream (a second gzip member) are each a
// decode error, however the bytes arrive: whole, or one at a time.
TEST(BodyDecoder, BrokenStreamsAreDecodeErrorsWhateverTheirPieces) {
  const std::string text = document(20'000);
  const std::string ends_early =
      "Error while processing content unencoding: unexpected end of the compressed stream";
  const std::string after_end =
      "Error while processing content unencoding: data after the end of the compressed stream";
  for (Encoding e : decodable_encodings()) {
    const std::string wire = compress(text, e);
    struct Case {
      std::string name;
      std::string wire;
      std::string error;  // empty: decodes to the text
    };
    const Case cases[] = {
        {"whole", wire, ""},
        {"cut short", wire.substr(0, wire.size() / 2), ends_early},
        {"without its last byte", wire.substr(0, wire.size() - 1), ends_early},
        // Raw deflate may be followed by up to four stray bytes, as libcurl allowed.
        {"trailing bytes", wire + "and then some more bytes", after_end},
        {"second stream", wire + wire, after_end},
    };
    for (const Case& c : cases) {
      for (std::size_t piece : {c.wire.size(), std::size_t{1}}) {
        BodyDecoder decoder({content_encoding(e)}, {});
        std::string out;
        DecodedSink keep = [&out](std::string_view d) {
          out += d;
          return true;
        };
        bool ok = true;
        for (std::size_t at = 0; ok && at < c.wire.size(); at += piece)
          ok = decoder.write(std::string_view(c.wire).substr(at, piece), keep);
        ok = ok && decoder.finish();
        const std::string label =
            std::string(content_encoding(e)) + " " + c.name + " in pieces of " + std::to_string(piece);
        if (c.error.empty()) {
          EXPECT_TRUE(ok) << label << ": " << decoder.error();
          EXPECT_TRUE(out == text) << label;
        } else {
          EXPECT_FALSE(ok) << label;
          EXPECT_EQ(decoder.error(), c.error) << label;
        }
      }
    }
  }
}

TEST(BodyDecoder, EncodingListsAsAnswersGiveThem) {
  const std::string text = document(4000);
  auto decode = [](std::vector<std::string_view> content, std::vector<std::string_view> transfer,
                   std::string_view wire, std::string& out) {
    BodyDecoder decoder(content, transfer);
    bool ok = decoder.write(wire, [&out](std::string_view d) {
      out += d;
      return true;
    });
    ok = ok && decoder.finish();
    return ok ? std::string() : decoder.error();
  };
  const std::string both = compress(compress(text, Encoding::Gzip), Encoding::Deflate);
  struct Case {
    std::vector<std::string_view> content;
    std::vector<std::string_view> transfer;
    std::string wire;
    std::string error;
  };
  const Case cases[] = {
      {{}, {}, text, ""},
      {{"identity"}, {"chunked"}, text, ""},
      {{"gzip, deflate"}, {}, both, ""},  // applied in that order, undone in the other
      {{"GZIP", " Deflate "}, {}, both, ""},
      {{"gzip"}, {"deflate, chunked"}, both, ""},
      {{"x-gzip"}, {}, compress(text, Encoding::Gzip), ""},
      {{"compress"},
       {},
       text,
       "Unrecognized content encoding type. libcurl understands deflate, gzip, br content encodings."},
      {{"identity, identity, identity, identity, identity, identity"},
       {},
       text,
       "Reject response due to more than 5 content encodings"},
  };
  for (const Case& c : cases) {
    std::string out;
    const std::string label = c.content.empty() ? "(none)" : std::string(c.content[0]);
    EXPECT_EQ(decode(c.content, c.transfer, c.wire, out), c.error) << label;
    if (c.error.empty()) {
      EXPECT_TRUE(out == text) << label;
    }
  }
  // An answer without a body passes whatever it names.
  BodyDecoder unknown({"compress"}, {});
  EXPECT_TRUE(unknown.finish());
}

TEST_F(HttpCompression, ABrokenGzipBodyFailsItsRequestAsADecodeError) {
  const std::string text = document(50'000);
  const std::string wire = compress(text, Encoding::Gzip);
  CompressedServer s;
  s.add_wire("cut-short", wire.substr(0, wire.size() - 3));
  s.add_wire("trailing", wire + "trailing garbage");
  s.add_wire("second-member", wire + compress("{}", Encoding::Gzip));
  HttpClient client = build_client(RedirectPolicy::None, loopback_options(kOnlyTheLimitEndsIt));
  const std::string prefix = "Error while processing content unencoding: ";
  for (bool chunked : {false, true}) {
    for (auto [name, error] : {std::pair{"cut-short", "unexpected end of the compressed stream"},
                               std::pair{"trailing", "data after the end of the compressed stream"},
                               std::pair{"second-member", "data after the end of the compressed stream"}}) {
      Result r = get(client, s.url(Encoding::Gzip, name, chunked), kDefaultBodyLimit);
      ASSERT_FALSE(r) << name << " chunked=" << chunked;
      EXPECT_EQ(r.error().kind, HttpError::Kind::Transport) << name;
      EXPECT_EQ(r.error().message, prefix + error) << name << " chunked=" << chunked;
    }
  }
}

}  // namespace
}  // namespace quillrake::core
