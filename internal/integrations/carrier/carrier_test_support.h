/*
 * Builds one valid carrier request, varied by small overrides, so that a test changes only the
 * field it is about. The standard request is the base, and the express one is that same request
 * with another level and weight. Time comes from a constant instant, which keeps results that
 * depend on the day repeatable.
 */
#pragma once

// Requests and fixed clocks shared by the carrier connections' tests.

#include <string>

#include "internal/domain/shipping/model.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::integrations::carrier::fixtures {

// 2026-12-14 09:30 UTC: a winter day in Central Europe.
inline const clock::Instant kNow = clock::ParseRFC3339("2026-12-14T09:30:00Z").value();

// The lambda needs no capture because kNow lives at namespace scope, so the returned clock may
// outlive its caller.
inline clock::NowFunc FixedClock() {
  return [] { return kNow; };
}

inline domain::shipping::Recipient SampleRecipient() {
  return domain::shipping::Recipient{.name = "Jürgen Groß",
                                     .street = "Lindenallee 4 (Hof)",
                                     .postal_code = "50667",
                                     .city = "Köln",
                                     .country = "",
                                     .phone = "0221 123",
                                     .email = "j@example.test"};
}

inline domain::shipping::CarrierRequest StandardRequest(std::string order = "A-1",
                                                        bool with_recipient = true) {
  return domain::shipping::CarrierRequest{
      .order = std::move(order),
      .level = domain::shipping::ServiceLevel::kStandard,
      .weight_grams = 1500,
      .recipient = with_recipient ? SampleRecipient() : domain::shipping::Recipient{},
      .has_recipient = with_recipient};
}

// In DHLExpressBody 1250 g becomes "1.25", which exercises the dropping of a trailing zero.
inline domain::shipping::CarrierRequest ExpressRequest(std::string order = "A-1") {
  auto r = StandardRequest(std::move(order));
  r.level = domain::shipping::ServiceLevel::kExpress;
  r.weight_grams = 1250;
  return r;
}

}  // namespace kalvento::integrations::carrier::fixtures
