/*
 * Table tests for the three redaction rules, each row giving an input and the exact result. The
 * path rows cover both ways through RedactPath: text that parses as a URL reference comes back as
 * its escaped path, and other text is cut and has its control bytes escaped. SCOPED_TRACE puts the
 * row's name into a failure message.
 */
#include "internal/domain/monitoring/redact.h"

#include <gtest/gtest.h>

#include <string>

namespace kalvento::domain::monitoring {
namespace {

// Appends whole pieces, so a UTF-8 character of several bytes is never split; n of zero or less
// gives an empty string.
std::string Repeat(std::string_view piece, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out.append(piece);
  return out;
}

TEST(IsCodeTest, AcceptsOnlyTheFaultCodeShape) {
  // The length rows sit on both sides of kMaxCodeBytes: "a." is 2 bytes, so 62 more make 64 and
  // pass, while 63 more make 65 and fail.
  struct Case {
    const char* name;
    std::string code;
    bool want;
  } cases[] = {
      {"registered code", "order.source_mismatch", true},
      {"another registered code", "request.invalid_parameter", true},
      {"digit after the first letter", "a.b1", true},
      {"three parts", "a.b.c", true},
      {"64 bytes", "a." + std::string(62, 'b'), true},
      {"65 bytes", "a." + std::string(63, 'b'), false},
      {"empty", "", false},
      {"capital letter", "order.Not_found", false},
      {"no dot", "internal", false},
      {"two dots in a row", "order..not_found", false},
      {"ends in a dot", "order.", false},
      {"starts with a dot", ".order", false},
      {"part begins with a digit", "order.1st", false},
      {"begins with a digit", "1order.x", false},
      {"part begins with underscore", "order._x", false},
      {"blank", "order.not found", false},
      {"hyphen", "order.not-found", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsCode(c.code), c.want);
  }
}

TEST(RedactMethodTest, TrimsUpperCasesAndCuts) {
  // U+00E9 takes two bytes in UTF-8, so the last row keeps 16 characters in 32 bytes; a cut by
  // bytes would leave only 8.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"blanks around", " post ", "POST"},
      {"tab and line break", "\tpatch\n", "PATCH"},
      {"empty", "", ""},
      {"cut at 16", "abcdefghijklmnopqrst", "ABCDEFGHIJKLMNOP"},
      {"cut counts characters", Repeat("\u00E9", 20), Repeat("\u00C9", 16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactMethod(c.in), c.want);
  }
}

TEST(RedactPathTest, KeepsOnlyTheEscapedPath) {
  // In the last row the lone "%" at the end prevents parsing, so the letters stay raw and the
  // slash plus 255 of them make 256 characters. The control character's literal is split because
  // "\x01b" would read as the single escape 0x1B. The zero byte is appended as a char since a C
  // string would end there.
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"query and fragment", "/api/v1/orders?status=open&name=Erika#top", "/api/v1/orders"},
      {"full URL", "https://user@shop.example:8443/api/v1/orders/7?x=1", "/api/v1/orders/7"},
      {"network-path reference", "//cdn.example/x/y?z", "/x/y"},
      {"trimmed", "  /api/v1/faults \n", "/api/v1/faults"},
      {"escapes what a path may not hold", "/a b/\u00E4", "/a%20b/%C3%A4"},
      {"keeps valid escapes and delimiters", "/x%2Fy;v=1,2/@:*", "/x%2Fy;v=1,2/@:*"},
      {"fragment holding a question mark", "/a#b?c", "/a"},
      {"relative path", "orders/7?x", "orders/7"},
      {"opaque reference has no path", "mailto:someone@example.org", ""},
      {"empty", "", ""},
      {"bad escape falls back to cutting", "/bad%zz?q=1#f", "/bad%zz"},
      {"bad escape in fragment", "/a?q#%G1", "/a"},
      {"control character falls back, escaped",
       "/a\x01"
       "b#f?q",
       "/a%01b"},
      {"zero byte and delete escaped", std::string("/staff/\xE2\x80\xAE") + '\0' + "x\x7F/pin",
       "/staff/\xE2\x80\xAE%00x%7F/pin"},
      {"unclosed bracket falls back", "http://[::1/x?q", "http://[::1/x"},
      {"bad port falls back", "http://host:port/x?q", "http://host:port/x"},
      {"colon in first relative segment", "1a:b?c", "1a:b"},
      {"cut at 256", "/" + std::string(299, 'a'), "/" + std::string(255, 'a')},
      {"cut counts characters", "/" + Repeat("\u00E4", 299) + "%", "/" + Repeat("\u00E4", 255)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RedactPath(c.in), c.want);
  }
}

}  // namespace
}  // namespace kalvento::domain::monitoring
