/*
 * Checks request-head parsing, body reading and chunk-size judging on bytes held in memory, with
 * no connection involved. ParseRequestHead is driven directly with whole inputs, while
 * RequestReader is fed through Append and stepped with BeginHead, ParseHead and, where a body
 * follows, ReadBody. The reader tests share a byte source that only reports the end of input, so
 * what a reader sees is exactly what a test appended. Several tests compare the results of two
 * routes or of two ways of splitting the same bytes, so they catch a disagreement as well as a
 * wrong status.
 */
#include "internal/platform/httpx/server_reader.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kalvento::httpx::srv {
namespace {

TEST(ParseRequestHeadTest, JudgesHeadsFromBytesAlone) {
  using Outcome = HeadParse::Outcome;
  struct Case {
    std::string name;
    std::string bytes;
    Outcome outcome;
    int status = 0;            // for refusals
    std::size_t consumed = 0;  // for complete heads
  };
  const std::string get = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  // `get` is 28 bytes long (17 for the request line, 9 for the Host line, 2 for the blank line).
  // The first case must therefore consume 28 and leave "GET /b" untouched. The second must consume
  // 30, because a skipped leading line break counts as taken too.
  const Case cases[] = {
      {"complete, the next request left over", get + "GET /b", Outcome::kComplete, 0, get.size()},
      {"blank lines before the request line", "\r\n" + get, Outcome::kComplete, 0, get.size() + 2},
      {"incomplete", "GET /a HTTP/1.1\r\nHost: h\r\n", Outcome::kIncomplete},
      {"bare LF before the head is complete", "GET /a HTTP/1.1\nHost", Outcome::kRefused, 400},
      {"obsolete folding", "GET / HTTP/1.1\r\nHost: h\r\n\tfolded\r\n\r\n", Outcome::kRefused, 400},
      {"blank first field line", "GET / HTTP/1.1\r\n Host: h\r\n\r\n", Outcome::kRefused, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HeadParse p = ParseRequestHead(c.bytes, 4096);
    EXPECT_EQ(p.outcome, c.outcome);
    if (c.outcome == Outcome::kRefused) {
      EXPECT_EQ(p.failure.status, c.status);
    }
    if (c.outcome == Outcome::kComplete) {
      EXPECT_EQ(p.consumed, c.consumed);
      // Holds because the complete cases are all built from `get`; a new complete case with
      // another target needs its own expected value.
      EXPECT_EQ(p.head.target, "/a");
    }
  }
}

// What a parse of a head gives, to compare two parses.
std::string Describe(const HeadParse& p) {
  // Outcome, status, detail and consumed count come first, so that refused and incomplete parses
  // are compared as strictly as complete ones.
  std::string out = std::to_string(static_cast<int>(p.outcome)) + " " +
                    std::to_string(p.failure.status) + " " + p.failure.detail + " " +
                    std::to_string(p.consumed);
  if (p.outcome != HeadParse::Outcome::kComplete) return out;
  const RequestHead& h = p.head;
  // An absent length prints as "-", which keeps it apart from a declared length of 0.
  out += " " + h.method + " " + h.target + " " + std::to_string(h.version) +
         " hosts=" + std::to_string(h.host_fields) + " ka=" + std::to_string(h.keep_alive) +
         " chunked=" + std::to_string(h.chunked) + " body=" + std::to_string(h.has_body) +
         " cl=" + (h.content_length ? std::to_string(*h.content_length) : "-");
  // Fields are listed in stored order, and the brackets make leftover padding around a value show
  // up in the comparison.
  for (const auto& f : h.header.fields()) {
    out += "\n" + std::string(f.first) + "=[" + std::string(f.second) + "]";
  }
  return out;
}

// No expected results are listed: the general parser is the reference, and the default route must
// agree with it down to the failure text. A new head can be added without working out its outcome.
TEST(ParseRequestHeadTest, APlainHeadReadsAsTheGeneralParserReadsIt) {
  const std::string line = "GET /a?b=c HTTP/1.1\r\n";
  const std::string heads[] = {
      line + "Host: h\r\n\r\n",
      line + "host: h\r\nHOST: i\r\n\r\n",
      line + "Host: h\r\n\tfolded\r\n\r\n",
      line + "Host: h\rX: y\r\n\r\n",
      line + "Host : h\r\n\r\n",
      line + "Host: h\nX: y\r\n\r\n",
      "GET / HTTP/1.1\nHost: h\n\n",
      line + "X-Big: " + std::string(3000, 'v') + "\r\n\r\n",
      line + "X-Too-Big: " + std::string(5000, 'v') + "\r\n\r\n",
      line + "X:  \t padded \t \r\nEmpty:\r\nBlank: \t\r\n\r\n",
      line + "X: obs-text \xe4\xf6\r\nY: a\x01b\r\nZ: a\x7f\r\n\r\n",
      line + "X: tab\tinside\r\n\r\n",
      "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
      "GET / HTTP/1.0\r\nConnection: Keep-Alive, foo\r\n\r\n",
      "GET / HTTP/1.0\r\n\r\n",
      line + "Connection: close\r\n\r\n",
      line + "Connection: foo , ,CLOSE\r\n\r\n",
      line + "Connection: keep-alive close\r\n\r\n",
      line + "Connection: \"close\"\r\n\r\n",
      line + "Proxy-Connection: close\r\nConnection:\r\n\r\n",
      line + "Upgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
      "GET / HTTP/2.0\r\nHost: h\r\n\r\n",
      "GET / HTTP/1.1x\r\nHost: h\r\n\r\n",
      "GET / HTTP/1.1 x\r\nHost: h\r\n\r\n",
      "GET / http/1.1\r\nHost: h\r\n\r\n",
      "GET / HTTP/0.9\r\n\r\n",
      "GET /\xc3\xa4 HTTP/1.1\r\n\r\n",
      line + "Content-Length: 0\r\n\r\n",
      line + "content-length: 3\r\n\r\nabc",
      line + "Content-Length: 1, 2\r\n\r\n",
      line + "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
      "GET / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n",
      line + "Transfer-Encoding: gzip\r\n\r\n",
      "\r\n\r\n" + line + "Host: h\r\n\r\nGET /next HTTP/1.1\r\n",
  };
  for (const std::string& bytes : heads) {
    SCOPED_TRACE(bytes);
    // The second cut drops the last byte. For a head that ends the input this leaves its final
    // line break half received, so both routes must also agree on when a head is still incomplete.
    for (std::size_t cut : {bytes.size(), bytes.size() - 1}) {
      const std::string_view b = std::string_view(bytes).substr(0, cut);
      EXPECT_EQ(Describe(ParseRequestHead(b, 4096)),
                Describe(ParseRequestHead(b, 4096, HeadRoute::kGeneral)));
    }
  }
}

// No bytes beyond those appended.
class NoBytes final : public ByteSource {
 public:
  // Failing with the end of input makes an attempt to read past the appended bytes show up as an
  // error instead of waiting.
  errs::Result<std::size_t> Read(std::span<char>) override { return errs::Fail(kErrEOF); }
};

// The status a reader gives the bytes when they arrive in the given reads:
// 0 for an accepted head, -1 while incomplete.
int Judge(const std::vector<std::string_view>& reads, std::size_t max_header_bytes) {
  NoBytes none;
  RequestReader reader(none, max_header_bytes);
  reader.BeginHead();
  for (std::string_view r : reads) {
    reader.Append(r);
    // The optional is filled once the head is decided, and the expected inside it tells accepted
    // from refused. The first decision ends the loop, so later reads are never appended.
    if (auto step = reader.ParseHead()) return *step ? 0 : step->error().status;
  }
  return -1;
}

TEST(RequestReaderTest, JudgesAHeadTheSameWhereverItsBytesAreCut) {
  struct Case {
    std::string name;
    std::string bytes;
    int status;
  };
  const Case cases[] = {
      {"accepted", "GET /a HTTP/1.1\r\nHost: h\r\nX-A: b\r\n\r\n", 0},
      {"unknown version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"malformed version", "GET / HTTP/1.1x\r\nHost: h\r\n\r\n", 400},
      {"bad line after good ones", "GET / HTTP/1.1\r\nHost: h\r\nBad Field: x\r\n\r\n", 400},
      {"bare LF late", "GET / HTTP/1.1\r\nHost: h\r\nX: y\nZ: w\r\n\r\n", 400},
      {"bad value then bare LF", "GET / HTTP/1.1\r\nX: a\x01b\r\nY\n\r\n", 400},
      {"bare CR", "GET / HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},
      {"binary", "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 400},
      {"folding", "GET / HTTP/1.1\r\nHost: h\r\n\tmore\r\n\r\n", 400},
      {"no version", "GET /\r\n\r\n", 400},
      {"too large", "GET / HTTP/1.1\r\nX: " + std::string(300, 'a') + "\r\n\r\n", 431},
      {"coding", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n", 501},
  };
  // Small enough that the 300-byte value of the "too large" case passes it, while the other heads
  // stay below it and are judged on their syntax.
  constexpr std::size_t kMax = 256;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string_view b = c.bytes;
    ASSERT_EQ(Judge({b}, kMax), c.status);
    // Both parts are non-empty at each cut, so the split falls once between every pair of
    // neighbouring bytes, including inside a CRLF and inside the version.
    for (std::size_t cut = 1; cut < b.size(); ++cut) {
      SCOPED_TRACE(cut);
      ASSERT_EQ(Judge({b.substr(0, cut), b.substr(cut)}, kMax), c.status);
    }
    std::vector<std::string_view> bytewise;
    for (std::size_t i = 0; i < b.size(); ++i) bytewise.push_back(b.substr(i, 1));
    EXPECT_EQ(Judge(bytewise, kMax), c.status);
  }
}

TEST(RequestReaderTest, AHeaderGivenBackCarriesNothingIntoTheNextRequest) {
  // The next head is read into the storage of the last request's header:
  // none of that request's fields may show in it.
  NoBytes none;
  RequestReader reader(none, 4096);
  // Both requests are appended together, so the second head is parsed from bytes left buffered
  // behind the first.
  reader.Append(
      "GET /a HTTP/1.1\r\nHost: h\r\nCookie: s=secret\r\nX-Only-First: 1\r\n\r\n"
      "GET /b HTTP/1.1\r\nHost: h\r\nAccept: */*\r\n\r\n");
  reader.BeginHead();
  auto first = reader.ParseHead();
  ASSERT_TRUE(first && *first);
  Header served = std::move((*first)->header);
  served.Set("X-Added-By-Handler", std::string(100, 'x'));
  // Handed back before the next BeginHead, with an added field and a long value, so the storage
  // holds more than the second request will fill.
  reader.Recycle(std::move(served));

  reader.BeginHead();
  auto second = reader.ParseHead();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ((*second)->target, "/b");
  // The whole list is compared, so a field left over from the first request fails the test even if
  // both expected ones are present.
  EXPECT_EQ((*second)->header.fields(),
            (std::vector<Header::Field>{{"Host", "h"}, {"Accept", "*/*"}}));
}

TEST(RequestReaderTest, APlainHeadAfterAHeadWithABodyReadsNoBody) {
  // The parser that read the first request's body must not lend its state
  // to the next, plain, head; nor a plain head its emptiness to a later body.
  NoBytes none;
  RequestReader reader(none, 4096);
  reader.Append(
      "POST /a HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi"
      "GET /b HTTP/1.1\r\n\r\n"
      "POST /c HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  char buf[8];
  for (const std::string_view want : {"hi", "", "abc"}) {
    SCOPED_TRACE(want);
    reader.BeginHead();
    auto head = reader.ParseHead();
    ASSERT_TRUE(head && *head);
    EXPECT_EQ((*head)->has_body, !want.empty());
    EXPECT_EQ(reader.body_done(), want.empty());
    std::string body;
    // Reading goes on until 0 is returned, which leaves the buffer at the start of the next
    // request before BeginHead runs again.
    for (;;) {
      auto n = reader.ReadBody(buf);
      ASSERT_TRUE(n);
      if (*n == 0) break;
      body.append(buf, *n);
    }
    EXPECT_EQ(body, want);
  }
  EXPECT_FALSE(reader.has_buffered());
}

// The sizes are hexadecimal, and only a strictly larger one passes: "100000" is exactly 1 MiB and
// does not, "100001" does. Likewise "10" means 16, which passes a remainder of 15. Leading zeros
// do not count as significant digits, so 22 digits ending in 1 still mean 1, whereas 17
// significant digits pass without waiting for a terminator.
TEST(ChunkSizePassesTest, DecidesOnceTheDigitsAreComplete) {
  constexpr std::uint64_t kMiB = 1 << 20;
  constexpr std::uint64_t kAll = ~std::uint64_t{0};
  struct Case {
    std::string_view bytes;
    std::uint64_t remaining;
    bool after_chunk;
    bool passes;
  };
  const Case cases[] = {
      {"100000\r\n", kMiB, false, false},
      {"100001\r\n", kMiB, false, true},
      {"100001", kMiB, false, false},  // more digits may follow: nothing decided yet
      {"100001;x=y", kMiB, false, true},
      {"\r\n100001\x03", kMiB, true, true},
      {"\r\n10\r\n", 15, true, true},
      {"10\r\n", 15, true, false},  // the previous chunk's line end is missing
      {"\r", 0, true, false},
      {"ffffffffffffffff\r\n", kAll, false, false},
      {"10000000000000000", kAll, false, true},  // 17 digits: past 64 bits
      {"0000000000000000000001\r\n", 1, false, false},
      {"0000000000000000000002\r\n", 1, false, true},
      {"g0000000000000000000", 0, false, false},
      {"", 0, false, false},
      {"\r\n0\r\n\r\n", 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(ChunkSizePasses(c.bytes, c.remaining, c.after_chunk), c.passes);
  }
}

}  // namespace
}  // namespace kalvento::httpx::srv
