#pragma once

// The interim transport: a pharmacy that has only a login to the platform's
// pharmacy dashboard reads and writes its orders through that logged-in
// session instead of the partner API. Single orders come from a filtered
// page, date ranges newest first, stock lots from the stock view, the office
// inbox back to a cut-off, and status writes, cancellations, documents and
// shipment data through the dashboard's own routes.
//
// The dashboard answers free-form pages, so every answer is checked against
// what was asked (page size, paging, filters, date order, echoed ids); an
// answer that breaks a promise fails the whole read or write and nothing
// partial is handed on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/shipping/shipment.h"
#include "internal/integrations/shop/order.h"
#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/refresh.h"
#include "internal/integrations/shop/sources.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/sync/sync.h"

namespace date {
class time_zone;
}

namespace kalvento::integrations::shop {

// The dashboard views and routes the transport uses.
inline constexpr std::string_view kOrdersView = "orders/orders";
inline constexpr std::string_view kStockView = "wawi/products/stock";
inline constexpr std::string_view kDashboardWritePath = "/api/account/dashboard/order";
inline constexpr std::string_view kOrderDocPath = "/api/account/dashboard/orderdoc";
inline constexpr std::string_view kPrescriptionDocPath = "/api/account/dashboard/prescriptiondoc";

// Rows per page of a range read and an office read, and the pages either
// walks at most.
inline constexpr std::int64_t kInterimPageSize = 50;
inline constexpr std::int64_t kMaxRangePages = 150;
inline constexpr std::int64_t kMaxOfficePages = 60;
// Rows per page of a lot read and the pages one may announce.
inline constexpr std::int64_t kLotPageSize = 15;
inline constexpr std::int64_t kMaxLotPages = 40;
// How long an office snapshot is served from memory.
inline constexpr std::chrono::seconds kOfficeSnapshotLifetime{90};

// What the transport needs of the pharmacy's logged-in dashboard session.
// Failures are the session's own faults (partner.*, tenant.unknown,
// document.not_found) and are handed on unchanged.
class InterimSession {
 public:
  virtual ~InterimSession() = default;
  // The bytes of the document an absolute dashboard document path (with its
  // query) links to.
  virtual errs::Result<std::string> Document(const ctx::Context& c, std::string_view path) = 0;
  // Posts the request to the named view of the session's pharmacy and
  // answers the decoded JSON.
  virtual errs::Result<jsonx::Value> View(const ctx::Context& c, std::string_view view,
                                          const jsonx::Value& request) = 0;
  // Sends the request with PUT to the absolute dashboard path and answers
  // the decoded JSON.
  virtual errs::Result<jsonx::Value> Write(const ctx::Context& c, std::string_view path,
                                           const jsonx::Value& request) = 0;
};

// A rendered customer mail.
struct OrderMail {
  std::string subject{};
  std::string text{};
  friend bool operator==(const OrderMail&, const OrderMail&) = default;
};

// A second face a session may offer: rendering a customer mail from one of
// the platform's templates for one order. Named beside the session in
// InterimOptions.
class OrderMailRenderer {
 public:
  virtual ~OrderMailRenderer() = default;
  virtual errs::Result<OrderMail> RenderOrderMail(const ctx::Context& c, std::string_view number,
                                                  std::string_view shop_id,
                                                  std::string_view template_id,
                                                  const std::optional<std::string>& subject,
                                                  const std::optional<std::string>& text) = 0;
};

// The pharmacy's order-history window.
using HistoryWindowFunc =
    std::function<errs::Result<OrderHistoryWindow>(const ctx::Context&, const tenant::ID&)>;

struct InterimOptions {
  tenant::ID owner{};
  std::shared_ptr<InterimSession> session{};
  // Renders the customer mails that status writes ask for, borrowed: mostly
  // the session itself, else an object that outlives the transport; null: a
  // write that asks for a mail is order.mail_unsupported and nothing is
  // written.
  OrderMailRenderer* mail = nullptr;
  clock::NowFunc now{};
  // Writes are built but never sent.
  bool dry_run = false;
  RehearsingFunc rehearsing{};  // may be empty: never in test mode
  HistoryWindowFunc history{};  // may be empty: no office cut-off
  // The pharmacy's zone; office cut-offs count its calendar days.
  const date::time_zone* zone = nullptr;
};

// The cut-off of an office read: the zero instant for days 0 or less;
// otherwise the calendar date `days` days before now's date in the zone, at
// 00:00:00 UTC.
clock::Instant OfficeCutoff(clock::Instant now, std::int64_t days, const date::time_zone* zone);

// The body of a dashboard view request for one page: filters and the sort
// newest first only when given.
jsonx::Value DashboardRequest(std::int64_t page, std::int64_t size,
                              std::vector<jsonx::Value> filters, bool newest_first);
// One filter item of a view request; the value is always text.
jsonx::Value DashboardFilter(std::string_view field, std::string_view op, std::string value);

class Interim;

// Refuses, in this order, an invalid owner, no session, no clock and no
// zone, each with a plain error.
errs::Result<std::shared_ptr<Interim>> NewInterim(InterimOptions options);

// One pharmacy's dashboard transport. Reads keep no state; only the office
// snapshot is held, under its own lock.
class Interim final : public TargetedSource,
                      public RangeSource,
                      public LotSource,
                      public domain::orders::Canceller {
 public:
  Interim(const Interim&) = delete;
  Interim& operator=(const Interim&) = delete;

  // The authoritative read of one order through a page filtered on its
  // number; the number's parse fault and the lookup's verdict pass as they
  // are.
  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number);
  // Page 1 of 15 rows filtered on the number as given; more when the
  // dashboard announces more than one page. The rows are not checked here.
  errs::Result<FilteredPage> OrderPage(const ctx::Context& c, const tenant::ID& pharmacy,
                                       const domain::orders::OrderNumber& number) override;
  // The orders created in [from, to), newest first: a dated row newer than
  // the one before it is order.source_mismatch, more than 50 rows on a page
  // order.source_mismatch (refused), 150 full pages analytics.day_fill_failed.
  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       clock::Instant from,
                                                       clock::Instant to) override;
  // The lots of the product that still hold stock, in answer order. A blank
  // product id or a kind other than flower or extract is
  // request.invalid_parameter; an answer that breaks a paging promise, a
  // blank, repeated or stockless lot partner.unexpected_response.
  errs::Result<std::vector<Lot>> Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                      std::string_view product_id,
                                      domain::inventory::Kind kind) override;

  // Writes a settable status; a withheld write (dry run, test mode) reports
  // simulated. The mail is rendered first: a mail that cannot be prepared
  // is an UnsentError of customermail and nothing is written.
  errs::Result<StatusOutcome> SetStatus(const ctx::Context& c, const tenant::ID& pharmacy,
                                        std::string_view number, const StatusWrite& write);
  // Writes "canceled"; a withheld write succeeds.
  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::orders::CancelTarget& target,
                                 const domain::orders::CancelOptions& options) override;

  // The office inbox without complete, canceled and unset rows, narrowed by
  // the filter at now.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OfficeFilter& filter,
      clock::Instant now);
  // Every office row, from a snapshot kept for 90 seconds.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at);
  // A fresh read for display; only canceled keeps the cut-off. Never kept.
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeDisplaySnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at);
  // Drops the held office snapshot.
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy);

  bool DryRun() const { return dry_run_; }
  // The views over this transport that other components take; each holds
  // the transport.
  std::shared_ptr<domain::orders::DocumentSource> Documents();
  std::shared_ptr<domain::shipping::ShipmentSource> Shipments();
  std::shared_ptr<domain::orders::Writer> Writer();

 private:
  friend errs::Result<std::shared_ptr<Interim>> NewInterim(InterimOptions options);
  friend class InterimDocuments;
  Interim() = default;

  struct DashboardPage {
    std::vector<shop::Order> rows{};
    std::int64_t page_count = 0;
  };
  // One "orders/orders" request; the rows decoded, more than page_size rows
  // left to the caller.
  errs::Result<DashboardPage> ReadOrdersView(const ctx::Context& c, const jsonx::Value& request);
  errs::Result<std::string> ResolveShopID(const ctx::Context& c, std::string_view number,
                                          std::string_view given);
  errs::Result<OrderMail> RenderMail(const ctx::Context& c, std::string_view number,
                                     std::string_view shop_id, const StatusWrite& write);
  // Sends the write unless it is withheld; true when withheld.
  errs::Result<bool> Put(const ctx::Context& c, domain::orders::Status status,
                         std::string_view shop_id, const StatusWrite& write, const OrderMail& mail);
  errs::Result<std::string> FetchDocument(const ctx::Context& c, std::string_view path);

  enum class OfficeMode { kSnapshot, kDisplay };
  errs::Result<std::vector<domain::orders::OfficeRow>> ReadOffice(const ctx::Context& c,
                                                                  OfficeMode mode);
  errs::Result<DashboardPage> OfficePage(const ctx::Context& c, domain::orders::Status status,
                                         std::int64_t page, clock::Instant cutoff);

  std::weak_ptr<Interim> self_;
  tenant::ID owner_{};
  std::shared_ptr<InterimSession> session_;
  OrderMailRenderer* mail_ = nullptr;  // borrowed, see InterimOptions::mail
  clock::NowFunc now_;
  bool dry_run_ = false;
  RehearsingFunc rehearsing_;
  HistoryWindowFunc history_;
  const date::time_zone* zone_ = nullptr;

  // Held across the dashboard requests of a snapshot read, so that a second
  // caller takes the fresh snapshot instead of crawling again.
  sync::Mutex office_mu_;
  std::vector<domain::orders::OfficeRow> office_rows_ KV_GUARDED_BY(office_mu_);
  clock::Instant office_read_at_ KV_GUARDED_BY(office_mu_){};
};

}  // namespace kalvento::integrations::shop
