/*
 * Runs Resolve over in-memory requests and checks both its results: the station placed in the
 * context and the body that the next handler can still read. Serve wraps a recording handler in
 * Resolve and returns what that handler saw, while JSONRequest supplies bodies that arrive in
 * small pieces, so that the read-ahead has to join them. Refusals go through a response recorder
 * instead, because Serve throws the answer away.
 */
#include "internal/httpapi/station/station.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::station {
namespace {

// A body that hands out at most `chunk` bytes per read, as a socket does,
// and fails after its data when `fault` is set.
class ChunkedBody : public httpx::Body {
 public:
  // The chunk must be above zero, since a read of 0 bytes counts as the end of the body.
  ChunkedBody(std::string data, std::size_t chunk, errs::Error fault = {})
      : data_(std::move(data)), chunk_(chunk), fault_(std::move(fault)) {}
  errs::Result<std::size_t> Read(std::span<char> buffer) override {
    if (pos_ == data_.size()) {
      // The fault repeats on every read past the data, so the read-ahead can swallow it and the
      // next handler still meets it.
      if (fault_) return errs::Fail(fault_);
      return 0;
    }
    const std::size_t n = std::min({buffer.size(), chunk_, data_.size() - pos_});
    data_.copy(buffer.data(), n, pos_);
    pos_ += n;
    return n;
  }
  void Close() override { closed = true; }
  // Public so that a test can see whether Close came through the wrapper that Resolve puts around
  // the body.
  bool closed = false;

 private:
  std::string data_;
  std::size_t chunk_;
  errs::Error fault_;
  std::size_t pos_ = 0;
};

class NullWriter : public httpx::ResponseWriter {
 public:
  httpx::Header& header() override { return header_; }
  void WriteHeader(int) override {}
  errs::Result<std::size_t> Write(std::string_view data) override { return data.size(); }
  httpx::WriterCapabilities Capabilities() override { return {}; }

 private:
  httpx::Header header_;
};

// What the next handler saw.
struct Seen {
  // Stays "" as well when Resolve refuses the request and the handler never runs.
  std::string station;
  std::string body;
  errs::Error read_fault;
};

Seen Serve(httpx::Request& r) {
  Seen seen;
  httpx::Handler handler = Resolve([&](httpx::ResponseWriter&, httpx::Request& req) {
    seen.station = From(req.context);
    if (req.body == nullptr) return;
    char buffer[4096];
    for (;;) {
      errs::Result<std::size_t> n = req.body->Read(buffer);
      if (!n) {
        seen.read_fault = n.error();
        return;
      }
      if (*n == 0) return;
      seen.body.append(buffer, *n);
    }
  });
  NullWriter w;
  handler(w, r);
  return seen;
}

httpx::Request JSONRequest(std::string body, std::string content_type = "application/json") {
  httpx::Request r;
  r.method = "POST";
  r.header.Set("Content-Type", content_type);
  r.content_length = static_cast<std::int64_t>(body.size());
  // A body of 20 bytes arrives as 7, 7 and 6. The length is taken above, before the move gives the
  // text away.
  r.body = std::make_unique<ChunkedBody>(std::move(body), 7);
  return r;
}

TEST(ResolveTest, FindsTheStationInHeaderOrJSONBody) {
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::string content_type;
    std::optional<std::int64_t> content_length;  // the body's size when unset
    std::string body;
    std::string want;
  };
  const Case cases[] = {
      {"header wins over body",
       " ws-1 ",
       "application/json",
       {},
       R"({"stationId":"ws-2"})",
       "ws-1"},
      {"blank header counts as missing",
       " \t ",
       "application/json",
       {},
       R"({"stationId":"  ws-2 "})",
       "ws-2"},
      {"charset parameter",
       {},
       "application/json; charset=utf-8",
       {},
       R"({"stationId":"ws-3"})",
       "ws-3"},
      {"media type in upper case", {}, "Application/JSON", {}, R"({"stationId":"ws-3"})", "ws-3"},
      {"length not declared", {}, "application/json", -1, R"({"stationId":"ws-4"})", "ws-4"},
      {"number value", {}, "application/json", {}, R"({"stationId":7})", ""},
      {"null value", {}, "application/json", {}, R"({"stationId":null})", ""},
      {"array body", {}, "application/json", {}, R"([{"stationId":"ws-5"}])", ""},
      {"not JSON", {}, "application/json", {}, R"(stationId=ws-6)", ""},
      {"member name differs in case", {}, "application/json", {}, R"({"stationid":"ws-7"})", ""},
      {"plain text body", {}, "text/plain", {}, R"({"stationId":"ws-8"})", ""},
      {"malformed content type",
       {},
       "application/json; charset",
       {},
       R"({"stationId":"ws-8"})",
       ""},
      {"declared length 0", {}, "application/json", 0, R"({"stationId":"ws-8"})", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r = JSONRequest(c.body, c.content_type);
    if (c.header) r.header.Set("X-Station-Id", *c.header);
    // Among the lengths only 0 keeps the lookup away from the body, so the case with -1 is still
    // read.
    if (c.content_length) r.content_length = *c.content_length;
    const Seen seen = Serve(r);
    EXPECT_EQ(seen.station, c.want);
    // Holds for the cases without a station too, where the body may have been read ahead and put
    // back for nothing.
    EXPECT_EQ(seen.body, c.body);
    EXPECT_EQ(From(r.context), "") << "the outer request keeps its own context";
  }
}

TEST(ResolveTest, OversizedBodyYieldsNoStationButReachesTheHandlerWhole) {
  std::string body = R"({"stationId":"ws-9","pad":")";
  // 2,097,152 bytes of padding exceed the read-ahead of 1,048,577, so the lookup sees a cut object
  // that does not parse and finds no station.
  body.append(2u << 20, 'x');
  body += R"("})";
  httpx::Request r = JSONRequest(body);
  // Resolve moves this body into its wrapper without copying it, so the pointer stays valid as
  // long as r.body lives.
  auto* received = static_cast<ChunkedBody*>(r.body.get());
  const Seen seen = Serve(r);
  EXPECT_EQ(seen.station, "");
  EXPECT_EQ(seen.body.size(), body.size());
  EXPECT_TRUE(seen.body == body);
  r.body->Close();
  EXPECT_TRUE(received->closed);
}

