// The avatar client against the fake sync service.

#include "internal/services/syncclient/client.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/services/accounts/accountstest/sync_service.h"

namespace kalvento::syncclient {
namespace {

using accounts::accountstest::PNGHead;
using accounts::accountstest::Scripted;
using accounts::accountstest::SyncService;

constexpr std::string_view kToken = "KVT1.sync-anna";
constexpr std::string_view kPath = kAvatarPath;

// Rewrites the recorded request's origin as a test asks.
class RewritingDoer : public Doer {
 public:
  // The inner doer does the real exchange; scheme and host replace the recorded ones afterwards,
  // port included in the host text.
  RewritingDoer(std::shared_ptr<const Doer> inner, std::string scheme, std::string host)
      : inner_(std::move(inner)), scheme_(std::move(scheme)), host_(std::move(host)) {}
  // The request goes out unchanged, so status, headers and body are the service's own and only the
  // recorded URL differs. The inner doer must record a URL, because the optional is dereferenced
  // directly.
  errs::Result<Response> Do(const ctx::Context& c, httpx::ClientRequest r) const override {
    KV_ASSIGN_OR_RETURN(Response response, inner_->Do(c, std::move(r)));
    response.request_url->scheme = scheme_;
    response.request_url->host = host_;
    return response;
  }

 private:
  std::shared_ptr<const Doer> inner_;
  std::string scheme_, host_;
};

class Avatars : public ::testing::Test {
 protected:
  void SetUp() override { service_.AddCredential(std::string(kToken)); }
  // Passes the fake server's own CA as the roots; without roots NewHTTPClient would trust the
  // system's instead.
  std::shared_ptr<const Doer> HTTP() {
    return NewHTTPClient(*httpx::CertPool::FromPEM(service_.server().CAPEM()));
  }
  // The slash added to the origin must be accepted by New, and a zero timeout selects the 5 s
  // default. A missing doer becomes HTTP() here, because the one New would supply itself trusts
  // only the system's roots.
  Client NewClient(std::shared_ptr<const Doer> doer = nullptr) {
    return *Client::New(service_.Origin() + "/", doer ? std::move(doer) : HTTP(),
                        std::chrono::seconds(0));
  }
  // The script is keyed by path alone, so the same helper serves the read, upload and delete
  // tests.
  void Script(Scripted s) { service_.server().Script(std::string(kPath), std::move(s)); }
  // Counts what reached the server on the avatar path; comparing it before and after a call shows
  // whether the call was stopped locally.
  std::size_t Sent() { return service_.server().Requests(kPath).size(); }

