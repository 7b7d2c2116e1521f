// The API's request conventions end to end: the handler chain behind the
// real TLS server, spoken to by curl, openssl s_client and a byte-level TLS
// client.

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "internal/httpapi/httpapitest/chaintest.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/logx/capture_handler.h"

namespace kalvento::httpapi::chaintest {
namespace {

using namespace std::chrono_literals;
using httpx::servertest::Answer;
using httpx::servertest::RawClient;
using httpx::servertest::RunCommand;
using httpx::servertest::TempDir;
using httpx::servertest::TestServer;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using Clock = std::chrono::steady_clock;

// The output must hold the answer's head (-i) for SplitAnswer to parse. -k accepts the certificate
// made for the test, and --max-time turns a hung server into a non-zero exit after ten seconds.
constexpr std::string_view kCurl = "curl -sk --tlsv1.3 -i --max-time 10 ";
// MatchesRegex compares the whole string, so an id of 31 or 33 digits, or one with capitals,
// fails.
constexpr std::string_view kMintedID = "[0-9a-f]{32}";

// An answer together with how curl ended: a cut connection can leave a readable status and still
// give a non-zero exit code, so tests look at both.
struct CurlAnswer : Answer {
  int exit_code = -1;
  std::string output;
};

// Splits a raw answer into head and body, passing over interim (1xx) heads.
void SplitAnswer(std::string_view raw, Answer& a) {
  // Given "HTTP/1.1 100 Continue", a blank line and then a 200 answer, the first pass drops the
  // interim head and the second stores the 200. Text that is empty, is not HTTP/1.1 or lacks the
  // blank line after the head leaves the answer as the caller passed it.
  while (raw.starts_with("HTTP/1.1 ")) {
    const std::size_t end = raw.find("\r\n\r\n");
    if (end == std::string_view::npos) return;
    // "HTTP/1.1 " is nine characters long, so the three status digits start at offset 9.
    const int status = std::atoi(std::string(raw.substr(9, 3)).c_str());
    if (status / 100 == 1) {
      raw.remove_prefix(end + 4);
      continue;
    }
    a.status = status;
    // Keeping two of the four end bytes leaves the last header line with its own line ending, like
    // the lines before it; the body starts after all four.
    a.head = std::string(raw.substr(0, end + 2));
    a.body = std::string(raw.substr(end + 4));
    return;
  }
}

class ChainTest : public ::testing::Test {
 protected:
  // The certificates are made once and shared by the tests of the suite, while the log, chain and
  // server below are new for each test.
  static void SetUpTestSuite() {
    certs_ =
        new httpx::clienttest::Certificates(httpx::clienttest::MakeCertificates({"127.0.0.1"}));
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // The single quotes keep the shell from acting on characters such as "?" in a query.
  std::string URL(std::string_view path_and_query) const {
    return "'" + server_.url("https", path_and_query) + "'";
  }

  // Runs curl to its end and parses what it printed. The result is ok only if curl exited with 0
  // and a final status was found; callers print the raw output when it is not.
  CurlAnswer Curl(std::string_view args, std::string_view path_and_query) const {
    CurlAnswer a;
    const auto run = RunCommand(std::string(kCurl) + std::string(args) + " " + URL(path_and_query));
    a.exit_code = run.exit_code;
    a.output = run.output;
    SplitAnswer(run.output, a);
    a.ok = run.exit_code == 0 && a.status != 0;
    return a;
  }

  static inline httpx::clienttest::Certificates* certs_ = nullptr;
  // Declaration order matters for the three members from here on: the chain is built with the log
  // and the server with the chain's handler. Destruction runs in reverse, so the server goes
  // before the handler it calls.
  std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
  Chain chain_{logx::Logger(log_)};
  TestServer server_{ServerOptionsFor(chain_.handler(), *certs_)};
};

// The headers of every API answer, and a JSON body of the length declared.
void ExpectAPIAnswer(const Answer& a) {
  const std::pair<std::string, std::string> headers[] = {
      {"x-content-type-options", "nosniff"},
      {"referrer-policy", "no-referrer"},
      {"cross-origin-resource-policy", "same-origin"},
      {"permissions-policy", "camera=(), microphone=(), geolocation=()"},
      {"x-frame-options", "DENY"},
      {"content-security-policy",
       "default-src 'none'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"},
      {"cache-control", "no-store"},
      {"content-type", "application/json; charset=utf-8"},
  };
  // Field yields an optional, so a missing header compares unequal to its expected value and fails
  // as a wrong one does.
  for (const auto& [name, value] : headers) EXPECT_EQ(a.Field(name), value) << name;
  EXPECT_EQ(a.Field("content-length"), std::to_string(a.body.size()));
}

// Replaces the first "{id}" only, which is enough as an expected body holds at most one; a body
// without it comes back unchanged.
std::string WithID(std::string body, const std::string& id) {
  const std::size_t at = body.find("{id}");
  if (at != std::string::npos) body.replace(at, 4, id);
  return body;
}

TEST_F(ChainTest, RefusesTLS12Handshakes) {
  const std::string health = URL(kHealthPath);
  // The cap at TLS 1.2 must make curl fail, and the word "status" from the health body must not
  // show up: a refusal after the answer was sent would not do.
  const auto curl12 = RunCommand("curl -sk --tls-max 1.2 --max-time 10 " + health);
  EXPECT_NE(curl12.exit_code, 0);
  EXPECT_THAT(curl12.output, Not(HasSubstr("status")));

  // With its input at end of file, s_client leaves after the handshake instead of waiting for
  // something to send.
  const std::string connect = " -connect " + server_.addr() + " </dev/null";
  const auto s12 = RunCommand("openssl s_client -brief -tls1_2" + connect);
  EXPECT_NE(s12.exit_code, 0) << s12.output;
  EXPECT_THAT(s12.output, Not(HasSubstr("Protocol version: TLSv1.2")));
  // The same client with TLS 1.3 gets through, so the refusal is the version.
  const auto s13 = RunCommand("openssl s_client -brief -tls1_3" + connect);
  EXPECT_EQ(s13.exit_code, 0) << s13.output;
  EXPECT_THAT(s13.output, HasSubstr("Protocol version: TLSv1.3"));
}

TEST_F(ChainTest, AnswersThroughTheEnvelopeWithRequestIDAndHeaders) {
  const std::string json = "-H 'Content-Type: application/json' --data-binary ";
  struct Case {
    std::string name;
    std::string args;  // curl arguments
    std::string_view path;
    std::string sent_id;  // X-Request-Id sent; none when empty
    bool adopted;         // else a fresh id is minted
    int status;
    std::string body;  // "{id}" stands for the answer's request id
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // Expected to be replaced for its length, as "has space" and "a/b" are for their characters;
  // "abc.DEF_1-2" must come back unchanged.
  const std::string too_long(65, 'a');
  const Case cases[] = {
      {"POST to a GET route",
       "-X POST",
       kHealthPath,
       "abc.DEF_1-2",
       true,
       405,
       "{\"error\":{\"code\":\"request.method_not_allowed\",\"params\":{\"allowed\":\"GET, "
       "HEAD\"},\"requestId\":\"{id}\",\"number\":\"KV-9011\"}}\n",
       {{"allow", "GET, HEAD"}}},
      {"429 without its own Retry-After gets the fallback",
       "",
       kLimitedPath,
       "has space",
       false,
       429,
       "{\"error\":{\"code\":\"auth.rate_limited\",\"requestId\":\"{id}\",\"number\":\"KV-2007\"}}"
       "\n",
       {{"retry-after", "60"}}},
      {"a route's own Retry-After, rounded up",
       "",
       kBusyPath,
       too_long,
       false,
       503,
       "{\"error\":{\"code\":\"scale.busy\",\"requestId\":\"{id}\",\"number\":\"KV-3014\"}}\n",
       {{"retry-after", "2"}}},
      {"a route refusing the media type",
       "-X POST",
       kImportPath,
       "",
       false,
       415,
       "{\"error\":{\"code\":\"request.unsupported_media_type\",\"requestId\":\"{id}\","
       "\"number\":\"KV-1056\"}}\n",
       {{"accept-post", "application/json; charset=utf-8"}}},
      {"the guard refusing JSON declared as text",
       "-H 'Content-Type: text/plain' --data-binary '{}'",
       kLabelsPath,
       "a/b",
       false,
       415,
       "{\"error\":{\"code\":\"request.unsupported_media_type\",\"params\":{\"expected\":"
       "\"application/json\"},\"requestId\":\"{id}\",\"number\":\"KV-1056\"}}\n",
       {{"accept-post", "application/json; charset=utf-8"}}},
      {"a body that is not an object",
       json + "'[1]'",
       kLabelsPath,
       "r-6",
       true,
       400,
       "{\"error\":{\"code\":\"request.body_not_object\",\"requestId\":\"{id}\",\"number\":"
       "\"KV-9009\"}}\n",
       {}},
      {"an unknown member is not named back",
       json + "'{\"pzn\":\"1\",\"extra\":1}'",
       kLabelsPath,
       "r-7",
       true,
       400,
       "{\"error\":{\"code\":\"request.invalid_parameter\",\"requestId\":\"{id}\",\"number\":"
       "\"KV-1054\"}}\n",
       {}},
      {"a wire field of the wrong type is named",
       json + "'{\"pzn\":\"1\",\"copies\":\"two\"}'",
       kLabelsPath,
       "r-8",
       true,
       400,
       "{\"error\":{\"code\":\"request.invalid_parameter\",\"params\":{\"parameter\":\"copies\"},"
       "\"requestId\":\"{id}\",\"number\":\"KV-1054\"}}\n",
       {}},
      {"a strict body accepted",
       json + "' {\"pzn\":\"04711\",\"copies\":2}'",
       kLabelsPath,
       "r-9",
       true,
       200,
       "{\"pzn\":\"04711\",\"copies\":2}\n",
       {{"retry-after", ""}, {"allow", ""}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string args = c.args;
    if (!c.sent_id.empty()) args += " -H 'X-Request-Id: " + c.sent_id + "'";
    const CurlAnswer a = Curl(args, c.path);
    ASSERT_TRUE(a.ok) << a.output;
    EXPECT_EQ(a.status, c.status);
    // A minted id cannot be known beforehand, so it is taken from the header, checked for its form
    // and then put into the expected body. This also proves that header and body carry the same
    // id. A missing header gives "", which fails either check.
    const std::string id = a.Field("x-request-id").value_or("");
    if (c.adopted) {
      EXPECT_EQ(id, c.sent_id);
    } else {
      EXPECT_THAT(id, MatchesRegex(std::string(kMintedID)));
    }
    EXPECT_EQ(a.body, WithID(c.body, id));
    ExpectAPIAnswer(a);
    for (const auto& [name, value] : c.fields) {
      // An expected value of "" means the header must be absent or empty: the accepted body uses
      // this to show that Retry-After and Allow are not added to a success.
      EXPECT_EQ(a.Field(name).value_or(""), value) << name;
    }
  }
}

TEST_F(ChainTest, RefusesADeclaredOversizeBodyBeforeReadingIt) {
  // Over the upload route's 1 MiB and over the avatar rule's 2 MiB.
  TempDir dir;
  const std::string file = dir.File("big.json");
  // The temporary stream is flushed and closed at the end of this statement, before curl opens the
  // file. The JSON is well formed and 2097152 + 11 = 2097163 bytes long, just past the larger of
  // the two limits, so only its size can be at fault.
  std::ofstream(file) << "{\"data\":\"" << std::string(2097152, 'a') << "\"}";
  struct Case {
    std::string name;
    std::string args;
    std::string_view path;
    std::string body;
  };
  const Case cases[] = {
      {"route limited by the server", "-H 'Content-Type: application/json' --data-binary @" + file,
       kUploadPath,
       "{\"error\":{\"code\":\"request.body_too_large\",\"params\":{\"limit\":1048576},"
       "\"requestId\":\"{id}\",\"number\":\"KV-1053\"}}\n"},
      {"avatar rule", "-X PUT -H 'Content-Type: image/png' --data-binary @" + file,
       "/api/v1/account/avatar",
       "{\"error\":{\"code\":\"media.too_large\",\"params\":{\"limit\":2097152},"
       "\"requestId\":\"{id}\",\"number\":\"KV-1034\"}}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CurlAnswer a = Curl(c.args, c.path);
    ASSERT_TRUE(a.ok) << a.output;
    EXPECT_EQ(a.status, 413);
    EXPECT_EQ(a.body, WithID(c.body, a.Field("x-request-id").value_or("")));
    // The rest of the body may still be on its way, so the connection cannot carry another
    // request.
    EXPECT_EQ(a.Field("connection"), "close");
    ExpectAPIAnswer(a);
  }

  // The head alone is refused: no byte of the body is ever sent, and the
  // server then ends the connection.
  TLSClient raw(server_.port());
  ASSERT_TRUE(raw.Handshake(5s));
  ASSERT_TRUE(
      raw.Send("POST /api/v1/upload HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Request-Id: big-1\r\n"
               "Content-Type: application/json\r\nContent-Length: 2097152\r\n\r\n"));
  Answer a;
  // Reading goes on until the server closes or three seconds pass, so the closed() check tells a
  // real close from a silent wait.
  SplitAnswer(raw.ReadUntilClosed(3s), a);
  EXPECT_TRUE(raw.closed());
  EXPECT_EQ(a.status, 413);
  EXPECT_EQ(a.Field("connection"), "close");
  EXPECT_EQ(a.body, WithID(cases[0].body, "big-1"));

  // A body within the limit reaches the route.
  const CurlAnswer small =
      Curl("-H 'Content-Type: application/json' --data-binary '{\"data\":\"abc\"}'", kUploadPath);
  ASSERT_TRUE(small.ok) << small.output;
  EXPECT_EQ(small.status, 200);
  // The route counts the characters of "data", so 3 shows that the body was read and parsed.
  EXPECT_EQ(small.body, "{\"bytes\":3}\n");
}

// A chunked body whose announced chunk size passes the limit is refused at
// once, on a route limited by the body guard as on one limited by the
// server, while the client holds the connection and sends nothing more.
TEST_F(ChainTest, RefusesAChunkAnnouncedPastTheLimitAtOnce) {
  const std::string refused =
      "{\"error\":{\"code\":\"request.body_too_large\",\"params\":{\"limit\":1048576},"
      "\"requestId\":\"{id}\",\"number\":\"KV-1053\"}}\n";
  struct Case {
    std::string name;
    std::string_view path;
    std::string framing;
  };
  // The sizes are hexadecimal: 1000000 is 16777216 bytes. 8000000000000000 no longer fits a signed
  // 64-bit number, and 19 digits fit no 64-bit number, so a size that wrapped round could pass as
  // small. In the two-chunk case 0x10 + 0x100000 = 16 + 1048576 = 1048592: the second chunk alone
  // equals the limit, and only the running total passes it.
  const Case cases[] = {
      {"16 MiB, guarded route", kLabelsPath, "1000000\r\n"},
      {"2^63, guarded route", kLabelsPath, "8000000000000000\r\n"},
      {"2^64 - 1, guarded route", kLabelsPath, "ffffffffffffffff\r\n"},
      {"19 hexadecimal digits, guarded route", kLabelsPath, "1000000000000000000\r\n"},
      {"past the limit in all, guarded route", kLabelsPath,
       "10\r\n{\"a\":\"01234567\"}\r\n100000\r\n"},
      {"16 MiB, server-limited route", kUploadPath, "1000000\r\n"},
      {"19 hexadecimal digits, server-limited route", kUploadPath, "1000000000000000000\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TLSClient raw(server_.port());
    ASSERT_TRUE(raw.Handshake(5s));
    ASSERT_TRUE(raw.Send("POST " + std::string(c.path) +
                         " HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Request-Id: chunk-1\r\n"
                         "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n" +
                         c.framing));
    Answer a;
    SplitAnswer(raw.ReadUntilClosed(3s), a);
    EXPECT_TRUE(raw.closed());
    EXPECT_EQ(a.status, 413);
    // One expected body serves both kinds of route, so the client cannot tell which of them
    // enforced the limit.
    EXPECT_EQ(a.body, WithID(refused, "chunk-1"));
  }
}

TEST_F(ChainTest, DropsConnectionsSlowerThanTheHeadDeadline) {
  // A head trickled one byte per 100 ms after the handshake.
  TLSClient trickle(server_.port());
  ASSERT_TRUE(trickle.Handshake(5s));
  // At 48 bytes and 100 ms for each, the full head would take about 4.8 s, longer than the loop
  // runs, so the request is never complete.
  const std::string head = "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  const auto start = Clock::now();
  std::string got;
  std::size_t sent = 0;
  while (sent < head.size() && !trickle.closed() && Clock::now() - start < 3s) {
    if (!trickle.Send(head.substr(sent, 1))) break;
    ++sent;
    got += trickle.ReadSome(100ms);
  }
  got += trickle.ReadUntilClosed(1s);
  const auto trickled = Clock::now() - start;
  EXPECT_TRUE(trickle.closed());
  // The connection is dropped without any answer, not even an error status.
  EXPECT_EQ(got, "");
  EXPECT_LT(sent, head.size());
  EXPECT_GE(trickled, 400ms);
  // The lower bound shows that the server allowed some time, the upper one that arriving bytes do
  // not keep extending the deadline.
  EXPECT_LT(trickled, 2s);

  // A connection that never starts its handshake.
  RawClient silent(server_.port(), 3000ms);
  // The client's own 3000 ms limit lies above the 2 s bound below, so its giving up cannot pass
  // for the server's close.
  ASSERT_TRUE(silent.connected());
  const auto silent_start = Clock::now();
  EXPECT_EQ(silent.ReadAll(), "");
  const auto waited = Clock::now() - silent_start;
  EXPECT_TRUE(silent.closed());
  EXPECT_GE(waited, 400ms);
  EXPECT_LT(waited, 2s);
}

TEST_F(ChainTest, HandlerFailuresAnswerBeforeTheAnswerStartedAndDropAfter) {
  const CurlAnswer before = Curl("-H 'X-Request-Id: boom-1'", kBoomPath);
  ASSERT_TRUE(before.ok) << before.output;
  EXPECT_EQ(before.status, 500);
  EXPECT_EQ(before.body,
            "{\"error\":{\"code\":\"internal.error\",\"requestId\":\"boom-1\",\"number\":"
            "\"KV-9005\"}}\n");
  ExpectAPIAnswer(before);

  // Unlike kCurl this adds -S, so that curl prints its error despite -s and the "curl: (" check
  // has something to find.
  const auto after = RunCommand("curl -sSk --tlsv1.3 -i --max-time 10 " + URL(kBrokenPath));
  EXPECT_NE(after.exit_code, 0) << after.output;
  // The status line was already out when the handler failed and cannot be taken back; the broken
  // transfer is the only sign of failure left to the client.
  EXPECT_THAT(after.output, HasSubstr("HTTP/1.1 200 OK"));
  EXPECT_THAT(after.output, HasSubstr("curl: ("));

  const auto panics = chain_.probe().Panics();
  // The loop below indexes two entries, in the order of the two requests above, so another count
  // must end the test here.
  ASSERT_EQ(panics.size(), 2u);
  struct Case {
    std::string name;
    std::string category;
    std::string_view value;
    std::string function;
  };
  const Case cases[] = {
      {"before", "panic-before-response", kBoomMessage, "chaintest::FailBeforeAnswer"},
      {"after", "panic-after-response", kBrokenMessage, "chaintest::FailAfterAnswerStarted"},
  };
  for (std::size_t i = 0; i < 2; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(panics[i].source, "http");
    EXPECT_EQ(panics[i].category, c.category);
    EXPECT_EQ(panics[i].value, c.value);
    EXPECT_THAT(panics[i].stack, HasSubstr(c.function));
  }
  bool logged = false;
  for (const std::string& line : log_->Lines()) {
    if (line.find("msg=\"handler panicked\"") != std::string::npos &&
        line.find("requestId=boom-1") != std::string::npos) {
      logged = true;
    }
  }
  EXPECT_TRUE(logged);

  // Neither failure took the server down.
  const CurlAnswer next = Curl("", kHealthPath);
  ASSERT_TRUE(next.ok) << next.output;
  EXPECT_EQ(next.body, "{\"status\":\"ok\"}\n");
}

TEST_F(ChainTest, ARunningRequestFinishesDuringShutdown) {
  auto pending = std::async(std::launch::async, [&] { return Curl("", "/api/v1/slow?ms=300"); });
  // Without this wait Shutdown could finish before the request arrived, and curl would find a
  // closed port.
  ASSERT_TRUE(chain_.probe().WaitSlowEntered(1, 5s));

  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 5s);
  const auto start = Clock::now();
  const auto shut = server_.server().Shutdown(c);
  const auto took = Clock::now() - start;
  cancel();
  EXPECT_TRUE(shut) << shut.error().Message();
  // The handler runs for 300 ms and had already started; asking for only 100 ms leaves room for
  // delays before the clock was read.
  EXPECT_GE(took, 100ms) << "Shutdown waited for the running request";

  const CurlAnswer a = pending.get();
  ASSERT_TRUE(a.ok) << a.output;
  EXPECT_EQ(a.status, 200);
  EXPECT_EQ(a.body, "done");
  EXPECT_EQ(a.Field("connection"), "close");
  const auto served = server_.JoinServe();
  // Serve reports an error even after an orderly shutdown; the assertion guards the error() call
  // that follows.
  ASSERT_FALSE(served);
  EXPECT_TRUE(errs::Is(served.error(), httpx::kErrServerClosed));

  // No new connection is taken any more (curl: "couldn't connect").
  const auto late = RunCommand("curl -sk --tlsv1.3 --max-time 10 " + URL(kHealthPath));
  EXPECT_EQ(late.exit_code, 7) << late.output;
}

TEST_F(ChainTest, AStuckRequestIsCutAtTheGraceLimit) {
  // Should an assertion below return early, the destructor of pending still waits for curl, which
  // its ten-second limit bounds.
  auto pending = std::async(std::launch::async, [&] { return Curl("", "/api/v1/slow?ms=10000"); });
  ASSERT_TRUE(chain_.probe().WaitSlowEntered(1, 5s));

  auto [c, cancel] = ctx::WithTimeout(ctx::Background(), 300ms);
  const auto start = Clock::now();
  const auto shut = server_.server().Shutdown(c);
  const auto grace = Clock::now() - start;
  cancel();
  ASSERT_FALSE(shut);
  EXPECT_TRUE(errs::Is(shut.error(), ctx::kDeadlineExceeded)) << shut.error().Message();
  // Slightly under the 300 ms allowed, to tolerate timer differences; a much shorter time would
  // mean that Shutdown did not wait for the request.
  EXPECT_GE(grace, 250ms);
  EXPECT_LT(grace, 2s);

  const auto close_start = Clock::now();
  EXPECT_TRUE(server_.server().Close());
  // The handler was asked for ten seconds, so a quick Close means that it was interrupted and not
  // waited for.
  EXPECT_LT(Clock::now() - close_start, 2s);

  const CurlAnswer a = pending.get();
  EXPECT_NE(a.exit_code, 0) << a.output;
  // Status 0 means that no final head reached curl; the probe then confirms that the handler
  // itself noticed the cut.
  EXPECT_EQ(a.status, 0) << a.output;
  EXPECT_EQ(chain_.probe().slow_cut(), 1);
}

}  // namespace
}  // namespace kalvento::httpapi::chaintest
