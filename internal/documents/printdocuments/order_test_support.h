/*
 * Supplies fixed inputs for the order-document tests and reads the code out of their failures.
 * Orders are built from items, stored in the map under their number and then found by the weighing
 * source, whose miss is a wrapped domain error. The parsing helpers unwrap their results directly,
 * so they are meant for valid literals only.
 */
#pragma once

// What the tests of the order documents share: a weighing order source over
// a map, a letterhead, and the Berlin zone.

#include <map>
#include <string>

#include "internal/domain/printing/error.h"
#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/record.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/format/format.h"
#include "internal/repository/settings/records.h"

namespace kalvento::documents::printdocuments::testing {

// Parsed once and kept for the whole run, so the reference stays valid for every caller.
inline const tenant::ID& Nord() {
  static const tenant::ID t = tenant::MustParse("nord");
  return t;
}

inline const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

inline clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

// Looks orders up by the normal text form of their number and ignores the tenant, so each tenant
// sees the same orders.
class WeighingOrders final : public domain::weighing::OrderSource {
 public:
  errs::Result<domain::weighing::Order> Order(
      const ctx::Context&, const tenant::ID&,
      const domain::weighing::OrderNumber& number) const override {
    auto it = orders.find(number.String());
    if (it == orders.end()) {
      // Wraps the domain's error with %w instead of replacing it, so the cause can still be
      // recognised behind the added text; the label tests expect order.not_found from it.
      return errs::Fail(
          errs::Errorf("shop: %q: %w", number.String(), domain::weighing::kErrOrderUnknown));
    }
    return it->second;
  }

  std::map<std::string, domain::weighing::Order> orders;
};

// The target counts as stated whatever mg is, even 0; a test that needs an absent one clears the
// flag afterwards. The batch number carries blanks on both sides on purpose of the data, not by
// mistake in typing.
inline domain::weighing::Item Item(std::string name, std::int64_t mg,
                                   domain::weighing::Kind kind = domain::weighing::Kind::kFlower) {
  return domain::weighing::Item{.name = std::move(name),
                                .pzn = "",
                                .kind = kind,
                                .thc = "22",
                                .cbd = "1",
                                .target = domain::weighing::Mass(mg),
                                .target_stated = true,
                                .batch_number = " CH-7 "};
}

// The number must be one that parses. The map key is chosen separately by the test and has to
// match it.
inline domain::weighing::Order OrderOf(std::string_view number,
                                       std::vector<domain::weighing::Item> items) {
  domain::weighing::Order o;
  o.number = domain::weighing::ParseOrderNumber(number).value();
  o.customer = {.first_name = "Erika", .last_name = "Muster"};
  o.items = std::move(items);
  return o;
}

inline repository::settings::Letterhead Head() {
  return repository::settings::Letterhead{.name = "Apotheke Nord",
                                          .official_name = "Apotheke Nord e.K.",
                                          .street = "Hauptstr. 1",
                                          .zip = "10115",
                                          .city = "Berlin",
                                          .phone = "030 1234",
                                          .email = "",
                                          .logo_text = ""};
}

// The print refusal's code of a failure, else its fault's code; "" for
// neither.
inline std::string CodeOf(const errs::Error& err) {
  // The print refusal is asked first, so its code wins when a failure would answer to both.
  if (auto refusal = domain::printing::AsError(err)) return std::string(refusal->code.String());
  if (auto fault = apperr::From(err)) return std::string(fault->code().String());
  return "";
}

}  // namespace kalvento::documents::printdocuments::testing
