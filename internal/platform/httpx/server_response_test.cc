/*
 * Checks AppendEditedHead against a slow, plain model of the same job, and FindAnswerFields on a
 * small header. The model, EditedInPlace, edits a copy of the header field by field and then
 * prints it. The main test compares the two byte for byte over each pairing of version, status,
 * header and edits, so the order of the fields counts as well as their values.
 */
#include "internal/platform/httpx/server_response.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace kalvento::httpx::srv {
namespace {

// The head as the fields would go out after editing them in place:
// Transfer-Encoding removed, then each edit made with Set and Del.
std::string EditedInPlace(bool http11, int status, Header h, const HeadEdits& e) {
  h.Del("Transfer-Encoding");
  if (e.content_length) h.Set("Content-Length", std::to_string(*e.content_length));
  if (e.chunked) h.Set("Transfer-Encoding", "chunked");
  // For HTTP/1.0 kClose leaves no Connection field at all, since closing is that version's
  // default.
  if (e.connection == HeadEdits::Connection::kClose) {
    h.Del("Connection");
    if (http11) h.Set("Connection", "close");
  } else if (e.connection == HeadEdits::Connection::kKeepAlive) {
    h.Set("Connection", "keep-alive");
  }
  if (e.date) h.Set("Date", CurrentHTTPDate());
  // Fields that are not tokens stay out; line breaks in values go as blanks.
  std::string out = http11 ? "HTTP/1.1 " : "HTTP/1.0 ";
  // Just two reason phrases are known here, so a status other than 200 or 404 in the test needs
  // its own text added.
  out += std::to_string(status) + (status == 200 ? " OK\r\n" : " Not Found\r\n");
  for (const auto& [name, value] : h.fields()) {
    if (name.find_first_of(" :\r\n") != std::string_view::npos) continue;
    std::string v(value);
    for (char& c : v) {
      // Each CR and LF becomes its own blank: "line\r\nbreak" goes out with two blanks between the
      // words.
      if (c == '\r' || c == '\n') c = ' ';
    }
    out += std::string(name) + ": " + v + "\r\n";
  }
  return out + "\r\n";
}

TEST(AppendEditedHeadTest, SendsTheBytesOfTheFieldsEditedInPlace) {
  using Connection = HeadEdits::Connection;
  Header plain;
  plain.Add("Content-Type", "text/plain");
  plain.Add("X-Request-Id", "r1");
  Header framed;  // a handler's framing fields, duplicated, among others
  framed.Add("Transfer-Encoding", "gzip");
  framed.Add("Connection", "upgrade");
  framed.Add("Content-Length", "99");
  framed.Add("X-A", "line\r\nbreak");
  framed.Add("X-B", "a lone\nline feed");
  framed.Add("X-C", "a lone\rreturn");
  framed.Add("Connection", "close");
  framed.Add("Content-Length", "98");
  framed.Add("Transfer-Encoding", "chunked");
  framed.Add("Date", "Mon, 02 Jan 2006 15:04:05 GMT");
  framed.Add("Bad Name", "x");
  const Header headers[] = {Header(), plain, framed};
  // An empty content_length leaves the handler's own length fields as they are, while 0 is a real
  // value that must be sent.
  const HeadEdits edits[] = {
      {},
      {.content_length = 0, .date = true},
      {.content_length = 12345, .connection = Connection::kClose, .date = true},
      {.content_length = {}, .chunked = true, .connection = Connection::kKeepAlive},
      {.content_length = {}, .chunked = true, .connection = Connection::kClose, .date = true},
      {.content_length = 7, .connection = Connection::kKeepAlive, .date = true},
  };
  for (const bool http11 : {true, false}) {
    for (const int status : {200, 404}) {
      for (std::size_t hi = 0; hi < std::size(headers); ++hi) {
        for (std::size_t ei = 0; ei < std::size(edits); ++ei) {
          SCOPED_TRACE(testing::Message() << "http11 " << http11 << " status " << status
                                          << " header " << hi << " edits " << ei);
          // The server adds a Date only to fields without one.
          HeadEdits e = edits[ei];
          // The framed header carries a Date, so for it the date edit is off in each round.
          e.date = e.date && !FindAnswerFields(headers[hi]).date;
          std::string out = "before";
          // The text already in the buffer must survive, and the 10 bytes of room asked for must
          // not show in the output.
          AppendEditedHead(out, http11, status, headers[hi], e, 10);
          EXPECT_EQ(out, "before" + EditedInPlace(http11, status, headers[hi], e));
        }
      }
    }
  }
}

TEST(FindAnswerFieldsTest, FindsTheFirstConnectionAndAnyLengthOrDate) {
  Header h;
  // The mixed spellings check that names match without regard to case.
  h.Add("connection", "keep-alive");
  h.Add("Connection", "close");
  h.Add("content-length", "3");
  const AnswerFields f = FindAnswerFields(h);
  EXPECT_EQ(f.connection, "keep-alive");
  EXPECT_TRUE(f.content_length);
  EXPECT_FALSE(f.date);
  h.Add("DATE", "x");
  EXPECT_TRUE(FindAnswerFields(h).date);
}

}  // namespace
}  // namespace kalvento::httpx::srv
