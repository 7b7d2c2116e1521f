#include "internal/domain/weighing/service.h"

#include "internal/domain/weighing/error.h"
#include "internal/domain/weighing/scan.h"
#include "internal/platform/format/format.h"
#include "internal/platform/killpoint/killpoint.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::weighing {
namespace {

std::string Trimmed(std::string_view s) { return std::string(textfold::TrimSpace(s)); }

// The lines of a weighing: none without captures, else one per order item
// whose masses, when all are set, add up to the measured mass.
errs::Result<std::vector<RecordItem>> BuildItems(const std::vector<Item>& items,
                                                 const std::vector<ItemCapture>& captures,
                                                 const Measurement& measurement) {
  std::vector<RecordItem> lines;
  if (captures.empty()) return lines;
  if (captures.size() != items.size()) return errs::Fail(CodeError("weighing.weight_invalid"));
  bool all_set = true;
  std::int64_t sum = 0;
  for (std::size_t i = 0; i < captures.size(); ++i) {
    const ItemCapture& cap = captures[i];
    if (cap.measured.Milligrams() < 0 || cap.measured.Milligrams() > kMaxMilligrams) {
      return errs::Fail(
          NewError(Fault{.code = "weighing.weight_invalid", .measured = cap.measured}));
    }
    const Item& item = items[i];
    auto [batch, proposed] =
        AssignBatch(cap.measured, cap.measured_set, cap.batch_number, cap.batch_proposed);
    lines.push_back(RecordItem{.name = item.name,
                               .thc = item.thc,
                               .cbd = item.cbd,
                               .target = item.target,
                               .target_stated = item.target_stated,
                               .measured = cap.measured,
                               .measured_set = cap.measured_set,
                               .batch_number = std::move(batch),
                               .batch_proposed = std::move(proposed),
                               .kind = item.kind});
    all_set = all_set && cap.measured_set;
    sum += cap.measured.Milligrams();
  }
  if (all_set && measurement.HasWeight() && sum != measurement.Mass().Milligrams()) {
    return errs::Fail(NewError(Fault{.code = "weighing.weight_invalid", .measured = Mass(sum)}));
  }
  return lines;
}

}  // namespace

std::string EffectError::Message() const {
  return format::Sprintf(
      "weighing: order %q was recorded as revision %d, but its follow-up failed: %s",
      record_.order.String(), record_.revision, cause_.Message());
}

errs::Result<void> RequireTenant(const tenant::ID& tenant) {
  if (tenant.String().empty()) return errs::Fail(kErrMissingTenantScope);
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Join({kErrMissingTenantScope, valid.error()}));
  }
  return {};
}

errs::Result<std::unique_ptr<const Service>> Service::New(ServiceDeps deps) {
  if (!deps.orders) return errs::Fail(errs::New("weighing: no authoritative order source"));
  if (!deps.scan_orders) return errs::Fail(errs::New("weighing: no local scan order source"));
  if (!deps.protocols) return errs::Fail(errs::New("weighing: no protocol repository"));
  if (!deps.clock) return errs::Fail(errs::New("weighing: no clock"));
  return std::unique_ptr<const Service>(new Service(std::move(deps)));
}

clock::Instant Service::Now() const { return deps_.clock->Now(); }

errs::Result<weighing::Order> Service::ReadOrder(const ctx::Context& c, const tenant::ID& tenant,
                                                 const OrderSource& source,
                                                 const OrderNumber& number) const {
  auto order = source.Order(c, tenant, number);
  if (order) return order;
  if (errs::Is(order.error(), kErrOrderUnknown)) {
    return errs::Fail(CodeError("order.not_found", number.String()));
  }
  return errs::Fail(errs::Errorf("weighing: reading order %q: %w", number.String(), order.error()));
}

errs::Result<ScanResult> Service::Scan(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view payload, Room room) const {
  KV_TRY(RequireTenant(tenant));
  KV_ASSIGN_OR_RETURN(const OrderNumber number, ParseQR(payload));
  std::optional<weighing::Order> order;
  if (room == Room::kFilling && deps_.partner) {
    // The partner's failure is dropped: the scan source answers instead.
    if (auto partner = deps_.partner->Order(c, tenant, number)) order = std::move(*partner);
  }
  if (!order) {
    KV_ASSIGN_OR_RETURN(order, ReadOrder(c, tenant, *deps_.scan_orders, number));
  }
  auto target = TargetOf(order->items);
  if (!target) return errs::Fail(WithOrder(target.error(), number.String()));
  ScanResult result{.order = *order, .target = *target};
  auto latest = deps_.protocols->Latest(c, tenant, number);
  if (latest) {
    result.existing = std::move(*latest);
  } else if (!errs::Is(latest.error(), kErrNoProtocolRecord)) {
    return errs::Fail(errs::Errorf("weighing: reading the protocol: %w", latest.error()));
  }
  return result;
}

