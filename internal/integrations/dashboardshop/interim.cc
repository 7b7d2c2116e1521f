#include "internal/integrations/dashboardshop/interim.h"

#include <array>
#include <mutex>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::dashboardshop {

namespace orders = domain::orders;

errs::Result<bool> InterimDryRun(std::string_view text) {
  const std::string_view word = textfold::TrimSpace(text);
  if (word.empty()) return false;
  static constexpr std::array<std::string_view, 6> kOn{"1", "t", "T", "true", "True", "TRUE"};
  static constexpr std::array<std::string_view, 6> kOff{"0", "f", "F", "false", "False", "FALSE"};
  for (std::string_view on : kOn) {
    if (word == on) return true;
  }
  for (std::string_view off : kOff) {
    if (word == off) return false;
  }
  return errs::Fail(errs::Errorf("KALVENTO_INTERIM_DRY_RUN: %q is neither on nor off", word));
}

errs::Result<telemedicine::DashboardSession> DashboardSession::Session(const ctx::Context& c) {
  return adapter_->DashboardSession(c, owner_);
}

errs::Result<std::string> DashboardSession::Document(const ctx::Context& c, std::string_view path) {
  KV_ASSIGN_OR_RETURN(telemedicine::DashboardSession session, Session(c));
  return session.Document(c, path);
}

errs::Result<jsonx::Value> DashboardSession::View(const ctx::Context& c, std::string_view view,
                                                  const jsonx::Value& request) {
  KV_ASSIGN_OR_RETURN(telemedicine::DashboardSession session, Session(c));
  return session.View(c, view, request);
}

errs::Result<jsonx::Value> DashboardSession::Write(const ctx::Context& c, std::string_view path,
                                                   const jsonx::Value& body) {
  KV_ASSIGN_OR_RETURN(telemedicine::DashboardSession session, Session(c));
  return session.Write(c, path, body);
}

errs::Result<jsonx::Value> DashboardSession::Create(const ctx::Context& c, std::string_view path,
                                                    const jsonx::Value& body) {
  KV_ASSIGN_OR_RETURN(telemedicine::DashboardSession session, Session(c));
  return session.Create(c, path, body);
}

shop::InterimOptions InterimOptionsFor(const tenant::ID& pharmacy,
                                       std::shared_ptr<telemedicine::Vododedi> dashboard,
                                       clock::NowFunc now, bool dry_run,
                                       const shoppool::PoolView& pool,
                                       const date::time_zone* zone) {
  auto session = std::make_shared<DashboardSession>(std::move(dashboard), pharmacy);
  return shop::InterimOptions{
      .owner = pharmacy,
      .session = session,
      .mail = session.get(),
      .now = std::move(now),
      .dry_run = dry_run,
      .rehearsing = pool.test_mode,
      .history = pool.history,
      .zone = zone,
  };
}

namespace {

// The order documents over the lazily built transport.
class LazyOrderDocuments final : public orders::DocumentSource {
 public:
  explicit LazyOrderDocuments(std::shared_ptr<SetupInterim> interim)
      : interim_(std::move(interim)) {}

  errs::Result<std::string> Invoice(const ctx::Context& c, const tenant::ID& pharmacy,
                                    std::string_view order) override {
    KV_ASSIGN_OR_RETURN(auto documents, Documents(c, pharmacy));
    return documents->Invoice(c, pharmacy, order);
  }
  errs::Result<std::string> OrderConfirmation(const ctx::Context& c, const tenant::ID& pharmacy,
                                              std::string_view order) override {
    KV_ASSIGN_OR_RETURN(auto documents, Documents(c, pharmacy));
    return documents->OrderConfirmation(c, pharmacy, order);
  }
  errs::Result<std::string> Prescription(const ctx::Context& c, const tenant::ID& pharmacy,
                                         std::string_view order) override {
    KV_ASSIGN_OR_RETURN(auto documents, Documents(c, pharmacy));
    return documents->Prescription(c, pharmacy, order);
  }
  errs::Result<std::string> PrescriptionDocument(const ctx::Context& c, const tenant::ID& pharmacy,
                                                 std::string_view key) override {
    KV_ASSIGN_OR_RETURN(auto documents, Documents(c, pharmacy));
    return documents->PrescriptionDocument(c, pharmacy, key);
  }

 private:
  errs::Result<std::shared_ptr<orders::DocumentSource>> Documents(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy) {
    KV_ASSIGN_OR_RETURN(auto transport, interim_->ForTenant(c, pharmacy));
    return transport->Documents();
  }

  const std::shared_ptr<SetupInterim> interim_;
};

// The orders in a date range over the lazily built transport.
class LazyOrderRange final : public shop::RangeSource {
 public:
  explicit LazyOrderRange(std::shared_ptr<SetupInterim> interim) : interim_(std::move(interim)) {}

  errs::Result<std::vector<shop::Order>> OrdersInRange(const ctx::Context& c,
                                                       const tenant::ID& pharmacy,
                                                       clock::Instant from,
                                                       clock::Instant to) override {
    KV_ASSIGN_OR_RETURN(auto transport, interim_->ForTenant(c, pharmacy));
    return transport->OrdersInRange(c, pharmacy, from, to);
  }

 private:
  const std::shared_ptr<SetupInterim> interim_;
};

}  // namespace

