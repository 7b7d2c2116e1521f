#include "internal/platform/httpx/handler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpx {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(CookieTest, ParsesCookieHeaderLines) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    Pairs want;
  } cases[] = {
      {"two pairs", {"Cookie-1=v$1; c2=v2"}, {{"Cookie-1", "v$1"}, {"c2", "v2"}}},
      {"no blank after semicolon", {"Cookie-1=v$1;c2=v2"}, {{"Cookie-1", "v$1"}, {"c2", "v2"}}},
      {"quotes removed", {"Cookie-1=\"v$1\"; c2=\"v2\""}, {{"Cookie-1", "v$1"}, {"c2", "v2"}}},
      {"empty value and bare name", {"k1=; flag"}, {{"k1", ""}, {"flag", ""}}},
      {"blanks around pairs and names", {"  ;  a =1 ;; b=2  "}, {{"a", "1"}, {"b", "2"}}},
      {"inner blank kept", {"a=b c"}, {{"a", "b c"}}},
      {"several lines", {"a=1", "b=2; a=3"}, {{"a", "1"}, {"b", "2"}, {"a", "3"}}},
      {"name not a token", {"bad name=x; ok=1; =v; a(b=2"}, {{"ok", "1"}}},
      {"lone or inner quote", {"a=\"b; c=d\"e; f=\"; g=ok"}, {{"g", "ok"}}},
      {"backslash and control byte", {"a=b\\c; d=e\x01; f=g"}, {{"f", "g"}}},
      {"non-ASCII value", {"a=\xC3\xA4; b=1"}, {{"b", "1"}}},
      {"no header", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Request r;
    for (const std::string& line : c.lines) r.header.Add("Cookie", line);
    EXPECT_EQ(r.Cookies(), c.want);
  }

  Request r;
  r.header.Add("Cookie", "kalvento_session=; other=x");
  r.header.Add("Cookie", "kalvento_session=\"tok\"; c1=v1; c1=v2");
  EXPECT_EQ(r.Cookie("kalvento_session"), "");
  EXPECT_EQ(r.Cookie("c1"), "v1");
  EXPECT_EQ(r.Cookie("missing"), std::nullopt);
  EXPECT_EQ(r.Cookie(""), std::nullopt);
}

TEST(BodyTest, ReadAllStopsAtTheLimit) {
  const std::string data(40000, 'x');
  auto body = StringBody(data);
  EXPECT_EQ(ReadAll(*body).value(), data);

  auto exact = StringBody(data);
  EXPECT_EQ(ReadAll(*exact, data.size()).value(), data);

  auto over = StringBody(data);
  const auto got = ReadAll(*over, data.size() - 1);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), kErrBodyTooLarge);
}

TEST(RequestTest, TargetQueryAndPathValues) {
  Request r;
  r.url = ParseTarget("/api/v1/orders/a%20b?size=10&size=20&name=Erika+M").value();
  EXPECT_EQ(r.url.path, "/api/v1/orders/a b");
  EXPECT_EQ(r.url.EscapedPath(), "/api/v1/orders/a%20b");
  const Values q = r.Query();
  EXPECT_EQ(q.Last("size"), "20");
  EXPECT_EQ(q.Get("name"), "Erika M");

  EXPECT_EQ(r.PathValue("number"), "");
  r.SetPathValue("number", "7");
  EXPECT_EQ(r.PathValue("number"), "7");

  EXPECT_FALSE(ParseTarget("orders").has_value());
  EXPECT_EQ(ParseTarget("*").value().path, "*");
}

// A middleware writer that passes everything, capabilities included, to the
// recorder it wraps.
class Wrapped : public ResponseWriter {
 public:
  explicit Wrapped(ResponseWriter& inner) : inner_(inner) {}
  Header& header() override { return inner_.header(); }
  void WriteHeader(int status) override { inner_.WriteHeader(status); }
  errs::Result<std::size_t> Write(std::string_view d) override { return inner_.Write(d); }
  WriterCapabilities Capabilities() override { return inner_.Capabilities(); }

 private:
  ResponseWriter& inner_;
};

