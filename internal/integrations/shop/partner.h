#pragma once

// The shop platform's partner API for one pharmacy: the key, the version,
// the records its answers carry, the options of a client, and the building
// of the client alone or of the whole integration as its parts
// (`partner_client.h`, `order_cache.h`, `partner_source.h`,
// `partner_refresh.h`, `partner_office.h`).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/status.h"
#include "internal/integrations/carrier/partner.h"
#include "internal/integrations/shop/caches.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/httpx/client.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::jsonx {
class Writer;
}

namespace kalvento::integrations::shop {

// The most bytes of an answer body that are read, and of the rest that is
// read and thrown away before the connection is let go.
inline constexpr std::size_t kMaxAnswerBytes = 4 << 20;
// The time a request may take on the default transport.
inline constexpr std::chrono::seconds kDefaultRequestTimeout{15};
// The order-list cache window when none is given.
inline constexpr std::chrono::seconds kDefaultListWindow{120};
inline constexpr std::string_view kDefaultCatalogPath = "/partner/catalog";

// The pharmacy's partner API key. Its text, debug, log and JSON forms are
// "[redacted]"; only the request header carries the bytes.
class APIKey {
 public:
  APIKey() = default;
  explicit APIKey(std::string_view bytes) : bytes_(bytes) {}
  std::string_view Bytes() const { return bytes_.view(); }
  bool IsZero() const { return bytes_.empty(); }
  std::string String() const { return std::string(ossl::SecretBytes::kRedacted); }
  friend std::ostream& operator<<(std::ostream& os, const APIKey&) {
    return os << ossl::SecretBytes::kRedacted;
  }

 private:
  ossl::SecretBytes bytes_;
};
void JsonWrite(jsonx::Writer& w, const APIKey& key);

// The partner API version. One version is known, the zero value, "1.11";
// every capability holds for it and no behaviour depends on it.
class PartnerVersion {
 public:
  constexpr PartnerVersion() = default;
  constexpr explicit PartnerVersion(std::uint8_t value) : value_(value) {}
  constexpr std::uint8_t value() const { return value_; }
  std::string String() const { return "1.11"; }
  constexpr bool WritesEveryStatus() const { return true; }
  constexpr bool PublishesATransitionMatrix() const { return true; }
  constexpr bool CarriesDeliveryAddress() const { return true; }
  constexpr bool SellsPostage() const { return true; }
  constexpr bool DocumentsTheCatalogPath() const { return true; }
  constexpr bool SupportsExtendedReads() const { return true; }
  friend constexpr bool operator==(PartnerVersion, PartnerVersion) = default;

 private:
  std::uint8_t value_ = 0;
};

// Waits the duration or ends early with the context's error.
using WaitFunc = std::function<errs::Result<void>(const ctx::Context&, std::chrono::nanoseconds)>;
// Whether the pharmacy is in test mode: its writes are then acknowledged
// without being sent.
using RehearsingFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

// The default wait: 0 or less returns at once with the context's error
// (none while it lives); otherwise until the duration passed or the context
// ended.
errs::Result<void> WaitFor(const ctx::Context& c, std::chrono::nanoseconds d);

// The data member of an answer envelope (null when the platform sent null);
// a body that is no JSON object with a data member is
// partner.unexpected_response.
errs::Result<jsonx::Value> ReadEnvelope(std::string_view body);

// The fault of an answer status outside 200..299, without a cause.
apperr::Error FaultFor(int status);

// The transition rule of status writes: partner.transition_refused with the
// cause kErrTransitionRefused for a change the platform does not permit.
errs::Result<void> RefusePartnerTransition(PartnerVersion version, domain::orders::Status from,
                                           domain::orders::Status to);

// A failure that certainly happened before any shipment request left the
// system; its text is the cause's and it unwraps to the cause.
class NotSentRefusal final : public errs::Node, public carrier::UnsentRefusal {
 public:
  explicit NotSentRefusal(errs::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }
  bool ShipmentNotSent() const override { return true; }