errs::Result<CaptureReceipt> Service::Capture(const ctx::Context& c, const tenant::ID& tenant,
                                              const CaptureKey& key) const {
  KV_TRY(RequireTenant(tenant));
  KV_TRY(key.Validate());
  if (auto done = c.Err()) return errs::Fail(done);
  CaptureRepository* captures = Captures();
  if (captures == nullptr) return errs::Fail(kErrCaptureReceiptsUnavailable);
  return captures->Capture(c, tenant, key);
}

errs::Result<CaptureReceipt> Service::CancelCapture(const ctx::Context& c, const tenant::ID& tenant,
                                                    const CaptureRequest& request) const {
  KV_TRY(RequireTenant(tenant));
  KV_TRY(request.Validate());
  if (auto done = c.Err()) return errs::Fail(done);
  CaptureRepository* captures = Captures();
  if (captures == nullptr) return errs::Fail(kErrCaptureReceiptsUnavailable);
  return captures->CancelCapture(c, tenant, request);
}

errs::Result<std::unique_ptr<const Service>> Service::WithLocalCaptureReceipts() const {
  if (Captures() == nullptr) return errs::Fail(kErrCaptureReceiptsUnavailable);
  auto copy = std::unique_ptr<Service>(new Service(deps_));
  copy->require_capture_ = true;
  copy->deps_.pan = nullptr;
  return std::unique_ptr<const Service>(std::move(copy));
}

errs::Result<std::optional<CaptureReceipt>> Service::Replay(const ctx::Context& c,
                                                            const tenant::ID& tenant,
                                                            const RecordRequest& request) const {
  const Source source = request.confirmation.Measurement().Source();
  if (!request.capture) {
    if (require_capture_ && source == Source::kScale) return errs::Fail(kErrCaptureConflict);
    return std::optional<CaptureReceipt>();
  }
  if (!request.capture->Validate() || source != Source::kScale) {
    return errs::Fail(kErrCaptureConflict);
  }
  auto receipt = Capture(c, tenant, request.capture->key);
  if (!receipt) {
    if (errs::Is(receipt.error(), kErrCaptureReceiptNotFound)) {
      return std::optional<CaptureReceipt>();
    }
    return errs::Fail(receipt.error());
  }
  if (receipt->request == *request.capture && !receipt->cancelled) {
    return std::optional<CaptureReceipt>(std::move(*receipt));
  }
  return errs::Fail(kErrCaptureConflict);
}

errs::Result<weighing::Record> Service::Finish(const ctx::Context& c, const tenant::ID& tenant,
                                               const std::optional<Hook>& hook,
                                               const RecordRequest& request,
                                               CaptureReceipt receipt) const {
  if (receipt.outstanding.empty() || request.rehearsal || !hook || !hook->effect) {
    return std::move(receipt.record);
  }
  // The identical request asks for the identical follow-up.
  if (hook->outstanding != receipt.outstanding) return errs::Fail(kErrCaptureConflict);
  return Resume(c, *hook, std::move(receipt.record),
                [&] { return Captures()->SettleCapture(c, tenant, receipt.request); });
}

errs::Result<std::optional<weighing::Record>> Service::Owing(const ctx::Context& c,
                                                             const tenant::ID& tenant,
                                                             const std::optional<Hook>& hook,
                                                             const RecordRequest& request) const {
  CaptureRepository* captures = Captures();
  if (request.capture || request.replace || request.rehearsal || !hook || !hook->effect ||
      hook->outstanding.empty() || captures == nullptr) {
    return std::optional<weighing::Record>();
  }
  auto owed = captures->Owed(c, tenant, request.order);
  if (!owed) return errs::Fail(errs::Errorf("weighing: reading the protocol: %w", owed.error()));
  if (!*owed || (*owed)->outstanding != hook->outstanding) return std::optional<weighing::Record>();
  auto latest = deps_.protocols->Latest(c, tenant, request.order);
  if (!latest) {
    if (errs::Is(latest.error(), kErrNoProtocolRecord)) return std::optional<weighing::Record>();
    return errs::Fail(errs::Errorf("weighing: reading the protocol: %w", latest.error()));
  }
  // Another measurement is another weighing, which the order's record
  // refuses as ever.
  const Measurement& measurement = request.confirmation.Measurement();
  const Mass measured = measurement.HasWeight() ? measurement.Mass() : Mass();
  if (latest->revision != (*owed)->revision || latest->source != measurement.Source() ||
      latest->measured != measured) {
    return std::optional<weighing::Record>();
  }
  return std::optional<weighing::Record>(std::move(*latest));
}

errs::Result<weighing::Record> Service::Resume(
    const ctx::Context& c, const Hook& hook, weighing::Record record,
    const std::function<errs::Result<void>()>& settle) const {
  const HookFunc& run = hook.resume ? hook.resume : hook.effect;
  errs::Result<void> done = run(c, record);
  if (done) done = settle();
  if (!done) return errs::Fail(errs::Error(std::make_shared<EffectError>(record, done.error())));
  return record;
}