// A writer that could flush, take the connection over and move deadlines,
// but names only what its constructor was told to.
class Named final : public ResponseRecorder, public Hijacker, public DeadlineSetter {
 public:
  explicit Named(WriterCapabilities (*named)(Named&)) : named_(named) {}
  errs::Result<std::unique_ptr<Conn>> Hijack() override {
    hijacked_ = true;
    return errs::Fail(kErrHijacked);
  }
  errs::Result<void> SetWriteDeadline(std::chrono::steady_clock::time_point) override {
    ++deadlines_;
    return {};
  }
  errs::Result<void> SetReadDeadline(std::chrono::steady_clock::time_point) override {
    ++deadlines_;
    return {};
  }
  WriterCapabilities Capabilities() override { return named_(*this); }

  bool hijacked_ = false;
  int deadlines_ = 0;

 private:
  WriterCapabilities (*named_)(Named&);
};

TEST(ResponseControlTest, ReachesWhatTheWriterNamesThroughWrappers) {
  ResponseRecorder rec;
  Wrapped outer(rec);
  ASSERT_TRUE(Flush(outer).has_value());
  EXPECT_TRUE(rec.flushed());
  EXPECT_EQ(rec.code(), 200);
  EXPECT_TRUE(rec.wrote_header());

  const auto deadline = std::chrono::steady_clock::now();
  EXPECT_EQ(SetWriteDeadline(outer, deadline).error(), kErrNotSupported);
  EXPECT_EQ(SetReadDeadline(outer, deadline).error(), kErrNotSupported);
  EXPECT_EQ(Hijack(outer).error(), kErrNotSupported);

  Named all(
      [](Named& n) { return WriterCapabilities{.flusher = &n, .hijacker = &n, .deadlines = &n}; });
  Wrapped twice_outer(all);
  Wrapped twice(twice_outer);
  EXPECT_EQ(Hijack(twice).error(), kErrHijacked);
  EXPECT_TRUE(all.hijacked_);
  EXPECT_TRUE(SetWriteDeadline(twice, deadline).has_value());
  EXPECT_TRUE(SetReadDeadline(twice, deadline).has_value());
  EXPECT_EQ(all.deadlines_, 2);
}

// A capability a writer implements but does not name is not offered: no
// lookup finds it by the writer's type.
TEST(ResponseControlTest, AnUnnamedCapabilityIsNotFound) {
  Named none([](Named&) { return WriterCapabilities{}; });
  Wrapped outer(none);
  const auto deadline = std::chrono::steady_clock::now();
  for (ResponseWriter* w :
       {static_cast<ResponseWriter*>(&none), static_cast<ResponseWriter*>(&outer)}) {
    EXPECT_EQ(Flush(*w).error(), kErrNotSupported);
    EXPECT_EQ(Hijack(*w).error(), kErrNotSupported);
    EXPECT_EQ(SetWriteDeadline(*w, deadline).error(), kErrNotSupported);
    EXPECT_EQ(SetReadDeadline(*w, deadline).error(), kErrNotSupported);
  }
  EXPECT_FALSE(none.flushed());
  EXPECT_FALSE(none.hijacked_);
  EXPECT_EQ(none.deadlines_, 0);
}

TEST(ResponseRecorderTest, SnapshotsHeadersAtTheStatus) {
  ResponseRecorder rec;
  rec.header().Set("X-Before", "1");
  rec.WriteHeader(103);  // informational: not the answer
  EXPECT_FALSE(rec.wrote_header());
  rec.WriteHeader(201);
  rec.header().Set("X-After", "1");
  rec.WriteHeader(500);  // a second status is ignored
  ASSERT_TRUE(rec.Write("ab").has_value());
  ASSERT_TRUE(rec.Write("c").has_value());
  EXPECT_EQ(rec.code(), 201);
  EXPECT_EQ(rec.body(), "abc");
  EXPECT_TRUE(rec.result_header().Has("X-Before"));
  EXPECT_FALSE(rec.result_header().Has("X-After"));
  EXPECT_TRUE(rec.header().Has("X-After"));
  EXPECT_FALSE(rec.flushed());

  ResponseRecorder implicit;
  ASSERT_TRUE(implicit.Write("x").has_value());
  EXPECT_EQ(implicit.code(), 200);
  EXPECT_THROW(ResponseRecorder().WriteHeader(99), errs::Panic);
}

TEST(StatusTextTest, KnownAndUnknownCodes) {
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(413), "Request Entity Too Large");
  EXPECT_EQ(StatusText(599), "");
}

}  // namespace
}  // namespace kalvento::httpx
