#pragma once

// The shop over the pharmacy dashboard: when prescriptions come from the
// platform's pharmacy dashboard, the same signed-in session also carries the
// pharmacy's orders (single orders, the office list, status writes,
// cancellations, documents, shipment data, stock lots, date ranges). This
// holds the dashboard session as the interim transport's session, the
// transport built lazily for the one pharmacy a set-up record owns, and
// three small seams: an order source whose status writes go through the
// orders domain's fallback writer, a stock writer that writes only once the
// pharmacy's stock writes are released, and whether lot expiry can be shown.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/inventory/stock_write.h"
#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/fallback_writer.h"
#include "internal/domain/orders/office.h"
#include "internal/domain/orders/services.h"
#include "internal/domain/orders/source.h"
#include "internal/domain/shipping/shipment.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/sources.h"
#include "internal/integrations/shoppool/mutations.h"
#include "internal/integrations/telemedicine/vododedi.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/value.h"
#include "internal/platform/sync/sync.h"

namespace date {
class time_zone;
}

namespace kalvento::integrations::dashboardshop {

// The dashboard transport's dry-run setting: blank is off; otherwise one of
// 1, t, T, true, True, TRUE (on) or 0, f, F, false, False, FALSE (off); any
// other text is "KALVENTO_INTERIM_DRY_RUN: %q is neither on nor off".
errs::Result<bool> InterimDryRun(std::string_view text);

// One pharmacy's signed-in dashboard session as the interim transport's
// session and its mail renderer: each call takes the adapter's session for
// the owner (no network exchange) and hands the call on; failing to get the
// session is the adapter's failure.
class DashboardSession final : public shop::InterimSession, public shop::OrderMailRenderer {
 public:
  DashboardSession(std::shared_ptr<telemedicine::Vododedi> adapter, tenant::ID owner)
      : adapter_(std::move(adapter)), owner_(std::move(owner)) {}

  errs::Result<std::string> Document(const ctx::Context& c, std::string_view path) override;
  errs::Result<jsonx::Value> View(const ctx::Context& c, std::string_view view,
                                  const jsonx::Value& request) override;
  errs::Result<jsonx::Value> Write(const ctx::Context& c, std::string_view path,
                                   const jsonx::Value& body) override;
  // POSTs the body to a dashboard path.
  errs::Result<jsonx::Value> Create(const ctx::Context& c, std::string_view path,
                                    const jsonx::Value& body);
  // The order's customer mail from the owner's dashboard templates, the
  // arguments handed on unchanged (defined in mail_session.cc).
  errs::Result<shop::OrderMail> RenderOrderMail(const ctx::Context& c, std::string_view number,
                                                std::string_view shop_id,
                                                std::string_view template_id,
                                                const std::optional<std::string>& subject,
                                                const std::optional<std::string>& text) override;

 private:
  errs::Result<telemedicine::DashboardSession> Session(const ctx::Context& c);

  const std::shared_ptr<telemedicine::Vododedi> adapter_;
  const tenant::ID owner_;
};

// The dashboard order surface the wiring needs; the cancellation is its
// Canceller face.
class DashboardInterim : public domain::orders::Canceller {
 public:
  virtual std::shared_ptr<domain::orders::DocumentSource> Documents() = 0;
  virtual bool DryRun() const = 0;
  virtual errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                          std::string_view number) = 0;
};

// A transport opened at once, as the dashboard interim.
class TransportInterim final : public DashboardInterim {
 public:
  explicit TransportInterim(std::shared_ptr<shop::Interim> transport)
      : transport_(std::move(transport)) {}

  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::orders::CancelTarget& target,
                                 const domain::orders::CancelOptions& options) override {
    return transport_->CancelOrder(c, pharmacy, target, options);
  }
  std::shared_ptr<domain::orders::DocumentSource> Documents() override {
    return transport_->Documents();
  }
  bool DryRun() const override { return transport_->DryRun(); }
  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) override {
    return transport_->Order(c, pharmacy, number);
  }

 private:
  const std::shared_ptr<shop::Interim> transport_;
};

// What the lazy transport reads of the set-up connection.
struct SetupInterimConnection {
  // A server installation bound to the server-management record: the
  // connection is loaded for the pharmacy on every call.
  bool native = false;
  // Loads the set-up connection for the pharmacy; its failures (a pharmacy
  // the connection does not belong to among them) are handed on unchanged.
  std::function<errs::Result<void>(const ctx::Context&, const tenant::ID&)> load{};
  // Whether the installation is a demonstration.
  std::function<errs::Result<bool>(const ctx::Context&)> demo{};
};

struct SetupInterimOptions {
  SetupInterimConnection connection{};
  std::shared_ptr<telemedicine::Vododedi> dashboard{};
  // The pool's test-mode query and order-history window.
  shoppool::PoolView pool{};
  bool dry_run = false;
  clock::NowFunc now{};
  // The pharmacy's zone for the transport's office cut-offs.
  const date::time_zone* zone = nullptr;
};

