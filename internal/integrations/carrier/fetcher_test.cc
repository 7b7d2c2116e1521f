/*
 * Runs the label fetcher against a real TLS server on the loopback address, so redirects, size
 * limit, scheme check and deadline are exercised through the actual transport. SetUp starts the
 * server and gives the fetcher its CA; Serve picks the behaviour from the request path. The
 * handler and the test share accept_, which holds the last Accept header seen, and released_,
 * which ends a silent answer early.
 */
#include "internal/integrations/carrier/fetcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "internal/platform/httpx/server.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/server_tls.h"

namespace kalvento::integrations::carrier {
namespace {

constexpr std::string_view kServedPDF = "%PDF-1.4 served label";

// A TLS listener on 127.0.0.1 with the server's own CA and leaf: a label at
// "/label.pdf", redirects "/r/N" to "/r/N+1" up to "/r/9", an oversized
// answer at "/big", a silent one at "/silent" and 404 elsewhere.
class LabelFetcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    listener_ = bootstrap::fixtures::Listener("https://127.0.0.1:17483", clock::Now());
    auto tls = listener_.TLSConfig(clock::Now());
    // A fatal failure in SetUp skips the test body, but TearDown still runs; resetting a null
    // server_ there does nothing.
    ASSERT_TRUE(tls.has_value()) << tls.error().Message();
    httpx::ServerOptions options;
    options.tls = std::move(*tls);
    options.handler = [this](httpx::ResponseWriter& w, httpx::Request& r) { Serve(w, r); };
    server_ = std::make_unique<httpx::servertest::TestServer>(std::move(options));
    auto roots = httpx::CertPool::FromPEM(listener_.ca_certificate_pem);
    ASSERT_TRUE(roots);
    fetcher_ = std::make_unique<LabelFetcher>(transport::Transport::New(
        nullptr, [](const netaddr::Addr&) { return true; }, *roots));
  }
  void TearDown() override {
    // Must come before the reset: a handler still waiting in "/silent" then leaves its loop within
    // about 10 ms and does not hold up the shutdown.
    released_ = true;
    server_.reset();
  }

  void Serve(httpx::ResponseWriter& w, httpx::Request& r) {
    accept_ = r.header.Get("Accept");
    if (r.target == "/label.pdf") {
      errs::Discard(w.Write(kServedPDF));
    } else if (r.target.starts_with("/r/")) {
      // Skips the three characters of "/r/", so "/r/4" gives 4.
      const int n = std::stoi(r.target.substr(3));
      if (n >= 9) {
        errs::Discard(w.Write(kServedPDF));
        return;
      }
      w.header().Set("Location", "/r/" + std::to_string(n + 1));
      w.WriteHeader(302);
    } else if (r.target == "/big") {
      // One byte over the limit, the smallest body that must be refused.
      errs::Discard(w.Write(std::string(domain::shipping::kMaxLabelPDFBytes + 1, 'x')));
    } else if (r.target == "/silent") {
      // Bounded at 200 x 10 ms = 2 s, far beyond the 200 ms deadline of the test, and it ends by
      // itself even if nobody sets released_.
      for (int i = 0; i < 200 && !released_; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    } else {
      w.WriteHeader(404);
    }
  }

  std::string URL(std::string_view path, std::string_view scheme = "https") const {
    return server_->url(scheme, path);
  }

  bootstrap::ServerListener listener_;
  std::unique_ptr<httpx::servertest::TestServer> server_;
  std::unique_ptr<LabelFetcher> fetcher_;
  // Atomic because TearDown may set it while a handler is still polling it.
  std::atomic<bool> released_ = false;
  std::string accept_;
};

TEST_F(LabelFetcherTest, Answers) {
  // The blanks around the address show that it is trimmed before use.
  auto ok = fetcher_->FetchLabel(ctx::Background(), "  " + URL("/label.pdf") + " ");
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(*ok, kServedPDF);
  EXPECT_EQ(accept_, "application/pdf");

  auto missing = fetcher_->FetchLabel(ctx::Background(), URL("/gone"));
  ASSERT_FALSE(missing);
  EXPECT_TRUE(errs::Is(missing.error(), kErrLabelNotServed));
  EXPECT_EQ(missing.error().Message(),
            "carrier: the label document was not served: the carrier answered 404");

  EXPECT_TRUE(fetcher_->FetchLabel(ctx::Background(), URL("/r/4")));  // five redirects
  // "/r/3" would need a sixth redirect to reach "/r/9", one more than allowed.
  auto deep = fetcher_->FetchLabel(ctx::Background(), URL("/r/3"));
  ASSERT_FALSE(deep);
  EXPECT_TRUE(errs::Is(deep.error(), transport::kErrRedirectInvalid)) << deep.error().Message();

  auto http = fetcher_->FetchLabel(ctx::Background(), URL("/label.pdf", "http"));
  ASSERT_FALSE(http);
  EXPECT_TRUE(errs::Is(http.error(), transport::kErrNotHTTPS)) << http.error().Message();

  auto big = fetcher_->FetchLabel(ctx::Background(), URL("/big"));
  ASSERT_FALSE(big);
  EXPECT_TRUE(errs::Is(big.error(), transport::kErrResponseTooLarge)) << big.error().Message();

  auto [limited, cancel] = ctx::WithTimeout(ctx::Background(), std::chrono::milliseconds(200));
  auto silent = fetcher_->FetchLabel(limited, URL("/silent"));
  // Called before the assertions, since a failing ASSERT returns from the test at once.
  cancel();
  ASSERT_FALSE(silent);
  // The deadline may surface as the context's error or as the transport's own timeout; both are
  // accepted.
  EXPECT_TRUE(errs::Is(silent.error(), ctx::kDeadlineExceeded) ||
              errs::Is(silent.error(), transport::kErrTimeout))
      << silent.error().Message();
}

}  // namespace
}  // namespace kalvento::integrations::carrier
