// The capture store: one receipt per capture id in the tenant's journal,
// filed with the revision the capture produced or as a cancellation. A
// receipt whose follow-up was outstanding is filed once more when that is
// done; the newest filing of an id is its receipt.

#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/weighing/codec.h"
#include "internal/repository/weighing/ops.h"
#include "internal/repository/weighing/repository.h"
#include "internal/store/errors.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

errs::Error InvalidReceipt(std::string_view why) {
  return apperr::Internal(errs::New(std::string(why)));
}

std::string RefOf(const wg::CaptureKey& key) { return std::string(kCaptureRefPrefix) + key.id; }

// The receipt filed in the newest entry under the key's reference.
errs::Result<StoredReceipt> FiledAs(const store::JournalEntry& entry, const wg::CaptureKey& key) {
  KV_ASSIGN_OR_RETURN(StoredReceipt filed, DecodeReceipt(entry.payload));
  if (filed.kind != kCaptureKind || filed.version != 1 || !filed.request.Validate() ||
      filed.request.key.id != key.id) {
    return errs::Fail(InvalidReceipt("weighing: invalid stored capture receipt"));
  }
  if (!(filed.request.key == key)) return errs::Fail(wg::kErrCaptureConflict);
  if (filed.cancelled && (!filed.record.empty() || !filed.outstanding.empty())) {
    return errs::Fail(InvalidReceipt("weighing: cancelled receipt carries a record"));
  }
  return filed;
}

// The receipt on file for the key as filed, read against the given store.
errs::Result<StoredReceipt> FiledIn(const ctx::Context& c, store::Store& st,
                                    const tenant::ID& tenant, const wg::CaptureKey& key) {
  auto entry = st.Journal().LatestByRef(c, tenant, RefOf(key));
  if (!entry) {
    if (errs::Is(entry.error(), store::kErrNotFound)) {
      return errs::Fail(wg::kErrCaptureReceiptNotFound);
    }
    return errs::Fail(apperr::Internal(entry.error()));
  }
  return FiledAs(*entry, key);
}

// The receipt a filing answers.
errs::Result<wg::CaptureReceipt> ReceiptOf(StoredReceipt filed) {
  if (filed.cancelled) return wg::CaptureReceipt{.request = filed.request, .cancelled = true};
  KV_ASSIGN_OR_RETURN(auto record, DecodeRecord(filed.record));
  if (!record || record->revision <= 0 || record->source != wg::Source::kScale) {
    return errs::Fail(InvalidReceipt("weighing: invalid capture record"));
  }
  return wg::CaptureReceipt{.request = filed.request,
                            .record = std::move(*record),
                            .outstanding = std::move(filed.outstanding)};
}

// The receipt on file for the key, read against the given store.
errs::Result<wg::CaptureReceipt> CaptureIn(const ctx::Context& c, store::Store& st,
                                           const tenant::ID& tenant, const wg::CaptureKey& key) {
  KV_ASSIGN_OR_RETURN(StoredReceipt filed, FiledIn(c, st, tenant, key));
  return ReceiptOf(std::move(filed));
}

errs::Result<void> File(const ctx::Context& c, store::Store& st, const tenant::ID& tenant,
                        const wg::CaptureRequest& request, std::string_view record, bool cancelled,
                        std::string_view outstanding = {}) {
  KV_ASSIGN_OR_RETURN(const std::string bytes,
                      EncodeReceipt(request, record, cancelled, outstanding));
  if (auto filed = st.Journal().Append(c, tenant, RefOf(request.key), bytes); !filed) {
    return errs::Fail(apperr::Internal(filed.error()));
  }
  return {};
}

