/*
 * Runs the HTTP server over loopback sockets and checks the bytes, field values and timings that a
 * client sees. A test typically wraps a handler lambda in Options, adjusts limits or timeouts,
 * hands the result to a TestServer, sends hand-written request text through a RawClient and parses
 * the reply with ReadAnswer. Handlers run on the server's threads, so what they observe comes back
 * through a mutex, an atomic, a promise or a shared_ptr. Locals that a handler captures by
 * reference are declared before the TestServer, so they outlive it. The table-driven server tests
 * start a fresh server and connection for each case, which keeps one case's closed connection or
 * altered limits out of the next.
 */
#include "internal/platform/httpx/server.h"

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::httpx {
namespace {

using namespace std::chrono_literals;
using servertest::Answer;
using servertest::RawClient;
using servertest::ReadAnswer;
using servertest::RunCommand;
using servertest::TempDir;
using servertest::TestServer;
using ::testing::HasSubstr;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// Sets just the handler and the logger; limits and timeouts keep their defaults. A test that
// depends on one of those must set it on the returned value before the TestServer is built from
// it.
ServerOptions Options(Handler handler) {
  ServerOptions o;
  o.handler = std::move(handler);
  o.error_log = logx::Logger();  // quiet unless a test captures it
  return o;
}

// Waits for a future in bounded time.
template <class T>
bool Ready(std::future<T>& f, std::chrono::milliseconds d = 5000ms) {
  // Waits without consuming the value, so the caller still calls get() afterwards. A time-out
  // gives false, which turns a handler that never reports into a failed assertion instead of a
  // test that hangs.
  return f.wait_for(d) == std::future_status::ready;
}

TEST(ServerTest, ServesPipelinedRequestsOnOneConnectionInOrder) {
  sync::Mutex mu;
  std::vector<std::string> seen;
  std::vector<std::string> peers;
  TestServer ts(Options([&](ResponseWriter& w, Request& r) {
    {
      // Both vectors are filled on a server thread and read on the test's thread, so both sides
      // take the lock. The block ends before the write below, so the lock is not held across
      // network output.
      sync::MutexLock lock(mu);
      // The six parts are joined by single spaces. An empty query therefore leaves two spaces in a
      // row, as in "GET /a  example 1 HTTP/1.1", and the expectations further down rely on that.
      seen.push_back(r.method + " " + r.url.path + " " + r.url.raw_query + " " + r.host + " " +
                     r.header.Get("X-Seq") + " " + r.proto);
      peers.push_back(r.remote_addr);
    }
    w.header().Set("Content-Type", "text/plain");
    errs::Discard(w.Write("hello " + r.url.path));
  }));

  RawClient c(ts.port());
  // All three requests leave in one write, so later ones can already be waiting while the first is
  // answered. The lone CRLF before the third request line is an empty line that the server has to
  // skip rather than take for a broken request.
  ASSERT_TRUE(
      c.Send("GET /a HTTP/1.1\r\nHost: example\r\nX-Seq: 1\r\n\r\n"
             "HEAD /b HTTP/1.1\r\nHost: example\r\nX-Seq: 2\r\n\r\n"
             "\r\nGET /c?x=1 HTTP/1.1\r\nHost: example\r\nX-Seq: 3\r\n\r\n"));
  const Answer a = ReadAnswer(c);
  // A HEAD answer announces a length without sending a body. The reader has to be told, or it
  // would look for those 8 bytes at the start of the third answer.
  const Answer b = ReadAnswer(c, /*head_only=*/true);
  const Answer d = ReadAnswer(c);

  ASSERT_TRUE(a.ok && b.ok && d.ok);
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "hello /a");
  // "hello /a" is 6 + 2 = 8 bytes.
  EXPECT_EQ(a.Field("content-length"), "8");
  EXPECT_EQ(a.Field("content-type"), "text/plain");
  EXPECT_THAT(a.Field("date").value_or(""),
              ::testing::MatchesRegex("[A-Z][a-z]{2}, [0-9]{2} [A-Z][a-z]{2} [0-9]{4} "
                                      "[0-9]{2}:[0-9]{2}:[0-9]{2} GMT"));
  // HTTP/1.1 connections persist by default, so an answer that keeps the connection open needs no
  // such field.
  EXPECT_EQ(a.Field("connection"), std::nullopt);
  // HEAD: the length GET would have, no body.
  EXPECT_EQ(b.Field("content-length"), "8");
  EXPECT_EQ(d.body, "hello /c");
  // Bytes left over here would mean that an answer was longer than its framing said.
  EXPECT_TRUE(c.buffer().empty());

  sync::MutexLock lock(mu);
  EXPECT_THAT(seen,
              ::testing::ElementsAre("GET /a  example 1 HTTP/1.1", "HEAD /b  example 2 HTTP/1.1",
                                     "GET /c x=1 example 3 HTTP/1.1"));
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_THAT(peers[0], ::testing::StartsWith("127.0.0.1:"));
  // The address includes the client's port, so equal values show that the first and third request
  // came over the same connection.
  EXPECT_EQ(peers[0], peers[2]);
}

// Checks how the length of an answer is conveyed: by Content-Length, by chunked coding, or by the
// end of the connection. The outcome depends on the protocol version, the method, the status, the
// size, and whether the body was written, flushed or handed over whole.
TEST(ServerTest, FramesAnswers) {
  // The two sizes lie on either side of the point where a plain Write stops waiting for the total:
  // 20000 bytes still get a length, 70000 are chunked. The handlers below capture both strings by
  // reference, so they must be declared before the table.
  const std::string document_body(20000, 'd');
  const std::string long_body(70000, 'x');
  struct Case {
    std::string name;
    std::string request;
    Handler handler;
    bool head_only = false;
    // A nullopt value demands that the field is absent; a field not listed here is not checked.
    std::vector<std::pair<std::string, std::optional<std::string>>> fields;
    std::string body;
    // When true, the client must see the connection end after the answer. False leaves that
    // unchecked.
    bool closes = false;
  };
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  // In the rows with line breaks, CR and LF are each replaced by one space. "1\r\nX-B: 2\nz" thus
  // arrives as "1  X-B: 2 z", with two spaces and then one, and no X-B field comes into being.
  const Case cases[] = {
      {"short answer gets a length",
       get,
       [](ResponseWriter& w, Request&) { errs::Discard(w.Write("hello")); },
       false,
       {{"content-length", "5"}, {"transfer-encoding", std::nullopt}},
       "hello"},
      {"a line break in a field value is sent as a space",
       get,
       [](ResponseWriter& w, Request&) { w.header().Set("X-A", "1\r\nX-B: 2\nz"); },
       false,
       {{"x-a", "1  X-B: 2 z"}, {"x-b", std::nullopt}},
       ""},
      {"nothing written",
       get,
       [](ResponseWriter&, Request&) {},
       false,
       {{"content-length", "0"}},
       ""},
      {"a document-sized answer gets a length",
       get,
       [&](ResponseWriter& w, Request&) { errs::Discard(w.Write(document_body)); },
       false,
       {{"content-length", "20000"}, {"transfer-encoding", std::nullopt}},
       document_body},
      {"long answer is chunked",
       get,
       [&](ResponseWriter& w, Request&) { errs::Discard(w.Write(long_body)); },
       false,
       {{"content-length", std::nullopt}, {"transfer-encoding", "chunked"}},
       long_body},
      {"a long answer handed over whole keeps its length",
       get,
       [&](ResponseWriter& w, Request&) { errs::Discard(w.WriteOwned(long_body)); },
       false,
       {{"content-length", "70000"}, {"transfer-encoding", std::nullopt}},
       long_body},
      {"handed over behind a write",
       get,
       [&](ResponseWriter& w, Request&) {
         // These two bytes have not been sent when the large body is handed over, so one length
         // can still cover both: 2 + 70000 = 70002.
         errs::Discard(w.Write("ab"));
         errs::Discard(w.WriteOwned(long_body));
       },
       false,
       {{"content-length", "70002"}, {"transfer-encoding", std::nullopt}},
       "ab" + long_body},
      {"written behind a long answer handed over",
       get,
       [&](ResponseWriter& w, Request&) {
         // Handing over the body does not end the answer. Another write follows, so 70000 would be
         // the wrong length to announce and the answer has to be chunked.
         errs::Discard(w.WriteOwned(long_body));
         errs::Discard(w.Write("yz"));
       },
       false,
       {{"transfer-encoding", "chunked"}},
       long_body + "yz"},
      {"HEAD of a long answer handed over",
       "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n",
       [&](ResponseWriter& w, Request&) { errs::Discard(w.WriteOwned(long_body)); },
       true,
       {{"content-length", "70000"}, {"transfer-encoding", std::nullopt}},
       ""},
      {"flush starts a chunked answer",
       get,
       [](ResponseWriter& w, Request&) {
         // The flush sends the head while the total is still unknown, so even this 4-byte answer
         // is chunked.
         errs::Discard(w.Write("ab"));
         errs::Discard(Flush(w));
         errs::Discard(w.Write("cd"));
       },
       false,
       {{"transfer-encoding", "chunked"}},
       "abcd"},
      {"declared length is kept",
       get,
       [&](ResponseWriter& w, Request&) {
         // A length set by the handler takes precedence over chunking, although the writes of 1000
         // and 69000 bytes together exceed what would get a computed length.
         w.header().Set("Content-Length", "70000");
         errs::Discard(w.Write(long_body.substr(0, 1000)));
         errs::Discard(w.Write(long_body.substr(1000)));
       },
       false,
       {{"content-length", "70000"}, {"transfer-encoding", std::nullopt}},
       long_body},
      {"no content carries no body",
       get,
       [](ResponseWriter& w, Request&) {
         w.WriteHeader(204);
         auto r = w.Write("x");
         // The handler reports a wrong result through a field of its answer. The loop below
         // expects X-Bad to be absent in all cases, so this row needs no expectation of its own.
         if (r || !errs::Is(r.error(), kErrBodyNotAllowed)) w.header().Set("X-Bad", "1");
       },
       false,
       {{"content-length", std::nullopt}, {"transfer-encoding", std::nullopt}},
       ""},
      {"HEAD gets the length without the body",
       "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n",
       [](ResponseWriter& w, Request&) { errs::Discard(w.Write("hello")); },
       true,
       {{"content-length", "5"}},
       ""},
      {"HEAD of a long answer",
       "HEAD / HTTP/1.1\r\nHost: h\r\n\r\n",
       [&](ResponseWriter& w, Request&) { errs::Discard(w.Write(long_body)); },
       true,
       {{"content-length", std::nullopt}, {"transfer-encoding", std::nullopt}},
       ""},
      {"HTTP/1.0 long answer ends with the connection",
       "GET / HTTP/1.0\r\n\r\n",
       [&](ResponseWriter& w, Request&) { errs::Discard(w.Write(long_body)); },
       false,
       {{"content-length", std::nullopt}, {"transfer-encoding", std::nullopt}},
       long_body,
       true},
      {"HTTP/1.0 keep-alive with a length",
       "GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       [](ResponseWriter& w, Request&) { errs::Discard(w.Write("hi")); },
       false,
       {{"connection", "keep-alive"}, {"content-length", "2"}},
       "hi"},
      {"client asks to close",
       "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n",
       [](ResponseWriter& w, Request&) { errs::Discard(w.Write("bye")); },
       false,
       {{"connection", "close"}},
       "bye",
       true},
      {"handler asks to close",
       get,
       [](ResponseWriter& w, Request&) {
         w.header().Set("Connection", "close");
         errs::Discard(w.Write("bye"));
       },
       false,
       {{"connection", "close"}},
       "bye",
       true},
      {"unknown methods reach the handler",
       "BREW /pot HTTP/1.1\r\nHost: h\r\n\r\n",
       [](ResponseWriter& w, Request& r) { errs::Discard(w.Write(r.method)); },
       false,
       {},
       "BREW"},
      {"line breaks in values cannot split the answer",
       get,
       [](ResponseWriter& w, Request&) { w.header().Set("X-Evil", "a\r\nSet-Cookie: x=1"); },
       false,
       {{"x-evil", "a  Set-Cookie: x=1"}, {"set-cookie", std::nullopt}},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestServer ts(Options(c.handler));
    RawClient client(ts.port());
    ASSERT_TRUE(client.Send(c.request));
    const Answer a = ReadAnswer(client, c.head_only);
    ASSERT_TRUE(a.ok) << a.head;
    EXPECT_EQ(a.Field("x-bad"), std::nullopt);
    for (const auto& [name, value] : c.fields) EXPECT_EQ(a.Field(name), value) << name;
    EXPECT_EQ(a.body, c.body);
    if (c.closes) {
      // ReadSome also returns an empty string when its time runs out, so the closed() check after
      // it is what tells an ended connection from a quiet one.
      EXPECT_EQ(client.ReadSome(), "");
      EXPECT_TRUE(client.closed());
    }
  }
}

// Sends two requests in one write, each answered by a body handed over whole. The second answer is
// readable only if the first one's length matched its bytes exactly and the connection stayed
// usable.
TEST(ServerTest, KeepsTheConnectionAfterALongAnswerHandedOver) {
  TestServer ts(Options([](ResponseWriter& w, Request& r) {
    // Fills the body with the last letter of the path, so bytes of one answer turning up in the
    // other would show.
    errs::Discard(w.WriteOwned(std::string(70000, r.url.path.back())));
  }));
  RawClient client(ts.port());
  ASSERT_TRUE(client.Send("GET /a HTTP/1.1\r\nHost: h\r\n\r\nGET /b HTTP/1.1\r\nHost: h\r\n\r\n"));
  const Answer a = ReadAnswer(client);
  const Answer b = ReadAnswer(client);
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_EQ(a.body, std::string(70000, 'a'));
  EXPECT_EQ(b.body, std::string(70000, 'b'));
}

// Answers reuse the storage of earlier ones (their fields, the buffer the
// last bytes go out in): nothing of an earlier answer may show in a later
// one, whether the handlers run on the connection's thread or on workers.
TEST(ServerTest, AnAnswerCarriesNothingOfTheOnesBeforeIt) {
  // A value no default would produce, so finding it in a later answer can only mean that it was
  // carried over.
  constexpr std::string_view kFirstType = "text/x-the-first-answers-own-type";
  for (const bool inline_handlers : {true, false}) {
    SCOPED_TRACE(inline_handlers ? "on the connection's thread" : "on workers");
    ServerOptions o = Options([&](ResponseWriter& w, Request& r) {
      if (r.url.path == "/fields") {
        w.header().Set("X-Only-Here", "1");
        w.header().Set("Content-Type", kFirstType);
        w.WriteHeader(404);
        errs::Discard(w.Write("first answer"));
      } else if (r.url.path == "/large") {
        errs::Discard(w.Write(std::string(70000, 'l')));
      } else {
        errs::Discard(w.Write("plain"));
      }
    });
    // Gives the same result for all methods and paths, so the four requests of one round run in
    // the same kind of place and both ways of running a handler are covered by the two rounds.
    o.runs_inline = [inline_handlers](std::string_view, std::string_view) {
      return inline_handlers;
    };
    TestServer ts(std::move(o));
    RawClient c(ts.port());
    // The plain request is repeated on purpose: once behind an answer with its own status and
    // fields, once behind one of 70000 bytes. The two leave different things behind in reused
    // storage.
    ASSERT_TRUE(
        c.Send("GET /fields HTTP/1.1\r\nHost: h\r\n\r\nGET /plain HTTP/1.1\r\nHost: h\r\n\r\n"
               "GET /large HTTP/1.1\r\nHost: h\r\n\r\nGET /plain HTTP/1.1\r\nHost: h\r\n\r\n"));
    const Answer first = ReadAnswer(c);
    const Answer plain = ReadAnswer(c);
    const Answer large = ReadAnswer(c);
    const Answer after_large = ReadAnswer(c);
    ASSERT_TRUE(first.ok && plain.ok && large.ok && after_large.ok);
    EXPECT_EQ(first.status, 404);
    EXPECT_EQ(first.Field("x-only-here"), "1");
    for (const Answer* a : {&plain, &after_large}) {
      EXPECT_EQ(a->status, 200);
      EXPECT_EQ(a->body, "plain");
      EXPECT_EQ(a->Field("content-length"), "5");
      EXPECT_EQ(a->Field("x-only-here"), std::nullopt);
      // Compares with the first type instead of demanding absence, since the server may add a type
      // of its own to an answer that sets none.
      EXPECT_NE(a->Field("content-type"), std::optional<std::string>(kFirstType));
    }
    EXPECT_EQ(large.body, std::string(70000, 'l'));
    EXPECT_TRUE(c.buffer().empty());
  }
}

TEST(ServerTest, SendsInformationalAnswersBeforeTheFinalOne) {
  // The 103 goes out at once with the fields set so far and leaves the final status open. The 201
  // then decides it, which is why the 500 has no effect.
  TestServer ts(Options([](ResponseWriter& w, Request&) {
    w.header().Set("Link", "</app.css>; rel=preload");
    w.WriteHeader(103);
    w.WriteHeader(201);
    w.WriteHeader(500);  // ignored: the status was decided
    errs::Discard(w.Write("made"));
  }));
  RawClient c(ts.port());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  const Answer early = ReadAnswer(c);
  const Answer final = ReadAnswer(c);
  EXPECT_EQ(early.status, 103);
  EXPECT_EQ(early.Field("link"), "</app.css>; rel=preload");
  EXPECT_EQ(final.status, 201);
  EXPECT_EQ(final.body, "made");
}

TEST(ServerTest, StreamsFlushedChunksBeforeTheHandlerEnds) {
  std::promise<void> go;
  // A shared_future can be copied into the handler's closure; a plain future can only be moved,
  // which would make the closure uncopyable.
  auto go_future = go.get_future().share();
  TestServer ts(Options([go_future](ResponseWriter& w, Request&) {
    errs::Discard(w.Write("first"));
    ASSERT_TRUE(Flush(w));
    // Holds the handler until the client has seen the first chunk. The limit lets the handler end
    // even if the test fails before it sets the promise.
    go_future.wait_for(5s);
    errs::Discard(w.Write("second"));
  }));
  RawClient c(ts.port());
  ASSERT_TRUE(c.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  // Looks at the raw chunk framing because a reader of whole answers would wait for the end, and
  // the end comes only after go is set. The 5 is the size of "first" in hexadecimal.
  EXPECT_TRUE(c.ReadUntil("5\r\nfirst\r\n"));
  EXPECT_THAT(c.buffer(), Not(HasSubstr("second")));
  go.set_value();
  // The zero-sized chunk and the empty line behind it end the answer, so the handler's return must
  // have completed it.
  EXPECT_TRUE(c.ReadUntil("6\r\nsecond\r\n0\r\n\r\n"));
}

TEST(ServerTest, ReadsChunkedUploads) {
  TestServer ts(Options([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.body);
    ASSERT_TRUE(body) << body.error().Message();
    // A chunked body has no length known in advance, which the request reports as -1.
    w.header().Set("X-Declared", std::to_string(r.content_length));
    errs::Discard(w.Write(*body));
  }));

  // A hand-made body with chunk extensions and a trailer.
  RawClient c(ts.port());
  // The body must come out as the 5 and 6 bytes of the two chunks, "hello" and " world". The
  // extension after the first size and the trailer field behind the last chunk are framing and
  // must not show up in it.
  ASSERT_TRUE(
      c.Send("POST /up HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
             "5;name=value\r\nhello\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n"));
  const Answer a = ReadAnswer(c);
  EXPECT_EQ(a.Field("x-declared"), "-1");
  EXPECT_EQ(a.body, "hello world");

  // curl's own chunking of a larger file.
  TempDir dir;
  std::string data;
  // The pattern repeats after 26 bytes, which divides no power of two. A lost or doubled block of
  // such a size therefore shifts the letters and is noticed by the comparison.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('a' + i % 26);
  FILE* f = std::fopen(dir.File("up.bin").c_str(), "wb");
  std::fwrite(data.data(), 1, data.size(), f);
  std::fclose(f);
  const auto r =
      RunCommand("curl -s --max-time 20 -H 'Transfer-Encoding: chunked' --data-binary @" +
                 dir.File("up.bin") + " " + ts.url("http", "/up"));
  EXPECT_EQ(r.exit_code, 0);
  // Compares inside EXPECT_TRUE so that a mismatch prints the size received and not two strings of
  // 300000 bytes.
  EXPECT_TRUE(r.output == data) << r.output.size();
}

TEST(ServerTest, RefusesChunkFramingThatNeverEnds) {
  // A chunk-size line or a trailer that never ends must fail the body read
  // instead of being buffered for as long as the client keeps sending.
  struct Case {
    std::string name;
    std::string framing;
  };
  const Case cases[] = {
      {"chunk extension", "1;ext="},
      {"trailer", "3\r\nabc\r\n0\r\nX-Trailer: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o = Options([](ResponseWriter& w, Request& r) {
      auto body = ReadAll(*r.body);
      w.WriteHeader(body ? 200 : 400);
      errs::Discard(w.Write(body ? "read" : body.error().Message()));
    });
    // Far below the 64 x 16 KiB = 1 MiB of filler the client offers, so the refusal has to come
    // while the client is still sending.
    o.max_header_bytes = 4096;
    TestServer ts(std::move(o));

    RawClient client(ts.port());
    // Sends from a second thread: the server may stop reading at any point, and a blocked Send on
    // the test's thread would keep it from ever reading the answer.
    std::thread sender([&] {
      if (!client.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                       c.framing)) {
        return;
      }
      const std::string filler(16 * 1024, 'a');
      for (int i = 0; i < 64; ++i) {
        if (!client.Send(filler)) return;
      }
    });
    const Answer a = ReadAnswer(client);
    ::shutdown(client.fd(), SHUT_RDWR);
    // The shutdown just before makes a Send that is still blocked fail, so this join cannot wait
    // forever. The order of the two must stay.
    sender.join();

    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 400);
    EXPECT_THAT(a.body, HasSubstr("too long"));
  }
}

