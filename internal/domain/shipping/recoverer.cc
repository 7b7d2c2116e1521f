/*
 * Turns receipts from the recovery repository into stored labels and lets bare claims be
 * discarded; no carrier is asked for a label on the way. RecoverPending sends each receipt through
 * RecoverDocument, stores the result and only then releases the entry. DiscardClaim takes the
 * other kind of entry and refuses one that is still too young. Both tell the coordinator, if there
 * is one, after the release call.
 */
#include "internal/domain/shipping/recoverer.h"

#include <utility>

#include "internal/domain/shipping/error.h"
#include "internal/platform/urlx/urlx.h"

namespace kalvento::domain::shipping {
namespace {

// Runs before any load. An address that does not parse, has another scheme or lacks a host gets
// the same answer; only an empty one is told apart.
errs::Result<void> CheckHTTPS(std::string_view url) {
  if (url.empty()) {
    return errs::Fail(errs::New("the label has no document URL; no new label was bought"));
  }
  auto parsed = urlx::Parse(url);
  if (!parsed || parsed->scheme != "https" || parsed->Hostname().empty()) {
    return errs::Fail(errs::New("the label URL is not HTTPS; no new label was bought"));
  }
  return {};
}

// Hands the label back unchanged beside the fault, so the caller can still store its tracking
// number and address.
DocumentRecovery Refused(const Label& label, const char* why) {
  return DocumentRecovery{.label = label,
                          .err = RaiseTracking("shipping.label_recovery_failed", label.order,
                                               label.tracking, errs::New(why))};
}

}  // namespace

// The coordinator is not owned and has to outlive this object; it may be null. The fetcher may be
// null too, and then only labels that already hold a valid document recover fully.
Recoverer::Recoverer(std::shared_ptr<LabelFetcher> fetcher, std::shared_ptr<LabelRepository> labels,
                     std::shared_ptr<RecoveryRepository> recovery, Coordinator* coordinator,
                     std::chrono::nanoseconds fetch_limit)
    : fetcher_(std::move(fetcher)),
      labels_(std::move(labels)),
      recovery_(std::move(recovery)),
      coordinator_(coordinator),
      fetch_limit_(fetch_limit) {}

DocumentRecovery Recoverer::RecoverDocument(const ctx::Context& ctx, const Label& label) const {
  // A valid document at hand needs no load; one that fails the check is loaded again from the
  // address.
  if (!label.pdf.empty() && ValidateLabelPDF(label.pdf)) return {.label = label, .err = {}};
  if (auto https = CheckHTTPS(label.url); !https) {
    return DocumentRecovery{.label = label,
                            .err = RaiseTracking("shipping.label_recovery_failed", label.order,
                                                 label.tracking, https.error())};
  }
  if (!fetcher_) {
    return Refused(label, "the label document could not be loaded again; no new label was bought");
  }
  // The limit is set anew for each document, and cancel ends it as soon as the load has returned.
  auto [limited, cancel] = ctx::WithTimeout(ctx, fetch_limit_);
  auto fetched = fetcher_->FetchLabel(limited, label.url);
  cancel();
  if (!fetched) {
    return Refused(label, "the label document could not be loaded again; no new label was bought");
  }
  if (!ValidateLabelPDF(*fetched)) {
    return Refused(label, "the loaded document is not a label; no new label was bought");
  }
  Label out = label;
  out.pdf = std::move(*fetched);
  // Type and file name already on the label are kept; only gaps are filled.
  if (out.content_type.empty()) out.content_type = "application/pdf";
  if (out.filename.empty()) out.filename = LabelFilename(out.order);
  return DocumentRecovery{.label = std::move(out), .err = {}};
}

errs::Result<RecoveryReport> Recoverer::RecoverPending(const ctx::Context& ctx,
                                                       const tenant::ID& tenant) const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error", {}, valid.error()));
  }
  auto entries = recovery_->Pending(ctx, tenant);
  if (!entries) return errs::Fail(Raise("internal.error", {}, entries.error()));
  RecoveryReport report;
  report.pending = static_cast<int>(entries->size());
  for (const Label& entry : *entries) {
    // A bare claim does not show whether a label was bought, so it is only reported and stays in
    // place.
    if (!IsReceipt(entry)) {
      ++report.unresolved;
      report.unresolved_orders.push_back(entry.order);
      continue;
    }
    DocumentRecovery document = RecoverDocument(ctx, entry);
    // The label is about to be stored as an ordinary one; with the flag left on, IsReceipt would
    // still hold for it.
    document.label.receipt = false;
    // Stored before the release, and even without a document: a failed store keeps the receipt for
    // the next run.
    if (!labels_->Store(ctx, tenant, document.label)) {
      ++report.failed;
      continue;
    }
    ++report.recovered;
    // Counted on top of recovered. Five entries with one claim, one failed store and three stored
    // labels, one of them lacking its document, give unresolved 1, failed 1, recovered 3 and
    // without_document 1.
    if (document.err) ++report.without_document;
    errs::Discard(recovery_->Release(ctx, tenant, entry.order));  // gone already is fine
    if (coordinator_ != nullptr) coordinator_->Recovered(tenant, entry.order);
  }
  return report;
}

errs::Result<void> Recoverer::DiscardClaim(const ctx::Context& ctx, const tenant::ID& tenant,
                                           std::string_view order, clock::Instant now) const {
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(Raise("internal.error", {}, valid.error()));
  }
  if (order.empty()) {
    return errs::Fail(Raise("validation.malformed", {},
                            errs::New("shipping: an order is needed to discard its claim")));
  }
  const std::string number(order);
  auto entries = recovery_->Pending(ctx, tenant);
  if (!entries) return errs::Fail(Raise("internal.error", number, entries.error()));
  const Label* entry = nullptr;
  for (const Label& e : *entries) {
    if (e.order == order) {
      entry = &e;
      break;
    }
  }
  // Nothing to discard counts as success, so the call can be repeated.
  if (entry == nullptr) return {};
  // A receipt holds the data of a bought label, which a discard would lose.
  if (IsReceipt(*entry)) {
    return errs::Fail(RaiseTracking(
        "shipping.not_a_claim", number, entry->tracking,
        errs::New("this entry carries a receipt; it is finished by a recovery run and not "
                  "discarded")));
  }
  // A claim exactly as old as the settle time may go, and so may one without a time.
  if (!clock::IsZero(entry->created_at) && now - entry->created_at < kClaimSettleTime) {
    return errs::Fail(
        Raise("shipping.claim_in_flight", number,
              errs::New("this claim may still be in its carrier round trip; try again once it has "
                        "settled")));
  }
  // Unlike in the recovery run, a failed release is reported, and the coordinator hears nothing
  // while the claim remains.
  if (auto released = recovery_->Release(ctx, tenant, number); !released) {
    return errs::Fail(Raise("internal.error", number, released.error()));
  }
  if (coordinator_ != nullptr) coordinator_->Recovered(tenant, number);
  return {};
}

}  // namespace kalvento::domain::shipping