// The interim transport of the one pharmacy the installation's set-up
// record owns, built on its first use and then reused for the life of the
// process. One installation serves the dashboard of one pharmacy: once
// bound, every other pharmacy is internal.unavailable. The staging scope,
// which holds partner data before the server's first binding, gets a
// transport of its own that binds nothing. A demonstration never builds
// it. A failed build leaves it unbound for the next call.
class SetupInterim final : public DashboardInterim,
                           public domain::orders::Writer,
                           public domain::shipping::ShipmentSource,
                           public shop::LotSource,
                           public std::enable_shared_from_this<SetupInterim> {
 public:
  explicit SetupInterim(SetupInterimOptions options) : options_(std::move(options)) {}

  // tenant.unknown for an invalid pharmacy; on a native installation the
  // connection's load failure; internal.unavailable for another pharmacy
  // than the bound one or a demonstration; the connection's and the
  // transport's failures unchanged.
  errs::Result<std::shared_ptr<shop::Interim>> ForTenant(const ctx::Context& c,
                                                         const tenant::ID& pharmacy);

  errs::Result<shop::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                  std::string_view number) override;
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeOrders(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OfficeFilter& filter,
      clock::Instant now);
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeSnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at);
  errs::Result<std::vector<domain::orders::OfficeRow>> OfficeDisplaySnapshotRows(
      const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at);
  errs::Result<void> InvalidateOffice(const ctx::Context& c, const tenant::ID& pharmacy);
  errs::Result<void> CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::orders::CancelTarget& target,
                                 const domain::orders::CancelOptions& options) override;
  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override;
  errs::Result<domain::shipping::Shipment> Shipment(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    std::string_view order) override;
  errs::Result<std::vector<shop::Lot>> Lots(const ctx::Context& c, const tenant::ID& pharmacy,
                                            std::string_view product_id,
                                            domain::inventory::Kind kind) override;

  bool DryRun() const override { return options_.dry_run; }
  // The order documents over the lazily built transport.
  std::shared_ptr<domain::orders::DocumentSource> Documents() override;
  // The orders in a date range over the lazily built transport.
  std::shared_ptr<shop::RangeSource> Range();

 private:
  const SetupInterimOptions options_;
  sync::Mutex mu_;
  tenant::ID owner_ KV_GUARDED_BY(mu_);
  std::shared_ptr<shop::Interim> transport_ KV_GUARDED_BY(mu_);
  std::shared_ptr<shop::Interim> staging_transport_ KV_GUARDED_BY(mu_);
};

// The transport's options for one pharmacy's dashboard session.
shop::InterimOptions InterimOptionsFor(const tenant::ID& pharmacy,
                                       std::shared_ptr<telemedicine::Vododedi> dashboard,
                                       clock::NowFunc now, bool dry_run,
                                       const shoppool::PoolView& pool, const date::time_zone* zone);

// An order source whose reads are the embedded source's and whose status
// writes go through the orders domain's fallback writer, with the target and
// every write option unchanged.
class InterimSource final : public domain::orders::Source {
 public:
  InterimSource(std::shared_ptr<domain::orders::Source> source,
                std::unique_ptr<domain::orders::FallbackWriter> writer)
      : source_(std::move(source)), writer_(std::move(writer)) {}

  errs::Result<domain::orders::Order> Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                            const domain::orders::OrderNumber& number) override {
    return source_->Order(c, pharmacy, number);
  }
  errs::Result<std::vector<domain::orders::Order>> OrdersByStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status,
      const domain::orders::Query& query) override {
    return source_->OrdersByStatus(c, pharmacy, status, query);
  }
  errs::Result<domain::orders::StatusResult> SetStatus(
      const ctx::Context& c, const tenant::ID& pharmacy, const domain::orders::OrderNumber& number,
      domain::orders::Status target, const domain::orders::WriteOptions& options) override {
    return writer_->SetStatus(c, pharmacy, number, target, options);
  }

 private:
  const std::shared_ptr<domain::orders::Source> source_;
  const std::unique_ptr<domain::orders::FallbackWriter> writer_;
};

// The interim source over the source, its fallback writer built with the
// source itself as primary and the integrations' order writer (may be
// absent) as the dashboard path: the fallback is allowed exactly when that
// writer exists, the source itself never being the dashboard.
std::unique_ptr<InterimSource> NewInterimSource(
    std::shared_ptr<domain::orders::Source> source,
    std::shared_ptr<domain::orders::Writer> order_writer);

// Whether the pharmacy's stock writes are released.
using ReleasedFunc = std::function<errs::Result<bool>(const ctx::Context&, const tenant::ID&)>;

// A stock writer that asks first whether the pharmacy's stock writes are
// released: the query's failure is returned, not released is
// inventory.write_disabled, released passes the call on unchanged.
class ReleasedStockWriter final : public domain::inventory::StockWriter {
 public:
  ReleasedStockWriter(std::shared_ptr<domain::inventory::StockWriter> next, ReleasedFunc released)
      : next_(std::move(next)), released_(std::move(released)) {}

  errs::Result<void> AdjustStock(const ctx::Context& c, const tenant::ID& pharmacy,
                                 const domain::inventory::StockAdjustment& adjustment) override;
  errs::Result<void> SetAvailability(const ctx::Context& c, const tenant::ID& pharmacy,
                                     const domain::inventory::AvailabilityChange& change) override;

 private:
  errs::Result<void> Released(const ctx::Context& c, const tenant::ID& pharmacy);

  const std::shared_ptr<domain::inventory::StockWriter> next_;
  const ReleasedFunc released_;
};

}  // namespace kalvento::integrations::dashboardshop
