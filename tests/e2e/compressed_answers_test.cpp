// Registries answer compressed when asked: the binary asks, decodes, and a compression bomb fails its own
// lookup with the size-limit error and nothing else; a broken answer fails its own lookup saying why.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "e2e/harness.hpp"

namespace e2e = quillrake::e2e;

namespace {

// Three dependencies, so each run below makes exactly three registry lookups, all answered from
// the recorded npm documents.
const char* kManifest = R"({"dependencies": {"react": "^18.2.0", "lodash": "4.17.20", "left-pad": "1.3.0"}})";

}  // namespace

TEST(CompressedAnswers, EveryEncodingGivesTheSameReport) {
  e2e::TempDir dir;
  dir.write("package.json", kManifest);
  std::string identity_report;
  // The empty encoding comes first. It means an uncompressed answer, and its report is stored as
  // the one the gzip and deflate runs must match byte for byte.
  for (const std::string encoding : {"", "gzip", "deflate"}) {
    e2e::FakeInternet net({.documents = {"recorded/npm-basic"}, .encoding = encoding});
    auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
    ASSERT_TRUE(r.exited(0)) << encoding << ": " << r.describe();
    EXPECT_EQ(r.err, "") << encoding;
    if (encoding.empty()) {
      identity_report = r.out;
      ASSERT_EQ(nlohmann::json::parse(r.out).size(), 3u);
    } else {
      EXPECT_EQ(r.out, identity_report) << encoding;
    }
    const auto requests = net.requests();
    // One request per dependency. Each one must offer both gzip and deflate in accept-encoding,
    // and req.encoding records which one the fake answered with.
    ASSERT_EQ(requests.size(), 3u) << encoding;
    for (const auto& req : requests) {
      const std::string accepted = req.header("accept-encoding").value_or("");
      EXPECT_NE(accepted.find("gzip"), std::string::npos) << accepted;
      EXPECT_NE(accepted.find("deflate"), std::string::npos) << accepted;
      EXPECT_EQ(req.encoding, encoding) << req.target;
    }
  }
}

TEST(CompressedAnswers, ABombFailsOnlyItsOwnLookupWithTheSizeLimit) {
  e2e::TempDir dir;
  dir.write("package.json", R"({"dependencies": {"lodash": "4.17.20", "bomb": "^1.0.0"}})");
  e2e::Scenario s{.documents = {"recorded/npm-basic"}};
  // A real document followed by 40 MiB of blanks: tens of kilobytes on the wire, past the 32 MiB limit
  // once decoded.
  e2e::Route bomb = e2e::json_route("registry.npmjs.org", "/bomb",
                                    nlohmann::json::parse(R"({"name":"bomb","dist-tags":{"latest":"1.0.1"},
                                      "versions":{"1.0.1":{"name":"bomb","version":"1.0.1"}}})"));
  bomb.encoding = "gzip";
  // 40u << 20 is 40 × 1,048,576 = 41,943,040 bytes, 8 MiB over the 32 MiB limit once decoded.
  bomb.padding = 40u << 20;
  s.routes.push_back(bomb);
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  // The one warning every failed lookup gets, and nothing else.
  const std::string warning = "WARN registry lookup failed for package `bomb`: response exceeds size limit\n";
  // The warning must end stderr and its newline must be the only one there, so stderr holds
  // exactly this one line.
  EXPECT_TRUE(r.err.ends_with(warning) && r.err.find('\n') == r.err.size() - 1) << r.err;
  auto rows = nlohmann::json::parse(r.out);
  // The run still exits 0 and keeps both rows: lodash is updated as usual, and only bomb is marked
  // failed, with the same text as the warning.
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["name"], "lodash");
  EXPECT_EQ(rows[0]["status"], "update");
  EXPECT_EQ(rows[1]["name"], "bomb");
  EXPECT_EQ(rows[1]["status"], "failed");
  EXPECT_EQ(rows[1]["reason"], "registry lookup failed for package `bomb`: response exceeds size limit");
  const auto sent = net.requests_to("registry.npmjs.org", "/bomb");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].encoding, "gzip");
  // 1 << 20 is 1,048,576. The answer as sent stays under it, so only the decoded size can have
  // tripped the limit.
  EXPECT_LT(sent[0].body_bytes, 1 << 20);
}

