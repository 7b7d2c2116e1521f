/*
 * Sends a request, follows redirects inside the https origin of the first one, and puts a single
 * deadline over the whole exchange. Each URL is recorded before it is sent, so the redirect check
 * can compare the next target with the first and count the hops. On success the body takes over
 * the cancel function, and the deadline runs on until that body is closed or destroyed.
 */
#include "internal/services/accounts/http.h"

#include <utility>
#include <vector>

#include "internal/services/accounts/errors.h"

namespace kalvento::accounts {
namespace {

// Ends the exchange's time-out context once the body is done with.
class TimedBody : public httpx::Body {
 public:
  TimedBody(std::unique_ptr<httpx::Body> inner, ctx::CancelFunc cancel)
      : inner_(std::move(inner)), cancel_(std::move(cancel)) {}
  ~TimedBody() override { Close(); }
  errs::Result<std::size_t> Read(std::span<char> buffer) override { return inner_->Read(buffer); }
  void Close() override {
    if (inner_) inner_->Close();
    // Clearing cancel_ after its first call keeps the destructor from cancelling again when the
    // caller has already closed the body.
    if (cancel_) {
      cancel_();
      cancel_ = nullptr;
    }
  }

 private:
  std::unique_ptr<httpx::Body> inner_;
  ctx::CancelFunc cancel_;
};

bool IsRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Refuses a redirect that leaves the first request's origin (a plain http
// hop to the same host and port included, which would send the password
// and read the answer in clear), and the one that would follow five
// earlier requests.
errs::Result<void> RefuseCrossHostRedirect(const urlx::URL& next,
                                           const std::vector<urlx::URL>& via) {
  if (!SameOrigin(next, via.front())) {
    return errs::Fail(ForeignOrigin(next));
  }
  // via already holds the requests sent. With a limit of 4, sizes 1 to 4 pass and 5 is refused,
  // which makes five requests and four redirects.
  if (via.size() > static_cast<std::size_t>(kMaxRedirects)) {
    return errs::Fail(errs::New("accounts: too many redirects"));
  }
  return {};
}

class RedirectingClient : public Doer {
 public:
  RedirectingClient(std::chrono::nanoseconds timeout, httpx::ClientOptions options)
      : timeout_(timeout), client_(std::move(options)) {}

  errs::Result<Response> Do(const ctx::Context& c, httpx::ClientRequest request) const override {
    auto [timed, cancel] = ctx::WithTimeout(c, timeout_);
    std::vector<urlx::URL> via;
    for (;;) {
      via.push_back(request.url);
      auto answer = client_.Do(timed, request);
      if (!answer) {
        cancel();
        return errs::Fail(answer.error());
      }
      const std::string location = answer->header.Get("Location");
      if (!IsRedirect(answer->status) || location.empty()) {
        answer->body = std::make_unique<TimedBody>(std::move(answer->body), cancel);
        return Response{std::move(*answer), request.url};
      }
      answer->body->Close();
      auto ref = urlx::Parse(location);
      if (!ref) {
        cancel();
        return errs::Fail(errs::Errorf("accounts: unreadable redirect location: %w", ref.error()));
      }
      // Resolving against the current URL lets a relative Location such as "/next" keep the origin
      // and pass the check.
      urlx::URL next = request.url.ResolveReference(*ref);
      if (auto refused = RefuseCrossHostRedirect(next, via); !refused) {
        cancel();
        return errs::Fail(refused.error());
      }
      // 307 and 308 repeat the request; the others continue with a GET.
      if (answer->status != 307 && answer->status != 308) {
        // A POST answered with 303 goes on as a GET without body, so its Content-Type has to go
        // too. HEAD stays HEAD.
        if (request.method != "HEAD") request.method = "GET";
        request.body.reset();
        request.header.Del("Content-Type");
      }
      request.url = std::move(next);
    }
  }

 private:
  std::chrono::nanoseconds timeout_;
  httpx::Client client_;
};

}  // namespace

// Two identical http URLs do not count as the same origin here, because a itself must be https.
bool SameOrigin(const urlx::URL& a, const urlx::URL& b) {
  return a.scheme == "https" && a.scheme == b.scheme && a.host == b.host;
}

errs::Error ForeignOrigin(const urlx::URL& url) {
  if (url.scheme == "https") return errs::Errorf("%w: %s", kErrForeignHost, url.host);
  return errs::Errorf("%w: %s://%s", kErrForeignHost, url.scheme, url.host);
}

std::unique_ptr<const Doer> NewHTTPClient(std::chrono::nanoseconds timeout,
                                          std::optional<httpx::CertPool> roots) {
  httpx::ClientOptions options;
  options.roots = std::move(roots);
  return std::make_unique<RedirectingClient>(timeout, std::move(options));
}

}  // namespace kalvento::accounts