TEST(ResolveTest, ReadFaultKeepsWhatWasRead) {
  const std::string body = R"({"stationId":"ws-10"})";
  const errs::Error reset = errs::New("connection reset");
  httpx::Request r = JSONRequest(body);
  // The 21 bytes come in six reads and the seventh fails; by then the JSON is complete, so the
  // station is still found.
  r.body = std::make_unique<ChunkedBody>(body, 4, reset);
  const Seen seen = Serve(r);
  EXPECT_EQ(seen.station, "ws-10");
  EXPECT_EQ(seen.body, body);
  EXPECT_EQ(seen.read_fault, reset);
}

TEST(ResolveTest, RefusesTextThatCannotNameAStation) {
  std::string arbitrary;
  // Runs from '!' to 'z' (33 + 89 = 122), so there is no space for the trimming to remove.
  for (int i = 0; i < 5000; ++i) arbitrary.push_back(static_cast<char>('!' + i % 90));
  struct Case {
    const char* name;
    std::optional<std::string> header;
    std::string body;
  } cases[] = {
      {"5,000 arbitrary characters", arbitrary, "{}"},
      {"capital letter", "WS-1", "{}"},
      {"path in the body", {}, R"({"stationId":"../../x"})"},
      {"zero byte in the body", {}, R"({"stationId":"ws\u0000"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r = JSONRequest(c.body);
    if (c.header) r.header.Set("X-Station-Id", *c.header);
    bool reached = false;
    httpx::ResponseRecorder w;
    Resolve([&](httpx::ResponseWriter&, httpx::Request&) { reached = true; })(w, r);
    EXPECT_FALSE(reached);
    EXPECT_EQ(w.code(), 400);
    EXPECT_NE(w.body().find(R"("code":"request.invalid_parameter")"), std::string::npos);
    EXPECT_NE(w.body().find(R"("parameter":"stationId")"), std::string::npos) << w.body();
  }
}

TEST(ResolveTest, NoBodyNoHeaderNoStation) {
  httpx::Request r;
  r.method = "GET";
  // The request has no body at all, so the lookup must end on the null pointer before any read.
  EXPECT_EQ(Serve(r).station, "");
  EXPECT_EQ(From(WithID(ctx::Background(), "ws-11")), "ws-11");
}

}  // namespace
}  // namespace kalvento::httpapi::station
