#include "internal/platform/httpx/server_reader.h"

#include <string>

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
      EXPECT_EQ(p.head.target, "/a");
    }
  }
}

}  // namespace
}  // namespace kalvento::httpx::srv