TEST(ServerTest, RefusesABareLFInChunkFramingAtOnce) {
  ServerOptions o = Options([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.body);
    w.WriteHeader(body ? 200 : 400);
    errs::Discard(w.Write(body ? "read" : body.error().Message()));
  });
  TestServer ts(std::move(o));
  // The client gives up after 3 seconds, so an answer that waited for a longer server deadline
  // would fail the test.
  RawClient client(ts.port(), 3000ms);
  // The client keeps the connection open: the answer must not wait for the
  // request deadline.
  ASSERT_TRUE(
      client.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\nabc"));
  const Answer a = ReadAnswer(client);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.status, 400);
  EXPECT_THAT(a.body, HasSubstr("bare LF"));
}

TEST(ServerTest, SendsContinueOnlyWhenTheHandlerReadsTheBody) {
  TestServer ts(Options([](ResponseWriter& w, Request& r) {
    if (r.url.path == "/reject") {
      // Returns without touching the body, so nothing asks the client to send it.
      w.WriteHeader(401);
      return;
    }
    errs::Discard(w.Write(*ReadAll(*r.body)));
  }));

  RawClient reader(ts.port());
  ASSERT_TRUE(reader.Send(
      "POST /echo HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  // The 100 must arrive before any body byte exists: the client sends "hello" only after reading
  // it, while the handler is already waiting in ReadAll.
  const Answer go_ahead = ReadAnswer(reader);
  EXPECT_EQ(go_ahead.status, 100);
  ASSERT_TRUE(reader.Send("hello"));
  const Answer echoed = ReadAnswer(reader);
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body, "hello");

  // Answered without reading: no go-ahead, and the connection cannot carry
  // another request since the client may still send the body.
  RawClient rejected(ts.port());
  ASSERT_TRUE(rejected.Send(
      "POST /reject HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n"));
  const Answer no = ReadAnswer(rejected);
  EXPECT_EQ(no.status, 401);
  EXPECT_EQ(no.Field("connection"), "close");
  EXPECT_EQ(rejected.ReadSome(), "");
  EXPECT_TRUE(rejected.closed());
}

// Uploads twice the limit or exactly the limit and records how far the handler gets. The limit is
// inclusive, and it takes effect during reading: a declared length that is too large still lets
// the handler run.
TEST(ServerTest, EnforcesTheBodyLimitWhileReading) {
  constexpr std::int64_t kLimit = 1 << 20;
  struct Case {
    std::string name;
    std::size_t size;
    bool chunked;
    bool too_large;
  };
  const Case cases[] = {
      {"declared length above the limit", 2 << 20, false, true},
      {"chunked body above the limit", 2 << 20, true, true},
      {"chunked body exactly at the limit", kLimit, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::int64_t declared = 0;
      std::size_t read = 0;
      errs::Error err;
    };
    // Shared between the handler and the test. The test reads it after the answer has arrived,
    // when the handler's loop has already stored its results.
    auto seen = std::make_shared<Seen>();
    ServerOptions o = Options([seen](ResponseWriter& w, Request& r) {
      seen->declared = r.content_length;
      char buf[32 * 1024];
      for (;;) {
        // A read of zero bytes is the end of the body; a failure, including the one at the limit,
        // comes back as an error instead. The handler itself turns that into the 413.
        auto n = r.body->Read(buf);
        if (!n) {
          seen->err = n.error();
          w.WriteHeader(413);
          return;
        }
        if (*n == 0) break;
        seen->read += *n;
      }
      errs::Discard(w.Write("fine"));
    });
    // Chosen per method and path, where -1 stands for no limit. The request below has to be a POST
    // to /small for the limit to apply.
    o.body_limit = [](std::string_view method, std::string_view path) -> std::int64_t {
      return method == "POST" && path == "/small" ? kLimit : -1;
    };
    TestServer ts(std::move(o));

    RawClient client(ts.port());
    std::thread sender([&] {
      std::string head = "POST /small HTTP/1.1\r\nHost: h\r\n";
      head += c.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                        : "Content-Length: " + std::to_string(c.size) + "\r\n\r\n";
      if (!client.Send(head)) return;
      const std::string block(64 * 1024, 'z');
      // 2 MiB make 32 blocks of 64 KiB, and the limit of 1 MiB makes 16, so the row at the limit
      // ends exactly on a block. Sending stops early once the server has closed the connection.
      for (std::size_t sent = 0; sent < c.size; sent += block.size()) {
        const std::string frame = c.chunked ? servertest::ChunkFrame(block) : block;
        if (!client.Send(frame)) return;
      }
      if (c.chunked) client.Send("0\r\n\r\n");
    });
    const Answer a = ReadAnswer(client);
    sender.join();

    ASSERT_TRUE(a.ok);
    EXPECT_EQ(seen->declared, c.chunked ? -1 : static_cast<std::int64_t>(c.size));
    if (c.too_large) {
      EXPECT_EQ(a.status, 413);
      EXPECT_TRUE(errs::Is(seen->err, kErrBodyTooLarge)) << seen->err.Message();
      // The handler receives all bytes up to the limit, 1048576, before the error; nothing allowed
      // is withheld and nothing beyond it is delivered.
      EXPECT_EQ(seen->read, static_cast<std::size_t>(kLimit));
      EXPECT_EQ(a.Field("connection"), "close");
      EXPECT_EQ(client.ReadSome(), "");
      EXPECT_TRUE(client.closed());
    } else {
      EXPECT_EQ(a.status, 200);
      EXPECT_EQ(seen->read, c.size);
      EXPECT_EQ(a.Field("connection"), std::nullopt);
    }
  }
}

// A chunk whose announced size passes the body limit is refused as soon as
// its size line arrives: its bytes, which the client may never send, are
// not waited for until the read deadline.
TEST(ServerTest, RefusesAChunkAnnouncedPastTheBodyLimitAtOnce) {
  constexpr std::int64_t kLimit = 1 << 20;
  struct Case {
    std::string name;
    std::string framing;
  };
  // Chunk sizes are hexadecimal: 1000000 is 16 MiB against a limit of 1 MiB. The larger ones pass
  // the range of signed and then of unsigned 64-bit numbers and must not wrap into a small size.
  // In the last row 0x100000 equals the limit by itself, but the 16 bytes read before bring the
  // total to 1048592.
  const Case cases[] = {
      {"16 MiB", "1000000\r\n"},
      {"2^63", "8000000000000000\r\n"},
      {"2^64 - 1", "ffffffffffffffff\r\n"},
      {"19 hexadecimal digits", "1000000000000000000\r\n"},
      {"with an extension", "1000000;name=value\r\n"},
      {"a small chunk, then one that passes the limit", "10\r\n0123456789abcdef\r\n100000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto seen = std::make_shared<errs::Error>();
    ServerOptions o = Options([seen](ResponseWriter& w, Request& r) {
      auto body = ReadAll(*r.body);
      if (!body) *seen = body.error();
      // Tells a body over the limit from broken framing, so a size too long for 64 bits must be
      // reported as too large here and not as malformed.
      w.WriteHeader(body ? 200 : errs::Is(body.error(), kErrBodyTooLarge) ? 413 : 400);
    });
    o.body_limit = [](std::string_view, std::string_view) -> std::int64_t { return kLimit; };
    TestServer ts(std::move(o));
    // The client keeps the connection open and sends nothing more: the
    // answer must come long before the read deadline.
    RawClient client(ts.port(), 3000ms);
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" +
                            c.framing));
    const Answer a = ReadAnswer(client);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.status, 413);
    EXPECT_TRUE(errs::Is(*seen, kErrBodyTooLarge)) << seen->Message();
    EXPECT_EQ(a.Field("connection"), "close");
  }

  // Without a limit the same sizes are read as they come; a size that 64
  // bits cannot hold is then malformed framing.
  ServerOptions o = Options([](ResponseWriter& w, Request& r) {
    auto body = ReadAll(*r.body);
    w.WriteHeader(body ? 200 : 400);
  });
  TestServer ts(std::move(o));
  RawClient client(ts.port(), 3000ms);
  ASSERT_TRUE(
      client.Send("POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                  "1000000000000000000\r\n"));
  const Answer a = ReadAnswer(client);
  ASSERT_TRUE(a.ok);
  EXPECT_EQ(a.status, 400);
}

TEST(ServerTest, RefusesRequestsItCannotRead) {
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  // Each row is refused before a handler runs. The pairing of a length with a transfer coding
  // gives 501 or 400 depending on which field comes first, and both orders are pinned.
  // 9223372036854775808 is 2^63, one more than a signed 64-bit count can hold.
  const Case cases[] = {
      {"head above the limit",
       "GET / HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(8000, 'a') + "\r\n\r\n", 431},
      {"garbage", "NOT HTTP AT ALL\r\n\r\n", 400},
      {"HTTP/1.1 without Host", "GET / HTTP/1.1\r\n\r\n", 400},
      {"unknown protocol version", "GET / HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"unknown expectation", "GET / HTTP/1.1\r\nHost: h\r\nExpect: magic\r\n\r\n", 417},
      // Bodies framed in a way a proxy in front may read differently: the
      // bytes after the head must never be served as a request of their own.
      {"transfer coding other than chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip\r\n\r\n"
       "GET /smuggled HTTP/1.1\r\nHost: h\r\n\r\n",
       501},
      {"chunked not the last coding",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked, identity\r\n\r\n"
       "0\r\n\r\n",
       501},
      {"two coding fields",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: identity\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       501},
      {"length and chunked",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n"
       "Transfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       501},
      {"chunked and length",
       "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n"
       "Content-Length: 5\r\n\r\n0\r\n\r\n",
       400},
      {"length beyond a signed 64-bit count",
       "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 9223372036854775808\r\n\r\n", 400},
      {"bare LF line endings", "GET / HTTP/1.1\nHost: h\n\n", 400},
      {"bare LF after a field", "GET / HTTP/1.1\r\nHost: h\nX-A: a\r\n\r\n", 400},
      // A folded line would hide the coding inside X-A for one reader and
      // not for another.
      {"obsolete line folding",
       "POST / HTTP/1.1\r\nHost: h\r\nX-A: a\r\n Transfer-Encoding: chunked\r\n"
       "Content-Length: 0\r\n\r\n",
       400},
      {"transfer coding in HTTP/1.0",
       "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls = 0;
    ServerOptions o = Options([&](ResponseWriter&, Request&) { ++calls; });
    // Makes the 8000-byte field of the first row exceed the limit, while the other heads stay well
    // below it.
    o.max_header_bytes = 4096;
    TestServer ts(std::move(o));
    RawClient client(ts.port());
    ASSERT_TRUE(client.Send(c.request));
    const Answer a = ReadAnswer(client);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Field("connection"), "close");
    EXPECT_TRUE(a.ok) << "the server closes after the refusal";
    // Zero calls also covers the row with a second request behind the refused head: neither of the
    // two may reach the handler.
    EXPECT_EQ(calls, 0);
  }
}

// Splits a broken head at different points, or puts it behind a good request, because the error
// may be found in the first read, in a later one, or in bytes left over from the previous request.
// The answer must be the same.
TEST(ServerTest, AnswersABrokenHeadHoweverItsBytesArrive) {
  const std::string good = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  struct Case {
    std::string name;
    std::string first;
    std::string later;  // sent once the server has read the first part
    int status;
  };
  const Case cases[] = {
      {"bad field line later", "GET / HTTP/1.1\r\nHost: h\r\n", "Bad Field: x\r\n\r\n", 400},
      {"rest of the version later", "GET / HTTP/1.1", "x\r\nHost: h\r\n\r\n", 400},
      {"unknown version later", "GET / HTTP/", "2.0\r\nHost: h\r\n\r\n", 505},
      {"bare LF later", "GET / HTTP/1.1\r\nHost: h\r\n", "X: y\nZ: w\r\n\r\n", 400},
      {"broken second request, one write", good + "GET / HTTP/1.1\r\nBad Field: x\r\n\r\n", "",
       400},
      {"broken second request later", good + "GET / HTTP/1.1\r\n", "Bad Field: x\r\n\r\n", 400},
      {"bare LF in a second request", good, "GET / HTTP/1.1\nHost: h\r\n\r\n", 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> calls = 0;
    TestServer ts(Options([&](ResponseWriter& w, Request&) {
      ++calls;
      errs::Discard(w.Write("ok"));
    }));
    RawClient client(ts.port());
    ASSERT_TRUE(client.Send(c.first));
    // Derived from the text instead of a flag in the table: a first part that begins with the good
    // request earns one 200 before the refusal and one handler call.
    const bool pipelined = c.first.starts_with(good);
    if (pipelined) {
      const Answer first = ReadAnswer(client);
      EXPECT_EQ(first.status, 200);
    }
    if (!c.later.empty()) {
      // Gives the server time to read the first part, so the rest reaches it in a separate read.
      std::this_thread::sleep_for(50ms);
      ASSERT_TRUE(client.Send(c.later));
    }
    const Answer a = ReadAnswer(client);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Field("connection"), "close");
    EXPECT_TRUE(a.ok) << "the server closes after the refusal";
    EXPECT_EQ(calls, pipelined ? 1 : 0);
  }
}

TEST(ServerTest, DropsAHeadThatArrivesTooSlowly) {
  std::atomic<int> calls = 0;
  ServerOptions o = Options([&](ResponseWriter&, Request&) { ++calls; });
  o.read_header_timeout = 300ms;
  TestServer ts(std::move(o));

  RawClient client(ts.port());
  std::atomic<bool> stop = false;
  // Sends a byte about every 100 ms for up to 3 seconds and never finishes the head. Each gap is
  // shorter than the 300 ms timeout, so a timeout restarted by every byte would not fire; only one
  // counted for the whole head does.
  std::thread trickle([&] {
    if (!client.Send("GET / HTTP/1.1\r\nHost: h\r\n")) return;
    for (int i = 0; i < 30 && !stop; ++i) {
      std::this_thread::sleep_for(100ms);
      if (!client.Send("X")) return;
    }
  });
  const auto start = Clock::now();
  const std::string got = client.ReadAll();
  const auto elapsed = Clock::now() - start;
  // Set before the join so that the thread stops at its next round instead of working through all
  // 30.
  stop = true;
  trickle.join();

  EXPECT_EQ(got, "");
  EXPECT_TRUE(client.closed());
  // Well under the 3 seconds of trickling, so the close must have come from the head deadline and
  // not from the client running out of bytes.
  EXPECT_LT(elapsed, 2s);
  EXPECT_EQ(calls, 0);
}

TEST(ServerTest, ClosesIdleKeptAliveConnectionsAnIdlePeriodAfterTheLastAnswer) {
  struct Case {
    std::string name;
    int requests;
  };
  // A second request comes well within the first idle period, after the
  // connection has stayed open and quiet for a third of it, so that its own
  // idle period ends well after the first one would have.
  const Case cases[] = {{"one request", 1}, {"a second request a while after the first", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions o = Options([](ResponseWriter& w, Request&) { errs::Discard(w.Write("x")); });
    o.idle_timeout = 600ms;
    TestServer ts(std::move(o));
    RawClient client(ts.port());
    for (int i = 0; i < c.requests; ++i) {
      if (i > 0) {
        // A third of the idle period passes in silence, and the connection must still be open to
        // take the second request.
        ASSERT_TRUE(client.QuietFor(200ms));
      }
      ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
      ASSERT_TRUE(ReadAnswer(client).ok);
    }
    // Measured from the last answer. In the two-request case, a period still counted from the
    // first answer would have only about 600 - 200 = 400 ms left and miss the lower bound below.
    const auto start = Clock::now();
    EXPECT_EQ(client.ReadSome(), "");
    EXPECT_TRUE(client.closed());
    const auto idle = Clock::now() - start;
    // Timers never end early; the margin is the answer's way to the client.
    EXPECT_GE(idle, 550ms);
    EXPECT_LT(idle, 3s);
  }
}

TEST(ServerTest, ReadDeadlinesEndABodyThatStalls) {
  struct Case {
    std::string name;
    // Zero means no deadline for the request as a whole, so in that row the deadline set by the
    // handler is what ends the read.
    std::chrono::nanoseconds read_timeout;
    bool handler_sets_deadline;
  };
  const Case cases[] = {
      {"whole-request deadline", 300ms, false},
      {"deadline set by the handler", 0ns, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<std::string> read_error;
    ServerOptions o = Options([&](ResponseWriter& w, Request& r) {
      if (c.handler_sets_deadline) {
        EXPECT_TRUE(SetReadDeadline(w, Clock::now() + 200ms));
      }
      auto body = ReadAll(*r.body);
      read_error.set_value(body ? "" : body.error().Message());
      // The passed read deadline ends reading but not writing, so the handler can still send a
      // status.
      w.WriteHeader(408);
    });
    o.read_timeout = c.read_timeout;
    TestServer ts(std::move(o));
    RawClient client(ts.port());
    // Announces 10 bytes and sends 2, so the handler's ReadAll is left waiting for the other 8.
    ASSERT_TRUE(client.Send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nab"));
    auto f = read_error.get_future();
    ASSERT_TRUE(Ready(f));
    EXPECT_EQ(f.get(), "i/o timeout");
    const Answer a = ReadAnswer(client);
    EXPECT_EQ(a.status, 408);
    EXPECT_EQ(a.Field("connection"), "close");
  }
}

TEST(ServerTest, WriteDeadlineEndsAnAnswerTheClientDoesNotRead) {
  std::promise<std::string> write_error;
  ServerOptions o = Options([&](ResponseWriter& w, Request&) {
    const std::string block(64 * 1024, 'w');
    // Offers up to 1024 x 64 KiB = 64 MiB, meant to be far more than the socket buffers take from
    // a client that never reads, so that a Write has to wait and meets the deadline.
    for (int i = 0; i < 1024; ++i) {
      if (auto r = w.Write(block); !r) {
        write_error.set_value(r.error().Message());
        return;
      }
    }
    // An empty message reports that all writes went through, which the comparison below then
    // rejects. The early return above keeps the promise from being set twice.
    write_error.set_value("");
  });
  o.write_timeout = 300ms;
  TestServer ts(std::move(o));
  RawClient client(ts.port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto f = write_error.get_future();
  ASSERT_TRUE(Ready(f));
  EXPECT_EQ(f.get(), "i/o timeout");
}

TEST(ServerTest, ClientLeavingAfterTheBodyEndsTheRequestContext) {
  struct Case {
    std::string name;
    std::string request;
    bool reset;  // else the orderly end
  };
  const std::string with_body = "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello";
  const std::string without_body = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const Case cases[] = {
      {"with a body", with_body, false},
      {"without a body", without_body, false},
      {"with a body, reset", with_body, true},
      {"without a body, reset", without_body, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::promise<void> waiting;
    std::promise<std::pair<bool, errs::Error>> ended;
    TestServer ts(Options([&](ResponseWriter&, Request& r) {
      // A request without a body has a null body pointer. Where there is one, it is read to its
      // end first, so what comes next on the connection can only be the client leaving or another
      // request.
      if (r.body) errs::Discard(ReadAll(*r.body));
      // The client is still there: the context lives on.
      const bool early = r.context.WaitFor(150ms);
      // Signalled after the quiet wait, so the client cannot leave during the 150 ms in which the
      // context must stay alive.
      waiting.set_value();
      const bool done = r.context.WaitFor(5s);
      // The flag is true for either wrong outcome: the context ended while the client was still
      // connected, or it had not ended within 5 seconds of waiting.
      ended.set_value({early || !done, r.context.Err()});
    }));
    RawClient client(ts.port());
    ASSERT_TRUE(client.Send(c.request));
    auto w = waiting.get_future();
    ASSERT_TRUE(Ready(w));
    if (c.reset) {
      client.Reset();
    } else {
      client.Close();
    }
    auto e = ended.get_future();
    ASSERT_TRUE(Ready(e));
    const auto [wrong, err] = e.get();
    EXPECT_FALSE(wrong);
    EXPECT_TRUE(errs::Is(err, ctx::kCanceled));
  }
}

// Puts three connections in different states when the shutdown starts: one idle, one whose request
// ends within the grace period, and one whose request does not. Shutdown must deal with the first
// two and leave the third to Close.
TEST(ServerTest, ShutdownWaitsForRunningRequestsAndCloseCutsTheRest) {
  std::promise<void> quick_started, stuck_started;
  std::atomic<bool> stuck_cancelled = false;
  TestServer ts(Options([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/quick") {
      quick_started.set_value();
      // Shorter than the 800 ms grace period below, whereas the stuck handler waits up to 10
      // seconds for its context.
      std::this_thread::sleep_for(300ms);
      errs::Discard(w.Write("done"));
    } else if (r.url.path == "/stuck") {
      stuck_started.set_value();
      stuck_cancelled = r.context.WaitFor(10s);
    } else {
      errs::Discard(w.Write("ok"));
    }
  }));

  RawClient idle(ts.port());
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(ReadAnswer(idle).ok);
  RawClient quick(ts.port());
  RawClient stuck(ts.port(), 10000ms);
  ASSERT_TRUE(quick.Send("GET /quick HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(stuck.Send("GET /stuck HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto qs = quick_started.get_future();
  auto ss = stuck_started.get_future();
  // Both handlers must be running before the shutdown begins, or their connections might still
  // count as idle and be closed.
  ASSERT_TRUE(Ready(qs));
  ASSERT_TRUE(Ready(ss));

  auto [grace, cancel] = ctx::WithTimeout(ctx::Background(), 800ms);
  const auto start = Clock::now();
  const auto shut = ts.server().Shutdown(grace);
  cancel();
  ASSERT_FALSE(shut);
  EXPECT_TRUE(errs::Is(shut.error(), ctx::kDeadlineExceeded));
  // The bound lies 100 ms below the grace period to leave some slack; a Shutdown that did not wait
  // for the stuck request would return much earlier.
  EXPECT_GE(Clock::now() - start, 700ms);

  // The running request finished and was told the connection ends.
  const Answer q = ReadAnswer(quick);
  EXPECT_EQ(q.body, "done");
  EXPECT_EQ(q.Field("connection"), "close");
  // The idle connection was closed, the listener too, and Serve returned.
  EXPECT_EQ(idle.ReadSome(), "");
  EXPECT_TRUE(idle.closed());
  const auto served = ts.JoinServe();
  ASSERT_FALSE(served);
  EXPECT_TRUE(errs::Is(served.error(), kErrServerClosed));
  EXPECT_FALSE(RawClient(ts.port()).connected());
  // Running out of grace makes Shutdown return an error but does not cancel the request that is
  // left.
  EXPECT_FALSE(stuck_cancelled);

  ASSERT_TRUE(ts.server().Close());
  // Read directly after Close returns, so Close must have cancelled the context and waited for the
  // handler to store its result.
  EXPECT_TRUE(stuck_cancelled);
  EXPECT_EQ(stuck.ReadAll(), "");
  EXPECT_TRUE(stuck.closed());
}

TEST(ServerTest, ShutdownReturnsOnceOnlyIdleConnectionsAreLeft) {
  TestServer ts(Options([](ResponseWriter& w, Request&) { errs::Discard(w.Write("ok")); }));
  RawClient idle(ts.port());
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(ReadAnswer(idle).ok);
  auto [grace, cancel] = ctx::WithTimeout(ctx::Background(), 5s);
  const auto start = Clock::now();
  EXPECT_TRUE(ts.server().Shutdown(grace));
  cancel();
  // Far below the 5-second grace period, so Shutdown has to return because the idle connection was
  // closed and not because its time ran out.
  EXPECT_LT(Clock::now() - start, 2s);
  EXPECT_EQ(idle.ReadSome(), "");
  EXPECT_TRUE(idle.closed());
}

TEST(ServerTest, DropsTheConnectionOfAFailingHandler) {
  struct Case {
    std::string name;
    std::function<void(ResponseWriter&)> fail;
    std::string logged;  // "" for nothing
    std::string received;
  };
  // Whatever the handler throws, the connection is dropped and no error answer is sent.
  // AbortHandler is the deliberate way to do that and leaves no log line; the others are logged
  // once with their message and a stack.
  const Case cases[] = {
      {"abort", [](ResponseWriter&) { throw AbortHandler{}; }, "", ""},
      {"abort after a flushed start",
       [](ResponseWriter& w) {
         errs::Discard(w.Write("partial"));
         errs::Discard(Flush(w));
         throw AbortHandler{};
       },
       "", "7\r\npartial\r\n"},
      {"panic", [](ResponseWriter&) { throw errs::Panic("boom"); }, "boom", ""},
      {"other exception", [](ResponseWriter&) { throw std::runtime_error("bad thing"); },
       "bad thing", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto capture = std::make_shared<logx::CaptureHandler>();
    ServerOptions o = Options([&](ResponseWriter& w, Request&) { c.fail(w); });
    o.error_log = logx::Logger(capture);
    TestServer ts(std::move(o));
    RawClient client(ts.port());
    ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
    const std::string got = client.ReadAll();
    EXPECT_TRUE(client.closed());
    if (c.received.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_THAT(got, HasSubstr(c.received));
      // The final zero-sized chunk must be missing, since it is what would make the cut answer
      // look complete to the client.
      EXPECT_THAT(got, Not(HasSubstr("0\r\n\r\n")));
    }
    const auto lines = capture->Lines();
    if (c.logged.empty()) {
      EXPECT_THAT(lines, ::testing::IsEmpty());
    } else {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_THAT(lines[0], HasSubstr("level=WARN"));
      EXPECT_THAT(lines[0], HasSubstr("http: panic serving 127.0.0.1:"));
      EXPECT_THAT(lines[0], HasSubstr(c.logged));
      EXPECT_THAT(lines[0], HasSubstr("#0 0x"));  // the stack
    }
  }
}

TEST(ServerTest, HijackHandsOverTheConnectionWithBufferedBytes) {
  std::promise<std::string> after_hijack;
  TestServer ts(Options([&](ResponseWriter& w, Request& r) {
    auto conn = Hijack(w);
    ASSERT_TRUE(conn);
    // After the take-over the ResponseWriter no longer owns the connection, so this write must
    // fail with kErrHijacked. Had it gone out, its bytes would precede the 101.
    auto late = w.Write("x");
    after_hijack.set_value(late ? "" : late.error().Message());
    ASSERT_TRUE((*conn)->Write(r.context, "HTTP/1.1 101 Switching Protocols\r\n\r\n"));
    std::string line;
    char buf[64];
    // The line arrives in two pieces: "hel" came together with the head and is handed out by the
    // taken connection first, and "lo\n" is sent after the 101 was seen.
    while (line.find('\n') == std::string::npos) {
      auto n = (*conn)->Read(r.context, buf);
      if (!n || *n == 0) return;
      line.append(buf, *n);
    }
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& ch : line) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    errs::Discard((*conn)->Write(r.context, line));
    (*conn)->Close();
  }));
  RawClient client(ts.port());
  // The first line travels with the head, so the server has it buffered.
  ASSERT_TRUE(client.Send("GET /ws HTTP/1.1\r\nHost: h\r\nUpgrade: shout\r\n\r\nhel"));
  ASSERT_TRUE(client.ReadUntil("101 Switching Protocols\r\n\r\n"));
  ASSERT_TRUE(client.Send("lo\n"));
  EXPECT_TRUE(client.ReadUntil("HELLO\n"));
  EXPECT_EQ(client.ReadSome(), "");
  EXPECT_TRUE(client.closed());
  auto f = after_hijack.get_future();
  ASSERT_TRUE(Ready(f));
  EXPECT_EQ(f.get(), kErrHijacked.Message());
}

TEST(ServerTest, CapsConnectionsClosingIdleOnesFirst) {
  sync::Mutex mu;
  sync::CondVar cv;
  bool release = false;
  ServerOptions o = Options([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/block") {
      sync::MutexLock lock(mu);
      // The predicate runs with the mutex held, which its annotation tells the thread-safety
      // analysis. The 5-second limit lets the handler finish even if the test stops before it sets
      // release.
      cv.WaitFor(lock, 5s, [&]() KV_REQUIRES(mu) { return release; });
    }
    errs::Discard(w.Write("ok"));
  });
  o.max_connections = 2;
  TestServer ts(std::move(o));
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string block = "GET /block HTTP/1.1\r\nHost: h\r\n\r\n";

  // An idle kept-alive connection makes room for a new one.
  RawClient idle(ts.port());
  ASSERT_TRUE(idle.Send(get));
  ASSERT_TRUE(ReadAnswer(idle).ok);
  RawClient busy(ts.port());
  ASSERT_TRUE(busy.Send(block));
  // The idle and the busy connection already fill the cap of 2, so serving this one requires
  // closing the idle one; the busy one must be spared.
  RawClient third(ts.port());
  ASSERT_TRUE(third.Send(get));
  EXPECT_TRUE(ReadAnswer(third).ok);
  EXPECT_EQ(idle.ReadSome(), "");
  EXPECT_TRUE(idle.closed());

  // Two running requests: the next connection waits until one ends.
  RawClient busy2(ts.port());
  third.Close();
  ASSERT_TRUE(busy2.Send(block));
  // The short 300 ms limit applies to each read of this client. The first one is expected to run
  // out, with the connection waiting for room rather than being refused.
  RawClient waiting(ts.port(), 300ms);
  ASSERT_TRUE(waiting.Send(get));
  EXPECT_EQ(waiting.ReadSome(), "");
  EXPECT_TRUE(waiting.timed_out());
  {
    sync::MutexLock lock(mu);
    // Changed under the mutex so that a handler between its check and its sleep cannot miss the
    // notification.
    release = true;
  }
  cv.NotifyAll();
  EXPECT_TRUE(ReadAnswer(busy).ok);
  std::string got;
  // A single read gives up after 300 ms, so the answer is collected over up to 20 reads, about 6
  // seconds, until the head's end and the body "ok" have arrived.
  for (int i = 0; i < 20 && got.find("\r\n\r\nok") == std::string::npos; ++i) {
    got += waiting.ReadSome();
  }
  EXPECT_THAT(got, HasSubstr("200 OK"));
}

TEST(ServerTest, AtTheCapServesRequestsAlreadyReceivedAndResumesAfterATakeOver) {
  sync::Mutex mu;
  std::vector<std::unique_ptr<Conn>> taken;
  ServerOptions o = Options([&](ResponseWriter& w, Request& r) {
    if (r.url.path == "/take") {
      auto conn = Hijack(w);
      if (!conn) return;
      sync::MutexLock lock(mu);
      // Keeps the connection alive after the handler returns. The next client can then be served
      // only because a taken connection no longer counts, not because it was closed.
      taken.push_back(std::move(*conn));
      return;
    }
    errs::Discard(w.Write("ok" + r.url.path));
  });
  o.max_connections = 1;
  TestServer ts(std::move(o));

  // The only connection keeps its pipelined requests although the acceptor
  // waits for room.
  RawClient pipelined(ts.port());
  ASSERT_TRUE(
      pipelined.Send("GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ReadAnswer(pipelined).body, "ok/1");
  EXPECT_EQ(ReadAnswer(pipelined).body, "ok/2");
  pipelined.Close();

  // A connection taken over leaves the cap's room to the next one.
  RawClient taker(ts.port());
  ASSERT_TRUE(taker.Send("GET /take HTTP/1.1\r\nHost: h\r\n\r\n"));
  RawClient next(ts.port(), 2000ms);
  ASSERT_TRUE(next.Send("GET /next HTTP/1.1\r\nHost: h\r\n\r\n"));
  EXPECT_EQ(ReadAnswer(next).body, "ok/next");
  sync::MutexLock lock(mu);
  EXPECT_EQ(taken.size(), 1u);
  // Ends the taken connections while the server still exists, since ts is destroyed before the
  // vector.
  taken.clear();
}

TEST(ServerTest, HostileClientsAreCutWhileHealthRequestsStayAnswered) {
  ServerOptions o = Options([](ResponseWriter& w, Request& r) {
    if (r.url.path == "/big") {
      const std::string block(64 * 1024, 'b');
      for (int i = 0; i < 256; ++i) {
        // Gives up at the first failed write, which the write deadline causes when the client does
        // not read.
        if (!w.Write(block)) return;
      }
      return;
    }
    errs::Discard(w.Write("healthy"));
  });
  o.read_header_timeout = 500ms;
  o.write_timeout = 1s;
  TestServer ts(std::move(o));

  // A client that asks for a large answer and never reads it.
  RawClient reader_gone(ts.port());
  ASSERT_TRUE(reader_gone.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));

  // 200 clients sending their heads a byte at a time.
  constexpr int kTricklers = 200;
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(ts.port(), 100ms));
    ASSERT_TRUE(tricklers.back()->connected());
  }
  std::atomic<bool> stop = false;
  std::thread trickle([&] {
    const std::string head = "GET / HTTP/1.1\r\nHost: h\r\nX-Slow: ";
    // Up to 40 rounds of 50 ms make 2 seconds, four times the head deadline. The head is 33 bytes
    // long and then goes on with x, so it never reaches its end.
    for (std::size_t i = 0; i < 40 && !stop; ++i) {
      // Failed sends are ignored here: clients that were already dropped stay in the list and are
      // counted later.
      for (auto& c : tricklers) c->Send(std::string(1, i < head.size() ? head[i] : 'x'));
      std::this_thread::sleep_for(50ms);
    }
  });

  // Health requests are answered at once meanwhile.
  const auto start = Clock::now();
  // Ten requests with 100 ms between them span about a second, so they are made both before and
  // after the trickling clients reach their 500 ms deadline.
  for (int i = 0; i < 10; ++i) {
    RawClient health(ts.port(), 1000ms);
    ASSERT_TRUE(health.Send("GET /health HTTP/1.1\r\nHost: h\r\n\r\n"));
    const Answer a = ReadAnswer(health);
    ASSERT_TRUE(a.ok) << "health request " << i;
    EXPECT_EQ(a.body, "healthy");
    std::this_thread::sleep_for(100ms);
  }
  stop = true;
  trickle.join();

  // Every trickling client was dropped at the head deadline, without answer.
  int dropped = 0;
  for (auto& c : tricklers) {
    // A read gives up after 100 ms, so up to 20 are made to find the close. Any byte received ends
    // the search, as a dropped client must get no answer.
    for (int i = 0; i < 20 && !c->closed(); ++i) {
      if (!c->ReadSome().empty()) break;
    }
    if (c->closed()) ++dropped;
  }
  EXPECT_EQ(dropped, kTricklers);
  EXPECT_LT(Clock::now() - start, 5s);

  // The client that never read was cut at the write deadline: reading now
  // ends early, before the whole answer.
  std::size_t received = 0;
  RawClient& rg = reader_gone;
  for (int i = 0; i < 2000; ++i) {
    const std::string more = rg.ReadSome();
    if (more.empty()) break;
    received += more.size();
  }
  EXPECT_TRUE(rg.closed());
  // The whole body would be 256 x 64 KiB = 16 MiB. What the client still receives is what had been
  // sent before the connection was cut.
  EXPECT_LT(received, 256u * 64 * 1024);
}

TEST(ListenTest, BindsAndReportsTheAddress) {
  // Port 0 asks the system for a free port, and Addr must then report the actual one. The listener
  // stays open to the end of the test, which the "address in use" row depends on.
  auto first = Listen("127.0.0.1:0");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_THAT(first->Addr(), ::testing::MatchesRegex("127\\.0\\.0\\.1:[1-9][0-9]*"));

  struct Case {
    std::string name;
    std::string address;
    std::string error;  // "" for success
  };
  const Case cases[] = {
      {"every interface", ":0", ""},
      {"a name", "localhost:0", ""},
      {"address in use", first->Addr(),
       "listen tcp " + first->Addr() + ": bind: address already in use"},
      {"missing port", "127.0.0.1", "address 127.0.0.1: missing port in address"},
      {"too many colons", "::1:80", "address ::1:80: too many colons in address"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto l = Listen(c.address);
    if (c.error.empty()) {
      ASSERT_TRUE(l) << l.error().Message();
      // Only the port is checked, because the text before it depends on how the host resolves the
      // name or shows the wildcard address.
      EXPECT_THAT(l->Addr(), ::testing::MatchesRegex(".*:[1-9][0-9]*"));
    } else {
      ASSERT_FALSE(l);
      EXPECT_EQ(l.error().Message(), c.error);
    }
  }
}

}  // namespace
}  // namespace kalvento::httpx
