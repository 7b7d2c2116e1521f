#include "internal/domain/printing/preparation.h"

#include <utility>

#include "internal/platform/ossl/secret.h"

namespace kalvento::domain::printing {

namespace {

constexpr doctype::Type kNoKind{0};

// The submitted profile of the station, when the intent is a print.
errs::Result<stations::PrintProfile> LocalProfile(const stations::StationID& station,
                                                  const Intent& intent, doctype::Type doc,
                                                  const stations::PrintProfile& profile) {
  // Preparation is only for printing, and never for a safe request.
  if (!intent.print_requested || intent.safe) {
    return errs::Fail(Refuse("request.method_not_allowed", kNoKind));
  }
  if (station.IsZero()) return errs::Fail(Refuse("print.station_unknown", doc));
  return stations::AcceptPrintProfile(station.String(), profile);
}

void WipeDocument(Document& d) {
  ossl::Wipe(d.bytes);
  d = Document{};
}

}  // namespace

PreparationLease::PreparationLease(Service service, tenant::ID scope, Hold held)
    : service_(std::move(service)), scope_(std::move(scope)), held_(std::move(held)) {}

errs::Result<void> PreparationLease::Renew(const ctx::Context& ctx) {
  sync::MutexLock lock(mu_);
  if (closed_) return errs::Fail(Refuse("resource.locked", kNoKind));
  if (auto err = ctx.Err()) return errs::Fail(err);
  if (!held_.taken) return {};
  if (!service_.d_.locks->RenewLease(ctx, scope_, service_.Now(), held_.lease)) {
    return errs::Fail(Refuse("resource.locked", kNoKind));
  }
  return {};
}

errs::Result<void> PreparationLease::Close(const ctx::Context& ctx) {
  sync::MutexLock lock(mu_);
  if (closed_) return {};
  if (held_.taken) {
    KV_TRY(service_.d_.locks->ReleaseLease(ctx::WithoutCancel(ctx), scope_, service_.Now(),
                                           held_.lease));
  }
  closed_ = true;
  return {};
}

Prepared Service::PrepareOne(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Intent& intent, const Request& request, const Document* document,
                             const stations::PrintProfile& profile) const {
  Prepared out;
  auto accepted = LocalProfile(request.station, intent, request.doc, profile);
  if (!accepted) {
    out.failure = accepted.error();
    return out;
  }
  auto dated = WithLabelDate(ctx, tenant, request);
  if (!dated) {
    out.failure = dated.error();
    return out;
  }
  auto plan = PlanJob(accepted->default_config, accepted->documents, *dated);
  if (!plan) {
    out.failure = plan.error();
    return out;
  }
  auto simulated = d_.test_mode(ctx, tenant);
  if (!simulated) {
    out.failure = simulated.error();
    return out;
  }
  if (auto err = ctx.Err()) {
    out.failure = err;
    return out;
  }
  Hold hold;
  if (!dated->order.empty()) {
    if (!d_.locks) {
      out.failure = Refuse("internal.unavailable", request.doc);
      return out;
    }
    auto claimed = Claim(ctx, tenant, dated->order, dated->station, "print");
    if (!claimed) {
      out.failure = Refuse("resource.locked", request.doc);
      return out;
    }
    hold = *claimed;
  }
  out.lease = std::make_shared<PreparationLease>(*this, tenant, hold);
  out.document.request = *dated;
  out.document.plan = *plan;
  out.document.simulated = *simulated;
  if (document != nullptr) {
    out.document.document = *document;
  } else {
    auto rendered = d_.renderer->Render(ctx, tenant, *dated);
    if (!rendered) {
      out.failure = rendered.error();
      return out;
    }
    out.document.document = *std::move(rendered);
  }
  if (auto err = ctx.Err()) {
    WipeDocument(out.document.document);
    out.failure = err;
  }
  return out;
}

Prepared Service::PrepareLocal(const ctx::Context& ctx, const tenant::ID& tenant,
                               const Intent& intent, const Request& request,
                               const stations::PrintProfile& profile) const {
  return PrepareOne(ctx, tenant, intent, request, nullptr, profile);
}

Prepared Service::PrepareLocalDocument(const ctx::Context& ctx, const tenant::ID& tenant,
                                       const Intent& intent, const Request& request,
                                       const Document& document,
                                       const stations::PrintProfile& profile) const {
  return PrepareOne(ctx, tenant, intent, request, &document, profile);
}

Prepared Service::PrepareLocalReprint(const ctx::Context& ctx, const tenant::ID& tenant,
                                      std::string_view id, const stations::StationID& station,
                                      const Intent& intent,
                                      const stations::PrintProfile& profile) const {
  Prepared out;
  if (auto accepted = LocalProfile(station, intent, kNoKind, profile); !accepted) {
    out.failure = accepted.error();
    return out;
  }
  auto record = d_.log->Get(ctx, tenant, id);
  if (!record) {
    out.failure = record.error();
    return out;
  }
  const doctype::Type kind = record->entry.doc;
  if (!Reprintable(kind)) {
    out.failure = Refuse("document.unsupported_type", kind);
    return out;
  }
  const Request request{.order = record->entry.order,
                        .doc = kind,
                        .station = station,
                        .printer = intent.reprint_printer,
                        .copies = record->entry.copies,
                        .item_index = record->entry.item_index,
                        .charges = record->entry.charges,
                        .label_produced_at = record->LabelDate()};
  return PrepareOne(ctx, tenant, intent, request, nullptr, profile);
}

errs::Result<std::shared_ptr<BatchPreparation>> Service::PrepareLocalBatch(
    const ctx::Context& ctx, const tenant::ID& tenant, const Intent& intent,
    const BatchRequest& request, const stations::PrintProfile& profile) const {
  KV_ASSIGN_OR_RETURN(const stations::PrintProfile accepted,
                      LocalProfile(request.station, intent, kNoKind, profile));
  KV_ASSIGN_OR_RETURN(std::vector<OrderJobs> planned,
                      PlanBatch(accepted.default_config, accepted.documents, request));
  KV_ASSIGN_OR_RETURN(const bool simulated, d_.test_mode(ctx, tenant));
  if (auto err = ctx.Err()) return errs::Fail(err);
  return std::make_shared<BatchPreparation>(*this, tenant, request, std::move(planned), simulated);
}

BatchPreparation::BatchPreparation(Service service, tenant::ID tenant, BatchRequest request,
                                   std::vector<OrderJobs> planned, bool simulated)
    : service_(std::move(service)),
      tenant_(std::move(tenant)),
      request_(std::move(request)),
      planned_(std::move(planned)),
      simulated_(simulated) {}

errs::Result<std::shared_ptr<OrderPreparation>> BatchPreparation::HoldOrder(
    const ctx::Context& ctx, std::int64_t index) const {
  if (index < 0 || index >= static_cast<std::int64_t>(planned_.size())) {
    return errs::Fail(Refuse("validation.required", kNoKind));
  }
  const OrderJobs& jobs = planned_[static_cast<std::size_t>(index)];
  if (auto err = ctx.Err()) return errs::Fail(err);
  if (!service_.d_.locks) return errs::Fail(Refuse("internal.unavailable", kNoKind));
  auto claimed = service_.Claim(ctx, tenant_, jobs.order, request_.station, "batch-print");
  if (!claimed) return errs::Fail(Refuse("resource.locked", kNoKind));
  auto lease = std::make_shared<PreparationLease>(service_, tenant_, *claimed);
  if (const std::string code = service_.CheckOrder(ctx, tenant_, jobs.order); !code.empty()) {
    errs::Discard(lease->Close(ctx));
    return errs::Fail(Refuse(apperr::ParseCode(code).value_or(apperr::Code()), kNoKind));
  }
  return std::make_shared<OrderPreparation>(std::move(lease), shared_from_this(), jobs);
}

OrderPreparation::OrderPreparation(std::shared_ptr<PreparationLease> lease,
                                   std::shared_ptr<const BatchPreparation> batch, OrderJobs jobs)
    : lease_(std::move(lease)), batch_(std::move(batch)), jobs_(std::move(jobs)) {}

OrderPreparation::~OrderPreparation() {
  sync::MutexLock lock(mu_);
  WipeAll();
}

void OrderPreparation::WipeAll() {
  for (auto& [index, r] : rendered_) WipeDocument(r.document.document);
  rendered_.clear();
}

errs::Result<PreparedDocument> OrderPreparation::Render(const ctx::Context& ctx,
                                                        std::int64_t index) {
  sync::MutexLock lock(mu_);
  if (index < 0 || index >= static_cast<std::int64_t>(jobs_.jobs.size())) {
    return errs::Fail(Refuse("document.unsupported_type", kNoKind));
  }
  KV_TRY(lease_->Renew(ctx));
  if (auto it = rendered_.find(index); it != rendered_.end()) {
    if (it->second.failure) return errs::Fail(it->second.failure);
    return it->second.document;
  }
  const Plan& plan = jobs_.jobs[static_cast<std::size_t>(index)];
  const Request request{.shipping_service = batch_->request_.shipping_service,
                        .order = jobs_.order,
                        .doc = plan.doc,
                        .station = batch_->request_.station,
                        .printer = plan.printer,
                        .copies = plan.copies};
  Rendered r;
  r.document.plan = plan;
  r.document.simulated = batch_->simulated_;
  const Service& service = batch_->service_;
  auto dated = service.WithLabelDate(ctx, batch_->tenant_, request);
  r.document.request = dated ? *dated : request;
  if (!dated) {
    r.failure = dated.error();
  } else if (auto doc = service.d_.renderer->Render(ctx, batch_->tenant_, *dated); !doc) {
    r.failure = doc.error();
  } else {
    r.document.document = *std::move(doc);
    if (auto err = ctx.Err()) r.failure = err;
  }
  if (r.failure) WipeDocument(r.document.document);
  auto stored = rendered_.emplace(index, std::move(r)).first;
  if (stored->second.failure) return errs::Fail(stored->second.failure);
  return stored->second.document;
}

errs::Result<void> OrderPreparation::ReleaseDocument(std::int64_t index) {
  sync::MutexLock lock(mu_);
  auto it = rendered_.find(index);
  if (it == rendered_.end()) return errs::Fail(Refuse("document.unsupported_type", kNoKind));
  WipeDocument(it->second.document.document);
  it->second.failure = Refuse("request.method_not_allowed", kNoKind);
  return {};
}

errs::Result<void> OrderPreparation::Renew(const ctx::Context& ctx) { return lease_->Renew(ctx); }

errs::Result<void> OrderPreparation::Close(const ctx::Context& ctx) {
  sync::MutexLock lock(mu_);
  KV_TRY(lease_->Close(ctx));
  WipeAll();
  return {};
}

}  // namespace kalvento::domain::printing