namespace {

// Computes the checksum gzip's trailer carries, bit by bit. `0u - (crc & 1u)` is all ones when the
// low bit is set and zero otherwise, so the constant is XORed in only for odd values, without a
// branch; the final inversion completes the value.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xffffffffu;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int i = 0; i < 8; ++i) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// Writes the low `bytes` bytes of v, least significant first; higher bytes are dropped, so v must
// fit.
std::string little_endian(std::uint32_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  return out;
}

// One gzip member holding `text` in a stored deflate block: a whole, valid stream made by hand.
std::string gzip_member(std::string_view text) {
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
  out += '\x01';  // the final block, stored
  // A stored block's length fields are two bytes, so `text` must be shorter than 65,536 bytes or
  // its length wraps; the npm documents here are far below that.
  out += little_endian(static_cast<std::uint32_t>(text.size()), 2);
  // The second length field is the ones' complement of the first, masked to 16 bits, as stored
  // blocks require.
  out += little_endian(static_cast<std::uint32_t>(~text.size()) & 0xffffu, 2);
  out += text;
  // The member ends with the checksum of the uncompressed text and then its size, four bytes each.
  out += little_endian(crc32_of(text), 4);
  out += little_endian(static_cast<std::uint32_t>(text.size()), 4);
  return out;
}

std::string npm_document(const std::string& name) {
  // dist-tags names 1.0.1 as latest beside 1.0.0, so a readable answer turns a `1.0.0` pin into an
  // update to 1.0.1.
  return R"({"name":")" + name + R"(","dist-tags":{"latest":"1.0.1"},"versions":{"1.0.0":{"name":")" + name +
         R"(","version":"1.0.0"},"1.0.1":{"name":")" + name + R"(","version":"1.0.1"}}})";
}

// The body is served as given, with Content-Encoding gzip, so each broken stream reaches the
// client's decoder unchanged.
e2e::Route gzip_route(const std::string& name, std::string wire) {
  return e2e::Route{.host = "registry.npmjs.org",
                    .path = "/" + name,
                    .headers = {{"Content-Type", "application/json"}, {"Content-Encoding", "gzip"}},
                    .body = std::move(wire)};
}

}  // namespace

// Each broken answer fails its own row, and the reason says what was wrong with it; the whole
// stream beside them is read as before.
TEST(CompressedAnswers, BrokenAnswersFailTheirOwnRowsSayingWhy) {
  e2e::TempDir dir;
  dir.write("package.json", R"({"dependencies": {"whole": "1.0.0", "cut": "1.0.0", "tail": "1.0.0",
                                "twice": "1.0.0", "tall": "1.0.0"}})");
  e2e::Scenario s;
  const std::string whole = gzip_member(npm_document("whole"));
  s.routes.push_back(gzip_route("whole", whole));
  const std::string cut = gzip_member(npm_document("cut"));
  // Dropping the last four bytes removes the trailer's size field, so the stream ends before the
  // decoder expects.
  s.routes.push_back(gzip_route("cut", cut.substr(0, cut.size() - 4)));
  s.routes.push_back(gzip_route("tail", gzip_member(npm_document("tail")) + "trailing bytes"));
  // A second complete member after the first is reported like any other trailing data, not read as
  // more content.
  s.routes.push_back(gzip_route("twice", gzip_member(npm_document("twice")) + gzip_member("{}")));
  // One header line longer than libcurl takes (100 KiB).
  e2e::Route tall =
      e2e::json_route("registry.npmjs.org", "/tall", nlohmann::json::parse(npm_document("tall")));
  // 150 × 1024 = 153,600 bytes in one header value, past the 102,400 bytes of 100 KiB.
  tall.headers.emplace_back("X-Padding", std::string(150 * 1024, 'p'));
  s.routes.push_back(tall);
  e2e::FakeInternet net(s);
  auto r = e2e::run_quillrake({"--format", "json"}, {.cwd = dir.path(), .net = &net});
  ASSERT_TRUE(r.exited(0)) << r.describe();
  const std::string decode = "Error while processing content unencoding: ";
  const std::map<std::string, std::string> reasons = {
      {"cut", decode + "unexpected end of the compressed stream"},
      {"tail", decode + "data after the end of the compressed stream"},
      {"twice", decode + "data after the end of the compressed stream"},
      {"tall", "response headers exceed size limit"},
  };
  auto rows = nlohmann::json::parse(r.out);
  ASSERT_EQ(rows.size(), 5u) << r.out;
  // reasons.at throws for any name it lacks, so an unexpected row fails the test instead of
  // passing unchecked.
  for (const auto& row : rows) {
    const std::string name = row["name"];
    if (name == "whole") {
      EXPECT_EQ(row["status"], "update") << row.dump();
      EXPECT_EQ(row["to"], "1.0.1") << row.dump();
      continue;
    }
    EXPECT_EQ(row["status"], "failed") << row.dump();
    EXPECT_EQ(row["reason"], "registry lookup failed for package `" + name + "`: " + reasons.at(name))
        << row.dump();
  }
}
