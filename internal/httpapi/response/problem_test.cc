/*
 * Checks how an error chain becomes the answer a client gets: the status, the envelope, the
 * headers, the noted code and the log line. Errors go through Error into a recorder, and Describe
 * is held against the same chains in the table tests, so that the two cannot drift apart
 * unnoticed. The fixture captures the default log, where the details withheld from the client must
 * appear. The final test leaves writers aside and takes an envelope through JSON and back.
 */
#include "internal/httpapi/response/problem.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "internal/httpapi/response/retry_after.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/platform/logx/logx.h"
#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/server_error.h"
#include "internal/platform/pg/unavailable.h"
#include "internal/store/errors.h"

namespace kalvento::httpapi::response {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;

class ProblemTest : public ::testing::Test {
 protected:
  std::vector<std::string> Lines() const { return capture_.Lines(); }

  logx::ScopedDefaultCapture capture_;
};

// Like the request log of the API core, which records the fault code.
class CodeRecorder : public httpx::ResponseRecorder, public httpx::ErrorCodeNoter {
 public:
  // The view need not outlive the call, so its text is copied. Keeping a list rather than the last
  // code makes a code noted twice visible.
  void NoteErrorCode(std::string_view code) override { codes.emplace_back(code); }
  httpx::WriterCapabilities Capabilities() override {
    // Starts from what the base recorder offers and replaces only the code noter, so its other
    // capabilities stay in force.
    httpx::WriterCapabilities caps = ResponseRecorder::Capabilities();
    caps.error_codes = this;
    return caps;
  }
  std::vector<std::string> codes;
};

// Parameters are attached only when there are some, so a fault made without them has none rather
// than an empty set.
apperr::Error Fault(apperr::Code code, apperr::ParamMap params = {}) {
  apperr::Error fault = apperr::New(code);
  if (!params.empty()) fault = fault.WithParams(apperr::MustParams(params));
  return fault;
}

TEST_F(ProblemTest, AnswersFaultsAsEnvelopes) {
  // These seconds are 2024-05-01T12:00:00 UTC. The 120 milliseconds show that a fraction is kept
  // and loses its trailing zero: .12, not .120.
  const clock::Instant at =
      clock::Instant{} + std::chrono::seconds(1714564800) + std::chrono::milliseconds(120);
  // One entry without parameters and one with them; the array must keep the order in which they
  // were added.
  apperr::ValidationError validation = apperr::NewValidation();
  validation.Add(*apperr::FieldByName("pzn"), "validation.required");
  validation.AddWithParams(*apperr::FieldByName("copies"), "validation.out_of_range",
                           apperr::MustParams({{"max", 9}}));
  struct Case {
    const char* name;
    errs::Error err;
    int status;
    std::string body;
  };
  // The second case gives its parameters as parameter, at, limit, ok and expects at, limit, ok,
  // parameter. The foreign error and the absent one share one expected body, so a client cannot
  // tell them apart.
  const Case cases[] = {
      {"registered fault without parameters", Fault("order.not_found"), 404,
       R"({"error":{"code":"order.not_found","requestId":"req-1","number":"KV-1039"}})"},
      {"parameters sorted by name, instants in UTC",
       Fault("request.invalid_parameter",
             {{"parameter", std::string("a<b&c")}, {"at", at}, {"limit", 5}, {"ok", true}}),
       400,
       R"({"error":{"code":"request.invalid_parameter","params":{"at":"2024-05-01T12:00:00.12Z",)"
       R"("limit":5,"ok":true,"parameter":"a<b&c"},"requestId":"req-1","number":"KV-1054"}})"},
      {"field faults", *validation.Err(), 422,
       R"({"error":{"code":"validation.failed","params":{"fields":[{"field":"pzn",)"
       R"("code":"validation.required"},{"field":"copies","code":"validation.out_of_range",)"
       R"("params":{"max":9}}]},"requestId":"req-1","number":"KV-1067"}})"},
      {"fault deep in the chain",
       errs::Errorf("load: %w", Fault("order.not_found").Wrap(errs::New("no row"))), 404,
       R"({"error":{"code":"order.not_found","requestId":"req-1","number":"KV-1039"}})"},
      {"fault made where the failure left its component",
       errs::Errorf("open: %w", apperr::New("database.restart_required")
                                    .Wrap(errs::New("store: ownership unavailable"))),
       503,
       R"({"error":{"code":"database.restart_required","requestId":"req-1","number":"KV-5048"}})"},
      {"foreign error", errs::New("pq: password authentication failed"), 500,
       R"({"error":{"code":"internal.error","requestId":"req-1","number":"KV-9005"}})"},
      {"no error", errs::Error(), 500,
       R"({"error":{"code":"internal.error","requestId":"req-1","number":"KV-9005"}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeRecorder w;
    // An id already on the writer is kept rather than replaced, which lets the table hold complete
    // bodies.
    w.header().Set("X-Request-Id", "req-1");
    Error(w, c.err);
    EXPECT_EQ(w.code(), c.status);
    EXPECT_EQ(w.body(), c.body + "\n");
    EXPECT_EQ(w.result_header().Get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(w.result_header().Get("Cache-Control"), "no-store");
    EXPECT_EQ(w.result_header().Get("X-Frame-Options"), "DENY");
    EXPECT_FALSE(w.result_header().Has("Accept-Post"));
    // Exactly one code per answer; the assertion also ends the test before the next line could
    // index an empty list.
    ASSERT_EQ(w.codes.size(), 1u);
    EXPECT_EQ(w.codes[0], Describe(c.err).code.String());
  }
}

// Follows the order of the checks in Transport. Lost ownership wins over whatever fault wraps it.
// Next, a fault other than internal.error stands, so order.not_found over a conflict stays 404 and
// advises no wait. Only then does a conflict become 409 with a wait of 1 second, or a database out
// of reach 503 with 5 seconds.
TEST_F(ProblemTest, PassingStoreFailuresAreAnsweredAsWorthRepeating) {
  // Severity and message are the same for every error made here, so only the SQLSTATE can decide:
  // 57P01, an administrator's shutdown, counts as an outage, while 28P01, an invalid password,
  // does not.
  auto server = [](std::string sqlstate) {
    pg::ServerError::Fields f;
    f.severity = "FATAL";
    f.sqlstate = std::move(sqlstate);
    f.message = "terminating connection";
    return pg::MakeServerError(std::move(f));
  };
  // A plain error carries no SQLSTATE, so here the mark has to identify the outage.
  const errs::Error refused = pg::MarkUnavailable(errs::New("pg: connect: connection refused"));
  const errs::Error shutting_down = server("57P01");
  struct Case {
    const char* name;
    errs::Error err;
    int status;
    std::string code;
    // Left empty where no wait is advised; the lookup of the header must then give empty text.
    std::string retry_after = "";
  } cases[] = {
      {"refused connection", errs::Errorf("store: get: %w", refused), 503, "internal.unavailable",
       "5"},
      {"wrapped as internal.error", apperr::Internal(refused), 503, "internal.unavailable", "5"},
      {"server shutting down", errs::Errorf("store: put: %w", shutting_down), 503,
       "internal.unavailable", "5"},
      {"statement on a lost connection", pg::kErrConnBroken, 503, "internal.unavailable", "5"},
      // Parallel writers that still crossed after the store's retries.
      {"conflicts outlasting the retries",
       apperr::Internal(
           errs::Errorf("postgres: 5 attempts all conflicted: %w: 40001", store::kErrTxConflict)),
       409, "resource.conflict", "1"},
      {"a named fault over a conflict keeps its code",
       apperr::New("order.not_found").Wrap(store::kErrTxConflict), 404, "order.not_found"},
      {"a named fault keeps its code", apperr::New("order.not_found").Wrap(refused), 404,
       "order.not_found"},
      {"a wrong password is no outage", server("28P01"), 500, "internal.error"},
      {"lost ownership under another fault",
       apperr::Internal(errs::Errorf("postgres: get: %w", store::kErrRuntimeOwnership)), 503,
       "database.restart_required"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CodeRecorder w;
    Error(w, c.err);
    EXPECT_EQ(w.code(), c.status);
    // Describe asks for no retry wait, yet must arrive at the same code as Error.
    EXPECT_EQ(Describe(c.err).code.String(), c.code);
    EXPECT_NE(w.body().find(c.code), std::string::npos) << w.body();
    EXPECT_EQ(w.result_header().Get("Retry-After"), c.retry_after);
  }
}

TEST_F(ProblemTest, UnsupportedMediaTypeNamesWhatIsAccepted) {
  httpx::ResponseRecorder w;
  Error(w,
        Fault("request.unsupported_media_type", {{"expected", std::string("application/json")}}));
  EXPECT_EQ(w.code(), 415);
  // WriteProblem sets this header from the code alone. Its value carries the charset, unlike the
  // "expected" parameter, which is passed through as the fault gave it.
  EXPECT_EQ(w.result_header().Get("Accept-Post"), "application/json; charset=utf-8");
  EXPECT_THAT(w.body(), HasSubstr(R"("params":{"expected":"application/json"})"));
}

TEST_F(ProblemTest, MissingErrorIsLoggedAndAnsweredWithAFreshID) {
  httpx::ResponseRecorder w;
  Error(w, errs::Error());
  // No id was set beforehand, so one is made while answering. Reading it back lets the test
  // require the same id in the header, the body and the log line.
  const std::string id = w.result_header().Get("X-Request-Id");
  EXPECT_THAT(id, MatchesRegex("[0-9a-f]{32}"));
  EXPECT_EQ(w.body(), R"({"error":{"code":"internal.error","requestId":")" + id +
                          R"(","number":"KV-9005"}})" + "\n");
  // An absent error still leaves exactly one line, with a text that stands in for the missing
  // message.
  EXPECT_THAT(Lines(), ElementsAre("level=ERROR msg=\"response: unhandled error\" requestId=" + id +
                                   " code=internal.error "
                                   "error=\"absent error passed to response.Error\""));
}

TEST_F(ProblemTest, ForeignErrorTextStaysInTheLog) {
  httpx::ResponseRecorder w;
  w.header().Set("X-Request-Id", "req-9");
  Error(w, errs::New("pq: secret detail"));
  EXPECT_THAT(w.body(), Not(HasSubstr("secret")));
  // The full text is found under the same request id the client was given, which is what links a
  // bare internal.error to its cause.
  EXPECT_THAT(Lines(), ElementsAre("level=ERROR msg=\"response: unhandled error\" requestId=req-9 "
                                   "code=internal.error error=\"pq: secret detail\""));
}

TEST_F(ProblemTest, FaultsAreLoggedWithStatusAndCause) {
  struct Case {
    const char* name;
    errs::Error err;
    std::string line;
  };
  // The level follows the outcome: a 404 is logged as INFO with its cause, a 500 as ERROR, and a
  // canceled request as INFO without error text although its status is 500. The second case is a
  // fault without a cause, so it logs its own text, and as "request failed" rather than the
  // "unhandled error" of a chain without a fault.
  const Case cases[] = {
      {"refused with cause", Fault("order.not_found").Wrap(errs::New("no row 7")),
       "level=INFO msg=\"response: request refused\" requestId=req-1 code=order.not_found "
       "status=404 error=\"no row 7\""},
      {"failed", apperr::New("internal.error"),
       "level=ERROR msg=\"response: request failed\" requestId=req-1 code=internal.error "
       "status=500 error=\"apperr: internal.error\""},
      {"client gone", apperr::Internal(errs::Errorf("query: %w", ctx::kCanceled)),
       "level=INFO msg=\"response: request canceled\" requestId=req-1 code=internal.error "
       "status=500"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture lasts for the whole test; without this, the second case would still find the
    // line of the first, and ElementsAre accepts no extra lines.
    capture_.Clear();
    httpx::ResponseRecorder w;
    w.header().Set("X-Request-Id", "req-1");
    Error(w, c.err);
    EXPECT_THAT(Lines(), ElementsAre(c.line));
  }
}

TEST_F(ProblemTest, EnvelopeThatCannotBeEncodedGetsTheFallback) {
  httpx::ResponseRecorder w;
  w.header().Set("X-Request-Id", "req-3");
  // The NaN is accepted as a parameter and fails only when the envelope is encoded. By then the
  // fault has its status, which the 500 of the fallback replaces.
  Error(w, Fault("validation.out_of_range", {{"max", std::numeric_limits<double>::quiet_NaN()}}));
  EXPECT_EQ(w.code(), 500);
  EXPECT_EQ(w.body(), std::string(kFallbackBody));
  // Comparing with the constant alone would hold for any text put there; 35 characters and the
  // newline also pin its length.
  EXPECT_EQ(w.body().size(), 36u);
  EXPECT_EQ(w.result_header().Get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(w.result_header().Get("X-Content-Type-Options"), "nosniff");
  const std::vector<std::string> lines = Lines();
  // The first line reports the fault itself, logged before encoding is tried; the second reports
  // the encoding that failed.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_THAT(lines[1], HasSubstr("level=ERROR msg=\"response: encoding the error envelope "
                                  "failed\" code=validation.out_of_range requestId=req-3 error="));
}

TEST_F(ProblemTest, CodeIsNotedThroughWrappingWriters) {
  CodeRecorder inner;
  RetryAfterGuard middle(inner, std::chrono::seconds(60));
  RetryAfterGuard outer(middle, std::chrono::seconds(30));
  // Error sees only the outer guard, so the code reaches the recorder only if both guards pass on
  // the capabilities of the writer they wrap. The single entry shows that two layers do not note
  // it twice.
  Error(outer, Fault("order.not_found"));
  EXPECT_EQ(inner.code(), 404);
  EXPECT_THAT(inner.codes, ElementsAre("order.not_found"));
}

TEST_F(ProblemTest, DescribeWritesNothing) {
  Problem p = Describe(Fault("request.invalid_parameter", {{"parameter", std::string("pzn")}}));
  EXPECT_EQ(p.code.String(), "request.invalid_parameter");
  EXPECT_EQ(p.number, "KV-1054");
  // Describe has no writer to take an id from; left empty, the member is omitted when the problem
  // is encoded.
  EXPECT_EQ(p.request_id, "");
  ASSERT_TRUE(p.params.has_value());
  EXPECT_EQ(*p.params, apperr::ParameterParam("pzn"));

  Problem foreign = Describe(errs::New("x"));
  EXPECT_EQ(foreign.code.String(), "internal.error");
  EXPECT_EQ(foreign.number, "KV-9005");
  EXPECT_FALSE(foreign.params.has_value());
  // Not even the foreign error is logged, though Error would have written a line for it.
  EXPECT_TRUE(Lines().empty());
}

TEST(EnvelopeTest, ReadsBackWhatItWrote) {
  apperr::ValidationError validation = apperr::NewValidation();
  validation.AddWithParams(*apperr::FieldByName("copies"), "validation.out_of_range",
                           apperr::MustParams({{"max", 9}}));
  const Envelope sent{Problem{"validation.failed", validation.Err()->params(), "req-1", "KV-1067"}};
  errs::Result<std::string> text = jsonx::Encode(sent);
  ASSERT_TRUE(text.has_value());
  Envelope got;
  ASSERT_TRUE(jsonx::Decode(*text, got).has_value());
  EXPECT_EQ(got.error.code.String(), "validation.failed");
  EXPECT_EQ(got.error.request_id, "req-1");
  // Comparing the texts covers the nested parameters as well: the 9 is read back by NumberFromText
  // as a signed 64-bit integer and must be written as 9 again.
  EXPECT_EQ(jsonx::Encode(got).value(), *text);

  Envelope bad;
  // The params member may be null as a whole, but a null inside it has no parameter form, so x is
  // refused.
  EXPECT_FALSE(jsonx::Decode(R"({"error":{"params":{"x":null}}})", bad).has_value());
  // A code read off the wire must be a registered one.
  EXPECT_FALSE(jsonx::Decode(R"({"error":{"code":"order.made_up"}})", bad).has_value());
  // Reuses the envelope from the two failed reads, which must not keep it from taking a valid
  // code. The members left out here are optional.
  ASSERT_TRUE(jsonx::Decode(R"({"error":{"code":"order.not_found"}})", bad).has_value());
  EXPECT_EQ(bad.error.code.String(), "order.not_found");
}

}  // namespace
}  // namespace kalvento::httpapi::response