 private:
  errs::Error cause_;
};
errs::Error MakeNotSentRefusal(errs::Error cause);

// One answer of the batch read: the order, or none when the platform does
// not know the number.
struct BatchOrder {
  std::string order_number{};
  std::optional<Order> order{};
  friend bool operator==(const BatchOrder&, const BatchOrder&) = default;
};
inline constexpr std::size_t kMaxBatchOrders = 50;
inline constexpr std::size_t kMaxBatchNumberChars = 80;

struct PartnerPharmacy {
  std::int64_t id = 0;
  std::string name{};
  std::string official_name{};
  std::string owner{};
  std::string street{};
  std::string street_add{};
  std::string postal_code{};
  std::string city{};
  std::string domain{};  // the host name of the pharmacy's shop instance
  std::string email{};
  std::string phone_number{};
  std::string logo_url{};
  friend bool operator==(const PartnerPharmacy&, const PartnerPharmacy&) = default;
};

struct PartnerPrescriptionQuery {
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::string internal_order_id{};
  std::string status{};           // empty or a prescription status word
  clock::Instant created_from{};  // zero: unbounded
  clock::Instant created_to{};
};
inline constexpr std::int64_t kMaxPrescriptionPageSize = 50;

struct PartnerPrescription {
  std::string internal_order_id{};
  std::int64_t pharmacy_id = 0;
  std::string status{};
  std::int64_t prepaid = 0;
  clock::Instant created_at{};
  friend bool operator==(const PartnerPrescription&, const PartnerPrescription&) = default;
};

struct PartnerPrescriptionPage {
  std::vector<PartnerPrescription> prescriptions{};
  std::int64_t page = 0;
  std::int64_t page_size = 0;
  std::int64_t page_count = 0;
  std::int64_t total = 0;
};

struct Probe {
  std::int64_t count = 0;
  bool count_known = false;
  friend bool operator==(const Probe&, const Probe&) = default;
};

// The pharmacy whose shop instance the URL names: exactly one pharmacy's
// domain must equal its host, without regard to case or one trailing dot.
errs::Result<PartnerPharmacy> SelectPartnerPharmacy(const std::vector<PartnerPharmacy>& pharmacies,
                                                    std::string_view instance_url);

struct PartnerOptions {
  tenant::ID pharmacy{};
  std::string base_url{};
  ossl::SecretBytes api_key{};  // surrounding blanks are dropped
  PartnerVersion version{};
  RehearsingFunc rehearsing{};     // may be empty
  std::string catalog_path{};      // empty: kDefaultCatalogPath
  clock::NowFunc now{};            // required
  clock::NowFunc refresh_clock{};  // empty: the system clock
  // Empty: transport::Transport with the system resolver and roots, public
  // addresses only, kDefaultRequestTimeout per request.
  std::shared_ptr<const httpx::RoundTripper> http{};
  WaitFunc pace{};                          // empty: WaitFor
  std::chrono::nanoseconds list_window{0};  // 0 or less: kDefaultListWindow
  // The pharmacy's persisted order caches; empty: memory only.
  std::shared_ptr<OrderSnapshotStore> snapshots{};
  // How far back refresh passes list the finished orders.
  OrderHistoryWindow history{};
};

class PartnerClient;
class OrderCache;
class PartnerOrderSource;
class PartnerRefresh;
class PartnerOffice;

// Checks the pharmacy (its fault unchanged), then the key (blank:
// partner.not_configured), the clock (missing: internal.error) and the base
// URL (not https, user info, no host or unparsable: partner.not_configured).
// The client alone, for callers that only ask the platform (the key checks of
// the set-up); it reads the options' pharmacy, base URL, key, version,
// rehearsing, catalogue path, clocks, transport and pacing.
errs::Result<std::unique_ptr<PartnerClient>> NewPartnerClient(PartnerOptions options);

// One pharmacy's partner integration, split by what its callers need: the
// client of the platform, the order cache with its mutation gate, and the
// parts over the two (the order source with the status write-back, the
// refresh passes, the live office). The five are built together and live in
// one allocation: each pointer here aliases it, so whoever keeps any part
// keeps the client and the cache it works through. Every part is safe for
// concurrent use and refuses every pharmacy but the owner.
struct PartnerParts {
  std::shared_ptr<PartnerClient> client{};
  std::shared_ptr<OrderCache> cache{};
  std::shared_ptr<PartnerOrderSource> orders{};
  std::shared_ptr<PartnerRefresh> refresh{};
  std::shared_ptr<PartnerOffice> office{};
};

// The checks of NewPartnerClient, then the parts over the client.
errs::Result<PartnerParts> NewPartner(PartnerOptions options);

}  // namespace kalvento::integrations::shop