// What a capture appends given the newest receipt under its id and the
// order's newest revision: nothing when its receipt answers it (the
// recorded revision into result), else the next revision and its receipt.
errs::Result<std::vector<store::PlannedEntry>> PlanCapture(
    const std::optional<store::JournalEntry>& receipt,
    const std::optional<store::JournalEntry>& order_latest, bool replace, const wg::Record& record,
    const wg::CaptureRequest& request, std::string_view outstanding, wg::Record& result) {
  if (receipt) {
    KV_ASSIGN_OR_RETURN(StoredReceipt filed, FiledAs(*receipt, request.key));
    KV_ASSIGN_OR_RETURN(wg::CaptureReceipt answered, ReceiptOf(std::move(filed)));
    if (!(answered.request == request) || answered.cancelled) {
      return errs::Fail(wg::kErrCaptureConflict);
    }
    result = std::move(answered.record);
    return std::vector<store::PlannedEntry>{};
  }
  std::optional<wg::Record> latest;
  if (order_latest) {
    KV_ASSIGN_OR_RETURN(latest, ops::RecordOf(*order_latest, record.order));
  }
  KV_ASSIGN_OR_RETURN(
      auto next, ops::NextRevision(latest ? &*latest : nullptr, replace, record, std::nullopt));
  // The result is exactly what a later read gives (times in UTC).
  KV_ASSIGN_OR_RETURN(auto decoded, DecodeRecord(next.second));
  if (!decoded) return errs::Fail(InvalidReceipt("weighing: invalid capture record"));
  KV_ASSIGN_OR_RETURN(std::string filing, EncodeReceipt(request, next.second, false, outstanding));
  result = std::move(*decoded);
  std::vector<store::PlannedEntry> entries;
  entries.push_back({.ref = record.order.String(), .payload = std::move(next.second)});
  entries.push_back({.ref = RefOf(request.key), .payload = std::move(filing)});
  return entries;
}

}  // namespace

errs::Result<wg::Record> Repository::AppendCapture(const ctx::Context& c, const tenant::ID& tenant,
                                                   bool replace, const wg::Record& record,
                                                   const wg::CaptureRequest& request,
                                                   std::string_view outstanding) {
  KV_TRY(ops::CheckTenant(tenant));
  if (!request.Validate() || record.order.IsZero() || record.source != wg::Source::kScale ||
      !record.release.IsZero()) {
    return errs::Fail(wg::kErrCaptureConflict);
  }
  // One write: the receipt of an earlier attempt and the order's newest
  // revision are read under the journal's lock, and the record and its
  // receipt appended in the same transaction, so a retried capture finds
  // its receipt and is recorded once.
  const std::string refs[] = {RefOf(request.key), record.order.String()};
  wg::Record result;
  bool refused = false;
  const store::AppendPlan plan = [&](std::span<const std::optional<store::JournalEntry>> latest)
      -> errs::Result<std::vector<store::PlannedEntry>> {
    auto planned = PlanCapture(latest[0], latest[1], replace, record, request, outstanding, result);
    refused = !planned;
    return planned;
  };
  auto appended = store_.Journal().AppendPlanned(c, tenant, refs, plan);
  if (!appended) {
    if (refused) return errs::Fail(appended.error());
    return errs::Fail(apperr::Internal(appended.error()));
  }
  return result;
}

errs::Result<void> Repository::SettleCapture(const ctx::Context& c, const tenant::ID& tenant,
                                             const wg::CaptureRequest& request) {
  KV_TRY(ops::CheckTenant(tenant));
  KV_TRY(request.Validate());
  return store_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const StoredReceipt filed, FiledIn(c, tx, tenant, request.key));
    if (!(filed.request == request) || filed.cancelled) {
      return errs::Fail(wg::kErrCaptureConflict);
    }
    if (filed.outstanding.empty()) return {};
    return File(c, tx, tenant, request, filed.record, false);
  });
}

errs::Result<wg::CaptureReceipt> Repository::CancelCapture(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const wg::CaptureRequest& request) {
  KV_TRY(ops::CheckTenant(tenant));
  KV_TRY(request.Validate());
  wg::CaptureReceipt result;
  KV_TRY(store_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    auto filed = CaptureIn(c, tx, tenant, request.key);
    if (filed) {
      if (!(filed->request == request)) return errs::Fail(wg::kErrCaptureConflict);
      result = std::move(*filed);
      return {};
    }
    if (!errs::Is(filed.error(), wg::kErrCaptureReceiptNotFound)) return errs::Fail(filed.error());
    KV_TRY(File(c, tx, tenant, request, {}, true));
    result = wg::CaptureReceipt{.request = request, .cancelled = true};
    return {};
  }));
  return result;
}

errs::Result<wg::CaptureReceipt> Repository::Capture(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const wg::CaptureKey& key) {
  KV_TRY(ops::CheckTenant(tenant));
  KV_TRY(key.Validate());
  return CaptureIn(c, store_, tenant, key);
}

}  // namespace kalvento::repository::weighing
