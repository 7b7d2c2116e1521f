#pragma once

// DHL parcel (standard) and DHL Express labels bought through the shop
// platform's pharmacy dashboard: the dashboard's JSON request built from the
// carrier request, posted through a write endpoint of the dashboard session,
// and the tracking number and document read from the answer.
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

namespace date {
class time_zone;
}

namespace kalvento::integrations::carrier {

inline constexpr std::string_view kDHLStandardPath = "/api/account/dashboard/shiping/dhl";
inline constexpr std::string_view kDHLExpressPath = "/api/account/dashboard/shiping/dhlexpress";

// The dashboard's answer: its bytes, or the failure of the post, with
// nothing_created set only when it is certain that the dashboard created
// nothing.
struct Answer {
  std::string body{};
  bool nothing_created = false;
  errs::Error err{};
};

// The dashboard write endpoint, signed in for the tenant's pharmacy.
class Endpoint {
 public:
  virtual ~Endpoint() = default;
  virtual Answer Post(const ctx::Context& ctx, const tenant::ID& tenant, std::string_view path,
                      std::string_view body) = 0;
};

class DHL;
// Every argument but the fetch limit is required.
errs::Result<std::unique_ptr<DHL>> NewDHL(
    std::shared_ptr<Endpoint> endpoint, std::shared_ptr<domain::shipping::LabelFetcher> documents,
    clock::NowFunc now, const date::time_zone* location,
    std::chrono::nanoseconds fetch_limit = std::chrono::seconds(15));

class DHL final : public domain::shipping::CarrierClient {
 public:
  friend errs::Result<std::unique_ptr<DHL>> NewDHL(
      std::shared_ptr<Endpoint> endpoint, std::shared_ptr<domain::shipping::LabelFetcher> documents,
      clock::NowFunc now, const date::time_zone* location, std::chrono::nanoseconds fetch_limit);

  errs::Result<domain::shipping::Label> CreateLabel(
      const ctx::Context& ctx, const tenant::ID& tenant,
      const domain::shipping::CarrierRequest& request) override;

 private:
  DHL(std::shared_ptr<Endpoint> endpoint, std::shared_ptr<domain::shipping::LabelFetcher> documents,
      clock::NowFunc now, const date::time_zone* location, std::chrono::nanoseconds fetch_limit);

  std::shared_ptr<Endpoint> endpoint_;
  std::shared_ptr<domain::shipping::LabelFetcher> documents_;
  clock::NowFunc now_;
  const date::time_zone* location_;
  std::chrono::nanoseconds fetch_limit_;
};

// The standard request body.
errs::Result<std::string> DHLStandardBody(const domain::shipping::CarrierRequest& request);
// The express request body; pickup is 15:00 of now's day in the location.
errs::Result<std::string> DHLExpressBody(const domain::shipping::CarrierRequest& request,
                                         clock::Instant now, const date::time_zone* location);
// "2026-12-14T15:00:00GMT+01:00" for now's day in the location.
std::string PickupTime(clock::Instant now, const date::time_zone* location);
// Grams as kilograms: at most three decimals, no trailing zeros.
std::string Kilograms(std::int64_t grams);

// What a readable dashboard answer gives.
struct DHLAnswer {
  std::string tracking{};  // as read
  std::string url{};       // standard only
  std::string content{};   // base64 label document, express only
};
errs::Result<DHLAnswer> ReadDHLAnswer(std::string_view body, bool express);
// The document of a base64 content, or empty when it is too long, does not
// decode or fails the PDF test.
std::string DecodeDocument(std::string_view content);

}  // namespace kalvento::integrations::carrier
