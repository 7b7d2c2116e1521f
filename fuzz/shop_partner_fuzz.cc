// The partner platform's answers as the client reads them: the envelope
// around every answer, the order list page inside it, and the rate headers
// that feed the request-rate ledger. An envelope that reads gives its data
// back unchanged when it is wrapped again; a list page that reads never
// holds more rows than the page or a negative count; whatever headers
// arrive, the ledger never asks for a negative wait or a wait beyond its
// longest hold and a forecast.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_answer.h"
#include "internal/integrations/shop/shoprate/ledger.h"
#include "internal/platform/jsonx/writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kalvento;
  namespace shop = integrations::shop;
  namespace shoprate = integrations::shop::shoprate;
  fuzz::Input in(data, size);
  const std::uint8_t mode = in.Byte();

  if (mode % 2 == 0) {
    const std::string_view body = in.Rest();
    auto read = shop::ReadEnvelope(body);
    if (read) {
      jsonx::Writer w;
      w.BeginObject().Key("data");
      jsonx::Write(w, *read);
      w.EndObject();
      auto again_text = std::move(w).Finish();
      KV_FUZZ_CHECK(again_text.has_value(), body);
      auto again = shop::ReadEnvelope(*again_text);
      KV_FUZZ_CHECK(again.has_value() && *again == *read, *again_text);
      auto page = shop::partneranswer::ReadListAnswer(*read, 1, 50);
      if (page) {
        KV_FUZZ_CHECK(page->rows.size() <= 50 && page->page_count >= 0 && page->total >= 0 &&
                          (page->page == 0 || page->page == 1),
                      body);
      }
    }
    return 0;
  }

  // Lines of "name:value"; each answer is read, observed or refused.
  const clock::Instant t0 = clock::Instant{} + std::chrono::hours(24 * 365 * 56);
  shoprate::Ledger ledger;
  clock::Instant at = t0;
  while (!in.empty()) {
    const std::uint8_t step = in.Byte();
    at += std::chrono::milliseconds(step * 97);
    httpx::Header header;
    for (const char* name :
         {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset", "Retry-After"}) {
      const std::string_view value = in.Text(24);
      if (!value.empty()) header.Add(name, value);
    }
    const shoprate::Reading reading = shoprate::Read(header, at);
    if (reading.known) {
      KV_FUZZ_CHECK(reading.limit > 0 && reading.remaining >= 0 &&
                        reading.remaining <= reading.limit &&
                        reading.reset <= shoprate::kMaxReset && reading.reset.count() >= 0,
                    header.Get("X-RateLimit-Limit"));
    }
    ledger.Sent(at);
    ledger.Observe(reading);
    const auto [retry, known] = shoprate::RetryAfter(header);
    KV_FUZZ_CHECK(!known || retry.count() >= 0, header.Get("Retry-After"));
    if (step & 1) ledger.Refused(at, retry, known);
    const auto gap = ledger.Gap(at);
    KV_FUZZ_CHECK(gap.count() >= 0 && gap <= std::chrono::seconds(360), "gap");
    const auto forecast = ledger.Forecast(at, step % 70);
    KV_FUZZ_CHECK(forecast.count() >= 0, "forecast");
    KV_FUZZ_CHECK(ledger.Bundles(at).size() <= shoprate::kMaxBundles, "bundles");
  }
  return 0;
}
