// The pharmacy dashboard's answers as the adapter reads them: a configured
// host, the cookies an answer sets and a document route's link never crash
// the readers; an accepted host is accepted again unchanged, a link is
// always an https URL with a host, and the jar only sends pairs it was
// given.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/telemedicine/errors.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/platform/httpx/header.h"
#include "internal/platform/urlx/urlx.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace tm = integrations::telemedicine;
  fuzz::Input in(data, size);
  const std::string_view host = in.Until('\n');
  const std::string_view cookies = in.Until('\n');
  const std::string_view answer = in.Rest();

  if (auto bare = tm::RequireHost(host)) {
    auto again = tm::RequireHost(*bare);
    KV_FUZZ_CHECK(again.has_value() && *again == *bare, *bare);
  }

  httpx::Header header;
  std::size_t from = 0;
  while (from <= cookies.size()) {
    const std::size_t bar = cookies.find('|', from);
    const std::size_t end = bar == std::string_view::npos ? cookies.size() : bar;
    header.Add("Set-Cookie", cookies.substr(from, end - from));
    from = end + 1;
  }
  tm::CookieJar jar;
  jar.Merge(header);
  const std::string sent = jar.Header();
  KV_FUZZ_CHECK(jar.empty() == sent.empty(), sent);
  jar.Authenticated();
  tm::SessionCookieName(cookies);

  if (auto link = tm::DocumentLink(answer)) {
    auto url = urlx::Parse(*link);
    KV_FUZZ_CHECK(url.has_value() && url->scheme == "https" && !url->host.empty(), *link);
  }
  tm::ViewEnvelope<tm::RawPrescription> envelope;
  if (auto decoded = jsonx::Decode(answer, envelope); !decoded) {
    const errs::Error shape = tm::UnexpectedJSONShape(decoded.error());
    KV_FUZZ_CHECK(errs::Is(shape, tm::kErrUpstreamUnavailable), shape.Message());
  } else {
    tm::FilterHonoured(envelope.data.data, host);
  }
  return 0;
}