errs::Result<weighing::Record> Service::RecordAfter(const ctx::Context& c, const tenant::ID& tenant,
                                                    const std::optional<Hook>& hook,
                                                    const RecordRequest& request) const {
  KV_TRY(RequireTenant(tenant));
  const std::string& order_text = request.order.String();
  auto fail = [&](const errs::Error& err) { return errs::Fail(WithOrder(err, order_text)); };
  if (request.order.IsZero()) return fail(CodeError("validation.malformed"));
  const Confirmation& confirmation = request.confirmation;
  if (confirmation.IsZero()) return fail(CodeError("weighing.not_confirmed"));

  KV_ASSIGN_OR_RETURN(auto replayed, Replay(c, tenant, request));
  if (replayed) return Finish(c, tenant, hook, request, std::move(*replayed));
  // The repeat of a weighing whose follow-up was cut off (a failed write,
  // a crash between the append and the write) finishes it instead of being
  // refused as recorded.
  KV_ASSIGN_OR_RETURN(auto owing, Owing(c, tenant, hook, request));
  if (owing) {
    const OrderNumber order = owing->order;
    const int revision = owing->revision;
    return Resume(c, *hook, std::move(*owing),
                  [&] { return Captures()->SettleOwed(c, tenant, order, revision); });
  }

  const clock::Instant now = Now();
  if (auto fresh = confirmation.CheckFreshness(now); !fresh) return fail(fresh.error());
  if (confirmation.Operator().IsZero()) return fail(CodeError("weighing.operator_missing"));
  const Measurement& measurement = confirmation.Measurement();
  if (auto valid = measurement.Validate(); !valid) return fail(valid.error());
  if (request.package_count < 0) return fail(CodeError("validation.malformed"));

  auto latest = deps_.protocols->Latest(c, tenant, request.order);
  if (latest && !request.replace) {
    const errs::Error refusal = NewError(Fault{.code = "weighing.already_recorded",
                                               .order = order_text,
                                               .measured = latest->measured,
                                               .recorded_at = latest->recorded_at});
    if (request.capture) {
      // An identical capture may have been recorded meanwhile.
      KV_ASSIGN_OR_RETURN(auto again, Replay(c, tenant, request));
      if (again) return Finish(c, tenant, hook, request, std::move(*again));
    }
    return errs::Fail(refusal);
  }
  if (!latest && !errs::Is(latest.error(), kErrNoProtocolRecord)) {
    return errs::Fail(errs::Errorf("weighing: reading the protocol: %w", latest.error()));
  }

  auto order = ReadOrder(c, tenant, *deps_.orders, request.order);
  if (!order) return fail(order.error());
  auto target = TargetOf(order->items);
  if (!target) return fail(target.error());
  auto comparison = Compare(*target, measurement, request.tolerance);
  if (!comparison) return fail(comparison.error());
  auto items = BuildItems(order->items, request.items, measurement);
  if (!items) return fail(items.error());

  weighing::Record record{
      .order = request.order,
      .revision = 0,
      .recorded_at = now,
      .op = confirmation.Operator(),
      .source = measurement.Source(),
      .customer = order->customer,
      .kind = order->Kind(),
      .measured = measurement.HasWeight() ? measurement.Mass() : Mass(),
      .comparison = *comparison,
      .packmittel = Trimmed(request.packmittel),
      .boveda = Trimmed(request.boveda),
      .package_count = request.package_count,
      .product_name = Trimmed(request.product_name),
      .items = std::move(*items),
  };

  if (hook && hook->check) KV_TRY(hook->check(c, record));
  // The follow-up stays outstanding on the receipt until it has succeeded.
  const bool follows = !request.rehearsal && hook && hook->effect;
  const std::string_view outstanding = follows ? std::string_view(hook->outstanding) : "";
  if (!request.rehearsal) {
    errs::Result<weighing::Record> appended;
    CaptureRepository* captures = Captures();
    if (request.capture) {
      if (captures == nullptr) return errs::Fail(kErrCaptureReceiptsUnavailable);
      appended = captures->AppendCapture(c, tenant, request.replace, record, *request.capture,
                                         outstanding);
    } else if (!outstanding.empty() && captures != nullptr) {
      appended = captures->AppendOwing(c, tenant, request.replace, record, outstanding);
    } else {
      appended = deps_.protocols->Append(c, tenant, request.replace, record);
    }
    if (!appended) {
      return errs::Fail(errs::Errorf("weighing: appending the protocol: %w", appended.error()));
    }
    record = std::move(*appended);
    killpoint::Reached("weighing: after the append");
  }
  if (deps_.pan && !request.capture) deps_.pan->Accept(measurement);
  if (follows) {
    errs::Result<void> done = hook->effect(c, record);
    if (done) killpoint::Reached("weighing: after the status write");
    if (done && !outstanding.empty() && Captures() != nullptr) {
      done = request.capture ? Captures()->SettleCapture(c, tenant, *request.capture)
                             : Captures()->SettleOwed(c, tenant, record.order, record.revision);
    }
    if (!done) {
      return errs::Fail(errs::Error(std::make_shared<EffectError>(record, done.error())));
    }
  }
  return record;
}

}  // namespace kalvento::domain::weighing
