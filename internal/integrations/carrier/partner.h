#pragma once

// Labels bought through the shop platform's partner shipment API: a small
// shipment request per order, the platform's refusals mapped to shipping
// faults, a label whose answer was lost kept as unconfirmed, and the label
// document fetched from the address the platform answers.
//
// Immutable after construction; thread-safe.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::carrier {

// The HTTP answer of a shipment creation.
struct ShipmentAnswer {
  int status = 0;
  std::string body{};
};

// The shop's shipment creation for one order. An error either says that
// nothing was sent (a value in its chain answers ShipmentNotSent() true) or
// leaves that open.
class ShipmentEndpoint {
 public:
  virtual ~ShipmentEndpoint() = default;
  virtual errs::Result<ShipmentAnswer> CreateShipment(const ctx::Context& ctx,
                                                      const tenant::ID& tenant,
                                                      std::string_view order,
                                                      std::string_view body) = 0;
};

// The mark of an endpoint error that says nothing was sent.
class UnsentRefusal {
 public:
  virtual ~UnsentRefusal() = default;
  virtual bool ShipmentNotSent() const = 0;
};
// Whether err's chain holds an UnsentRefusal answering true.
bool NotSent(const errs::Error& err);

// The label fetch of a purchase answer.
inline constexpr std::chrono::seconds kDefaultPurchaseFetchLimit{15};

class PartnerShipments final : public domain::shipping::CarrierClient {
 public:
  // The fetcher may be null (then no document is fetched).
  PartnerShipments(std::shared_ptr<ShipmentEndpoint> endpoint,
                   std::shared_ptr<domain::shipping::LabelFetcher> documents, clock::NowFunc now,
                   bool dry_run, std::chrono::nanoseconds fetch_limit = kDefaultPurchaseFetchLimit);

  errs::Result<domain::shipping::Label> CreateLabel(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const domain::shipping::CarrierRequest& request) override;
  bool DryRun() const { return dry_run_; }

 private:
  std::shared_ptr<ShipmentEndpoint> endpoint_;
  std::shared_ptr<domain::shipping::LabelFetcher> documents_;
  clock::NowFunc now_;
  bool dry_run_;
  std::chrono::nanoseconds fetch_limit_;
};

// {"carrier":"DHL"|"DHL_EXPRESS","package":{"weightGrams":n[,"dimensionsCm":
// {"length":15.001,"width":15.001,"height":40.001}]}}, the dimensions for
// express only.
std::string PartnerShipmentBody(bool express, std::int64_t weight_grams);

// What a readable shipment answer gives.
struct ShipmentData {
  std::string tracking{};       // normalised; never empty
  std::string url{};            // https only, else empty
  clock::Instant created_at{};  // zero when absent or unreadable
};
// The "data" member of an answer; unreadable when it is not JSON of the
// answer's shape or its shipment number normalises to nothing.
errs::Result<ShipmentData> ReadShipmentAnswer(std::string_view body);

// Within the fetch limit, the document at url when it passes the PDF test;
// empty otherwise.
std::string FetchDocument(const ctx::Context& ctx, domain::shipping::LabelFetcher* documents,
                          std::string_view url, std::chrono::nanoseconds limit);

}  // namespace kalvento::integrations::carrier
