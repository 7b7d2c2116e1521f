/*
 * Sends hand-made requests through the guard and checks which fault it gave, whether the next
 * handler ran, and what that handler could still read. RunGuard does this for most tests and
 * returns an Outcome; the closing test builds its own handler because it must close the body
 * instead of reading it. A body over the limit can show up in two places: a declared length is
 * refused by the guard, while an unknown one may only fail in the handler's read.
 */
#include "internal/httpapi/body/guard.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/httpapi/body/body_test_support.h"
#include "internal/httpapi/body/checks.h"
#include "internal/platform/httpx/recorder.h"

namespace kalvento::httpapi::body {
namespace {

using testing::FaultText;
using testing::kBodyLength;
using testing::MakeRequest;

constexpr std::int64_t kMiB = 1048576;

// The limit is 2 * 1048576 = 2097152, the number the refusal text must carry. The final true
// defers the media type, so the guard lets a text body through and only RawMediaType refuses it.
RawPolicy AvatarPolicy() {
  return RawPolicy{"PUT",
                   "/api/v1/account/avatar",
                   2 * kMiB,
                   {"application/octet-stream", "image/*"},
                   "media.too_large",
                   true};
}

// An empty refused means the refuse callback did not run, or gave an empty text; reached tells
// separately whether the next handler ran.
struct Outcome {
  std::string refused;  // FaultText of the refusal
  bool reached = false;
  // What the next handler read from the body, or the fault of that read.
  std::string read;
  // Stays empty when the read succeeded or there was no body to read.
  std::string read_fault;
};

// Both callbacks write to the local out by reference, which works because the handler is called
// and finished before out is returned. The request is taken by value since the guard may replace
// its body.
Outcome RunGuard(const std::vector<RawPolicy>& policies, httpx::Request r) {
  Outcome out;
  httpx::Handler handler = Guard(policies, [&out](httpx::ResponseWriter&, const errs::Error& err) {
    out.refused = FaultText(err);
  })([&out](httpx::ResponseWriter&, httpx::Request& req) {
    out.reached = true;
    // Leaves read and read_fault empty, as the rows without a body expect.
    if (req.body == nullptr) return;
    errs::Result<std::string> all = httpx::ReadAll(*req.body);
    if (all) {
      out.read = *all;
    } else {
      out.read_fault =
          errs::Is(all.error(), httpx::kErrBodyTooLarge) ? "too large" : all.error().Message();
    }
  });
  httpx::ResponseRecorder w;
  handler(w, r);
  return out;
}

TEST(GuardTest, JSONBodies) {
  const std::string big_object = "{\"a\":\"" + std::string(kMiB, 'x') + "\"}";
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::string content_type;
    std::int64_t length;
    std::string refused;
    std::string read;
  };
  // A length of -1 is an unknown one. The limit itself is allowed: a declared 1048576 passes and
  // 1048577 is refused. With 1048577 blanks of unknown length the guard meets the limit while
  // still looking for the first byte that counts, so it refuses the request itself. Leading blanks
  // do not reach the handler, hence the shorter text expected in the object row.
  const Case cases[] = {
      {"no body", std::nullopt, "", kBodyLength, "", ""},
      {"empty body of unknown length", "", "", -1, "", ""},
      {"blanks only, undeclared", " \t\r\n ", "", kBodyLength, "", ""},
      {"declared length 0 with bytes", "[not inspected", "text/plain", 0, "", "[not inspected"},
      {"object", " {\"a\":1}", "application/json", kBodyLength, "", "{\"a\":1}"},
      {"capitals and charset", "{}", "Application/JSON; Charset=UTF-8", kBodyLength, "", "{}"},
      {"array", "[1]", "application/json", kBodyLength, "request.body_not_object", ""},
      {"array as text", "[1]", "text/plain", kBodyLength,
       "request.unsupported_media_type expected=application/json", ""},
      {"undeclared object", "{}", "", kBodyLength,
       "request.unsupported_media_type expected=application/json", ""},
      {"broken parameter", "{}", "application/json; charset", kBodyLength,
       "request.unsupported_media_type expected=application/json", ""},
      {"json suffix type", "{}", "application/problem+json", kBodyLength,
       "request.unsupported_media_type expected=application/json", ""},
      {"declared too long", std::nullopt, "application/json", kMiB + 1,
       "request.body_too_large limit=1048576", ""},
      {"declared exactly the limit", "{}", "application/json", kMiB, "", "{}"},
      {"blanks past the limit", std::string(kMiB + 1, ' '), "application/json", -1,
       "request.body_too_large limit=1048576", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = RunGuard({}, MakeRequest("POST", "/api/v1/x", c.body, c.content_type, c.length));
    EXPECT_EQ(out.refused, c.refused);
    EXPECT_EQ(out.reached, c.refused.empty());
    EXPECT_EQ(out.read, c.read);
    EXPECT_EQ(out.read_fault, "");
  }

  // Kept out of the table because there a request that passes must also be read without a fault.
  // big_object is 1048576 + 8 bytes long, starts with a brace and declares no length, so the guard
  // lets it pass and the limit strikes during the handler's read.
  SCOPED_TRACE("unknown length past the limit");
  Outcome out = RunGuard({}, MakeRequest("POST", "/api/v1/x", big_object, "application/json", -1));
  EXPECT_TRUE(out.reached);
  EXPECT_EQ(out.read_fault, "too large");
}

TEST(GuardTest, PeekedBytesReachTheHandler) {
  // Longer than the peek buffer, so the handler's read crosses it.
  const std::string doc = "{\"a\":\"" + std::string(10000, 'y') + "\"}";
  // 5000 blanks precede a document of 10008 bytes. The handler must get the document whole, with
  // nothing lost or doubled where the inspected bytes end and the rest of the stream begins.
  Outcome out = RunGuard({}, MakeRequest("POST", "/x", std::string(5000, ' ') + doc));
  EXPECT_EQ(out.read, doc);
}

TEST(GuardTest, ClosingTheWrappedBodyClosesTheOriginal) {
  // Yields two bytes on the first Read and 0, the end, after that. Close sets a flag owned by the
  // test, so the call can still be seen once the body is gone.
  class ClosingBody : public httpx::Body {
   public:
    explicit ClosingBody(bool& closed) : closed_(closed) {}
    errs::Result<std::size_t> Read(std::span<char> b) override {
      if (done_) return 0;
      done_ = true;
      b[0] = '{';
      b[1] = '}';
      return 2;
    }
    void Close() override { closed_ = true; }

   private:
    bool& closed_;
    bool done_ = false;
  };
  // Declared before the request so that it outlives the body, which holds a reference to it.
  bool closed = false;
  httpx::Request r = MakeRequest("POST", "/x", std::nullopt, "application/json", 2);
  r.body = std::make_unique<ClosingBody>(closed);
  bool reached = false;
  httpx::Handler h = Guard({}, [](httpx::ResponseWriter&, const errs::Error&) {})(
      [&](httpx::ResponseWriter&, httpx::Request& req) {
        reached = true;
        req.body->Close();
      });
  httpx::ResponseRecorder w;
  h(w, r);
  EXPECT_TRUE(reached);
  EXPECT_TRUE(closed);
}

TEST(GuardTest, ReadFailuresOtherThanTheCapReachTheHandler) {
  // Fails on the first Read, so the guard meets the error while inspecting the body. It must not
  // turn it into a refusal: the handler runs and gets the same message from its own read.
  class FailingBody : public httpx::Body {
   public:
    errs::Result<std::size_t> Read(std::span<char>) override {
      return errs::Fail(errs::New("connection reset"));
    }
  };
  httpx::Request r = MakeRequest("POST", "/x", std::nullopt, "application/json", -1);
  r.body = std::make_unique<FailingBody>();
  Outcome out = RunGuard({}, std::move(r));
  EXPECT_TRUE(out.reached);
  EXPECT_EQ(out.read_fault, "connection reset");
}

TEST(GuardTest, RawPolicies) {
  RawPolicy checked{
      "POST", "/api/v1/upload", 10, {" Image/* ", "application/pdf"}, "request.body_too_large",
      false};
  RawPolicy any{"POST", "/api/v1/any", 0, {"*"}, "request.body_too_large", false};
  const std::vector<RawPolicy> policies = {AvatarPolicy(), checked, any};
  struct Case {
    const char* name;
    std::string method;
    std::string path;
    std::optional<std::string> body;
    std::string content_type;
    std::int64_t length;
    std::string refused;
    std::string read_fault;
  };
  // The limit shows in both forms here: a declared 11 against 10 is refused by the guard, whereas
  // 11 bytes of unknown length reach the handler and fail there. The POST to the avatar path
  // matches no policy, since the method differs, and so falls back to the JSON check.
  const Case cases[] = {
      {"avatar declared 3 MiB", "PUT", "/api/v1/account/avatar", std::nullopt, "image/png",
       3 * kMiB, "media.too_large limit=2097152", ""},
      {"avatar png", "PUT", "/api/v1/account/avatar", "\x89PNG", "image/png", kBodyLength, "", ""},
      {"avatar as text passes to the handler", "PUT", "/api/v1/account/avatar", "hello",
       "text/plain", kBodyLength, "", ""},
      {"avatar of unknown length past the limit", "PUT", "/api/v1/account/avatar",
       std::string(2 * kMiB + 1, 'x'), "image/png", -1, "", "too large"},
      {"other method gets the JSON check", "POST", "/api/v1/account/avatar", "\x89PNG", "image/png",
       kBodyLength, "request.unsupported_media_type expected=application/json", ""},
      {"upper-case type with parameters", "POST", "/api/v1/upload", "x", "IMAGE/JPEG; q=1",
       kBodyLength, "", ""},
      {"exact entry", "POST", "/api/v1/upload", "x", "application/pdf", kBodyLength, "", ""},
      {"type not listed", "POST", "/api/v1/upload", "x", "text/plain", kBodyLength,
       "request.unsupported_media_type", ""},
      {"unparsable type", "POST", "/api/v1/upload", "x", "image/", kBodyLength,
       "request.unsupported_media_type", ""},
      {"no type", "POST", "/api/v1/upload", "x", "", kBodyLength, "request.unsupported_media_type",
       ""},
      {"no body needs no type", "POST", "/api/v1/upload", std::nullopt, "", kBodyLength, "", ""},
      {"declared past the policy limit", "POST", "/api/v1/upload", std::nullopt, "image/png", 11,
       "request.body_too_large limit=10", ""},
      {"read past the policy limit", "POST", "/api/v1/upload", std::string(11, 'x'), "image/png",
       -1, "", "too large"},
      {"star accepts any parsable type", "POST", "/api/v1/any", "x", "text/x-anything", kBodyLength,
       "", ""},
      {"limit 0 means 1 MiB", "POST", "/api/v1/any", std::nullopt, "text/plain", kMiB + 1,
       "request.body_too_large limit=1048576", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out =
        RunGuard(policies, MakeRequest(c.method, c.path, c.body, c.content_type, c.length));
    EXPECT_EQ(out.refused, c.refused);
    EXPECT_EQ(out.reached, c.refused.empty());
    EXPECT_EQ(out.read_fault, c.read_fault);
  }
}

// Calls RawMediaType directly, as the handler of a deferred route would. A type that is not
// accepted is a fault only when there is a body, so text/plain passes with no body or with a
// declared length of 0.
TEST(GuardTest, DeferredMediaTypeCheck) {
  const RawPolicy avatar = AvatarPolicy();
  struct Case {
    const char* name;
    std::optional<std::string> body;
    std::string content_type;
    std::int64_t length;
    std::string want;
  };
  const Case cases[] = {
      {"png", "x", "image/png", kBodyLength, ""},
      {"octet stream", "x", "application/octet-stream", kBodyLength, ""},
      {"text", "x", "text/plain", kBodyLength, "request.unsupported_media_type"},
      {"no body", std::nullopt, "text/plain", kBodyLength, ""},
      {"declared empty", "", "text/plain", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    httpx::Request r = MakeRequest("PUT", avatar.path, c.body, c.content_type, c.length);
    errs::Result<void> got = RawMediaType(r, avatar);
    // A default Error stands for success, so that one comparison with want covers both outcomes.
    EXPECT_EQ(FaultText(got ? errs::Error() : got.error()), c.want);
  }
}

}  // namespace
}  // namespace kalvento::httpapi::body