errs::Result<std::shared_ptr<shop::Interim>> SetupInterim::ForTenant(const ctx::Context& c,
                                                                     const tenant::ID& pharmacy) {
  if (auto valid = pharmacy.Validate(); !valid) {
    return errs::Fail(apperr::New("tenant.unknown").Wrap(valid.error()));
  }
  const SetupInterimConnection& connection = options_.connection;
  if (!connection.load || !connection.demo) return errs::Fail(apperr::New("internal.unavailable"));
  if (connection.native) KV_TRY(connection.load(c, pharmacy));
  sync::MutexLock lock(mu_);
  if (!owner_.IsZero() && owner_ != pharmacy) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::Errorf("app: this installation has no dashboard for "
                                             "pharmacy %s",
                                             pharmacy.String())));
  }
  // The staging scope holds partner data only until the first binding: its
  // transport is kept apart and claims nothing, or the pharmacy bound later
  // in the same process would never get its dashboard.
  const bool staging = pharmacy.IsVododediStaging();
  std::shared_ptr<shop::Interim>& kept = staging ? staging_transport_ : transport_;
  if (kept) return kept;
  KV_TRY(connection.load(c, pharmacy));
  KV_ASSIGN_OR_RETURN(const bool demo, connection.demo(c));
  if (demo) {
    return errs::Fail(apperr::New("internal.unavailable")
                          .Wrap(errs::New("app: a demonstration has no Vododedi dashboard")));
  }
  KV_ASSIGN_OR_RETURN(auto built, shop::NewInterim(InterimOptionsFor(
                                      pharmacy, options_.dashboard, options_.now, options_.dry_run,
                                      options_.pool, options_.zone)));
  if (!staging) owner_ = pharmacy;
  kept = built;
  return built;
}

errs::Result<shop::Order> SetupInterim::Order(const ctx::Context& c, const tenant::ID& pharmacy,
                                              std::string_view number) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->Order(c, pharmacy, number);
}

errs::Result<std::vector<orders::OfficeRow>> SetupInterim::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OfficeFilter& filter,
    clock::Instant now) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->OfficeOrders(c, pharmacy, filter, now);
}

errs::Result<std::vector<orders::OfficeRow>> SetupInterim::OfficeSnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->OfficeSnapshotRows(c, pharmacy, at);
}

errs::Result<std::vector<orders::OfficeRow>> SetupInterim::OfficeDisplaySnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant at) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->OfficeDisplaySnapshotRows(c, pharmacy, at);
}

errs::Result<void> SetupInterim::InvalidateOffice(const ctx::Context& c,
                                                  const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->InvalidateOffice(c, pharmacy);
}

errs::Result<void> SetupInterim::CancelOrder(const ctx::Context& c, const tenant::ID& pharmacy,
                                             const orders::CancelTarget& target,
                                             const orders::CancelOptions& options) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->CancelOrder(c, pharmacy, target, options);
}

errs::Result<orders::StatusResult> SetupInterim::SetStatus(const ctx::Context& c,
                                                           const tenant::ID& pharmacy,
                                                           const orders::OrderNumber& number,
                                                           orders::Status target,
                                                           const orders::WriteOptions& options) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->Writer()->SetStatus(c, pharmacy, number, target, options);
}

errs::Result<domain::shipping::Shipment> SetupInterim::Shipment(const ctx::Context& c,
                                                                const tenant::ID& pharmacy,
                                                                std::string_view order) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->Shipments()->Shipment(c, pharmacy, order);
}

errs::Result<std::vector<shop::Lot>> SetupInterim::Lots(const ctx::Context& c,
                                                        const tenant::ID& pharmacy,
                                                        std::string_view product_id,
                                                        domain::inventory::Kind kind) {
  KV_ASSIGN_OR_RETURN(auto transport, ForTenant(c, pharmacy));
  return transport->Lots(c, pharmacy, product_id, kind);
}

std::shared_ptr<orders::DocumentSource> SetupInterim::Documents() {
  return std::make_shared<LazyOrderDocuments>(shared_from_this());
}

std::shared_ptr<shop::RangeSource> SetupInterim::Range() {
  return std::make_shared<LazyOrderRange>(shared_from_this());
}

std::unique_ptr<InterimSource> NewInterimSource(std::shared_ptr<orders::Source> source,
                                                std::shared_ptr<orders::Writer> order_writer) {
  const orders::InterimFallback fallback{.active_source_is_interim = false,
                                         .has_interim_credentials = order_writer != nullptr};
  auto writer = std::make_unique<orders::FallbackWriter>(source, std::move(order_writer), fallback);
  return std::make_unique<InterimSource>(std::move(source), std::move(writer));
}

errs::Result<void> ReleasedStockWriter::Released(const ctx::Context& c,
                                                 const tenant::ID& pharmacy) {
  KV_ASSIGN_OR_RETURN(const bool released, released_(c, pharmacy));
  if (!released) return errs::Fail(apperr::New("inventory.write_disabled"));
  return {};
}

errs::Result<void> ReleasedStockWriter::AdjustStock(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const domain::inventory::StockAdjustment& adjustment) {
  KV_TRY(Released(c, pharmacy));
  return next_->AdjustStock(c, pharmacy, adjustment);
}

errs::Result<void> ReleasedStockWriter::SetAvailability(
    const ctx::Context& c, const tenant::ID& pharmacy,
    const domain::inventory::AvailabilityChange& change) {
  KV_TRY(Released(c, pharmacy));
  return next_->SetAvailability(c, pharmacy, change);
}

}  // namespace kalvento::integrations::dashboardshop