  SyncService service_;
  const syncauth::Credential credential_ = syncauth::New(kToken);
};

TEST(New, OriginRules) {
  struct Case {
    const char* origin;
    std::string want;  // "" accepted, else part of the failure
  };
  // The expected text also fixes which rule answers: user information fails as "must be an HTTPS
  // origin", not as "must be a bare origin", and a host without a scheme fails as not absolute.
  const Case cases[] = {
      {"https://sync.example", ""},
      {" https://sync.example/ ", ""},
      {"https://sync.example/api", "must be a bare origin"},
      {"https://sync.example?x=1", "must be a bare origin"},
      {"https://sync.example#f", "must be a bare origin"},
      {"https://user@sync.example", "must be an HTTPS origin"},
      {"http://sync.example", "must be an HTTPS origin"},
      {"sync.example", "is not absolute"},
      {"", "is not absolute"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.origin);
    auto client = Client::New(c.origin, nullptr, std::chrono::seconds(0));
    if (c.want.empty()) {
      ASSERT_TRUE(client.has_value()) << client.error().Message();
      // Both accepted spellings end as one text: blanks around the origin and its final slash are
      // gone.
      EXPECT_EQ(client->origin(), "https://sync.example");
      continue;
    }
    ASSERT_FALSE(client.has_value());
    // The error carries a detail text besides the sentinel, so the sentinel is matched with Is and
    // the detail is searched for in the message.
    EXPECT_TRUE(errs::Is(client.error(), kErrUnusableConfiguration));
    EXPECT_NE(client.error().Message().find(c.want), std::string::npos) << client.error().Message();
  }
}

TEST_F(Avatars, RoundTrip) {
  std::string picture = PNGHead(64, 48);
  // The padding goes after the PNG head, so the service still finds 64 by 48 in it.
  picture.resize(kMaxPictureBytes, '\x01');  // exactly 2 MiB is accepted
  auto upload = NewClient().PutAvatar(ctx::Background(), credential_, picture);
  ASSERT_TRUE(upload.has_value()) << upload.error().Message();
  EXPECT_EQ(upload->width, 64);
  EXPECT_EQ(upload->height, 48);
  EXPECT_EQ(upload->content_type, "image/png");
  // A SHA-256 digest has 32 bytes, which makes 64 hexadecimal digits.
  EXPECT_EQ(upload->sha256.size(), 64u);
  // The upload is the latest request on the path, hence back(). The client sends the bytes without
  // naming a picture type; the "image/png" above comes from the service's answer.
  const auto put = service_.server().Requests(kPath).back();
  EXPECT_EQ(put.header.Get("Content-Type"), "application/octet-stream");
  EXPECT_EQ(put.header.Get("Authorization"), "Bearer " + std::string(kToken));

  // Each step builds a new client, so the picture can only come back from the service.
  auto avatar = NewClient().GetAvatar(ctx::Background(), credential_);
  ASSERT_TRUE(avatar.has_value()) << avatar.error().Message();
  EXPECT_EQ(avatar->bytes, picture);
  EXPECT_EQ(avatar->content_type, "image/png");
  EXPECT_FALSE(avatar->etag.empty());

  EXPECT_TRUE(NewClient().DeleteAvatar(ctx::Background(), credential_).has_value());
  auto gone = NewClient().GetAvatar(ctx::Background(), credential_);
  ASSERT_FALSE(gone.has_value());
  // As finds the Fault inside the error, which gives callers the status and code without parsing
  // the message.
  auto fault = errs::As<Fault>(gone.error());
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->Status(), 404);
  EXPECT_EQ(fault->Code(), "media.not_found");
  EXPECT_EQ(gone.error().Message(),
            "syncclient: service refused the request with status 404 and code media.not_found");
}

TEST_F(Avatars, Limits) {
  // Both calls below must fail before anything is sent: one picture is a single byte over the cap
  // (2097153 bytes), the other call has no credential.
  const std::size_t before = Sent();
  auto too_large =
      NewClient().PutAvatar(ctx::Background(), credential_, std::string(kMaxPictureBytes + 1, 'x'));
  EXPECT_EQ(too_large.error(), kErrUploadTooLarge);
  auto no_credential = NewClient().GetAvatar(ctx::Background(), syncauth::Credential());
  EXPECT_EQ(no_credential.error(), syncauth::kErrCredentialMissing);
  EXPECT_EQ(Sent(), before);

  // The same cap holds for what is received: an answer of 2097153 bytes is refused, not cut short.
  Script(Scripted(200, std::string(kMaxPictureBytes + 1, 'p'), "image/png"));
  EXPECT_EQ(NewClient().GetAvatar(ctx::Background(), credential_).error(), kErrAnswerTooLarge);
}

TEST_F(Avatars, Answers) {
  struct Case {
    const char* name;
    Scripted answer;
    bool put;
    errs::Error want;  // absent: success
  };
  // The first row shows that the media type is matched without regard to case or parameters, and
  // the avatar still reports plain "image/png". A 302 ends in kErrForeignOrigin instead of a
  // Fault.
  const Case cases[] = {
      {"PNG in capitals with a parameter", Scripted(200, "png", "IMAGE/PNG; q=1"), false, {}},
      {"another image type", Scripted(200, "jpg", "image/jpeg"), false, kErrAnswerInvalid},
      {"redirect", Scripted::Redirect(302, "https://127.0.0.1/elsewhere"), false,
       kErrForeignOrigin},
      {"extra member",
       Scripted::Json(200, R"({"sha256":"ab","contentType":"image/png","width":1,"height":1,)"
                           R"("x":1})"),
       true, kErrAnswerInvalid},
      {"zero width",
       Scripted::Json(200, R"({"sha256":"ab","contentType":"image/png","width":0,"height":1})"),
       true, kErrAnswerInvalid},
      {"other type",
       Scripted::Json(200, R"({"sha256":"ab","contentType":"image/gif","width":1,"height":1})"),
       true, kErrAnswerInvalid},
      {"trailing text is not read",
       Scripted::Json(200, R"({"sha256":"ab","contentType":"image/png","width":1,"height":1} x)"),
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.answer);
    // Stays the empty error when the call succeeds, which equals the {} of the rows that expect
    // success.
    errs::Error got;
    if (c.put) {
      auto r = NewClient().PutAvatar(ctx::Background(), credential_, PNGHead(1, 1));
      if (!r) got = r.error();
    } else {
      auto r = NewClient().GetAvatar(ctx::Background(), credential_);
      if (r) {
        EXPECT_EQ(r->content_type, "image/png");
      } else {
        got = r.error();
      }
    }
    EXPECT_EQ(got, c.want) << got.Message();
  }
  // The redirect was not followed.
  EXPECT_EQ(service_.server().Requests("/elsewhere").size(), 0u);
}

TEST_F(Avatars, Refusals) {
  struct Case {
    const char* name;
    Scripted answer;
    int status;
    std::string code;
  };
  // A body that yields no code falls back to "upstream.refused" while the real status is kept. The
  // last row shows that a 200 is no success for a delete.
  const Case cases[] = {
      {"coded 404", Scripted::Error(404, "media.not_found"), 404, "media.not_found"},
      {"empty body", Scripted::Json(403, ""), 403, "upstream.refused"},
      {"HTML", Scripted::Html(500), 500, "upstream.refused"},
      {"delete answered 200", Scripted::Json(200, "{}"), 200, "upstream.refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Script(c.answer);
    auto r = NewClient().DeleteAvatar(ctx::Background(), credential_);
    ASSERT_FALSE(r.has_value());
    auto fault = errs::As<Fault>(r.error());
    ASSERT_NE(fault, nullptr) << r.error().Message();
    EXPECT_EQ(fault->Status(), c.status);
    EXPECT_EQ(fault->Code(), c.code);
  }
}

TEST_F(Avatars, SameOriginCheck) {
  // The answer itself is valid for both clients, so only the recorded URL can decide the outcome.
  Script(Scripted(200, "png", "image/png"));
  // Host and port match the service's origin, so this passes only if the scheme is compared
  // without regard to case.
  auto capitals =
      NewClient(std::make_shared<RewritingDoer>(
                    HTTP(), "HTTPS", "127.0.0.1:" + std::to_string(service_.server().Port())))
          .GetAvatar(ctx::Background(), credential_);
  EXPECT_TRUE(capitals.has_value());
  auto foreign = NewClient(std::make_shared<RewritingDoer>(HTTP(), "https", "sync.other.example"))
                     .GetAvatar(ctx::Background(), credential_);
  EXPECT_EQ(foreign.error(), kErrForeignOrigin);
}

}  // namespace
}  // namespace kalvento::syncclient
