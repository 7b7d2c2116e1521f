// Any request through the API handler's chain, in-process: the request id,
// the cookie, the client address, the background marker, the body guard, the
// routers, the web bundle's handler and the fault-list limit read what the
// client sent. Every answer carries a well-formed request id and the
// security headers, and no input makes the chain fail on its own side
// (internal.error).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/httpapi/httpapi.h"
#include "internal/kernel/auth/activity.h"
#include "internal/kernel/auth/signer.h"
#include "internal/platform/httpx/recorder.h"
#include "internal/webui/tree.h"

namespace {

using namespace kalvento;

const httpapi::API& Handler() {
  static const httpapi::API* api = [] {
    httpapi::Options o;
    o.web_fs = webui::Tree::FromFiles(
        {{"index.html", "<!doctype html>"}, {"assets/app-AbCdEf12.js", "export{}"}});
    o.logger = logx::Logger();
    o.sessions = httpapi::chain::SessionOptions{
        .policy = nullptr,
        .signer = *auth::NewSigner("0123456789abcdef0123456789abcdef"),
        .activity = *auth::NewActivity(),
        .cookie = {}};
    o.trust_proxy = true;
    // The handler runs inline: the budget's task adds nothing the chain reads.
    o.request_budget = [](const httpx::Request&) { return std::chrono::nanoseconds(0); };
    return httpapi::New(o)->release();
  }();
  return *api;
}

bool RequestIDChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  logx::SetDefault(logx::Logger());
  fuzz::Input in(data, size);
  httpx::Request r;
  r.method = std::string(in.Text(16));
  r.target = "/" + std::string(in.Text());
  auto url = httpx::ParseTarget(r.target);
  if (!url) return 0;
  r.url = *url;
  r.remote_addr = in.Bool() ? "127.0.0.1:4000" : std::string(in.Text(64));
  r.header.Add("X-Request-Id", in.Text(80));
  r.header.Add("Cookie", in.Text());
  r.header.Add("X-Forwarded-For", in.Text(64));
  r.header.Add("X-Kalvento-Background", in.Text(8));
  r.header.Add("Content-Type", in.Text(64));
  std::string body(in.Rest());
  r.content_length = static_cast<std::int64_t>(body.size());
  if (!body.empty()) r.body = httpx::StringBody(std::move(body));

  httpx::ResponseRecorder w;
  Handler().ServeHTTP(w, r);
  const int status = w.code();
  // 503 is a missing dependency of this minimal handler; 500 would be the
  // chain's own failure.
  KV_FUZZ_CHECK(status >= 200 && status < 600 && status != 500,
                std::to_string(status) + " " + w.body());
  const std::string id = w.result_header().Get("X-Request-Id");
  KV_FUZZ_CHECK(!id.empty() && id.size() <= 64, id);
  for (const char c : id) KV_FUZZ_CHECK(RequestIDChar(c), id);
  KV_FUZZ_CHECK(w.result_header().Has("X-Frame-Options"), r.target);
  return 0;
}
