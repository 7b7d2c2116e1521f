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
namespace {

errs::Error InvalidReceipt(std::string_view why) {
  return apperr::Internal(errs::New(std::string(why)));
}

std::string RefOf(const wg::CaptureKey& key) { return std::string(kCaptureRefPrefix) + key.id; }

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
  KV_ASSIGN_OR_RETURN(StoredReceipt filed, DecodeReceipt(entry->payload));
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

// The receipt on file for the key, read against the given store.
errs::Result<wg::CaptureReceipt> CaptureIn(const ctx::Context& c, store::Store& st,
                                           const tenant::ID& tenant, const wg::CaptureKey& key) {
  KV_ASSIGN_OR_RETURN(StoredReceipt filed, FiledIn(c, st, tenant, key));
  if (filed.cancelled) return wg::CaptureReceipt{.request = filed.request, .cancelled = true};
  KV_ASSIGN_OR_RETURN(auto record, DecodeRecord(filed.record));
  if (!record || record->revision <= 0 || record->source != wg::Source::kScale) {
    return errs::Fail(InvalidReceipt("weighing: invalid capture record"));
  }
  return wg::CaptureReceipt{.request = filed.request,
                            .record = std::move(*record),
                            .outstanding = std::move(filed.outstanding)};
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
  wg::Record result;
  KV_TRY(store_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    auto filed = CaptureIn(c, tx, tenant, request.key);
    if (filed) {
      if (filed->request == request && !filed->cancelled) {
        result = std::move(filed->record);
        return {};
      }
      return errs::Fail(wg::kErrCaptureConflict);
    }
    if (!errs::Is(filed.error(), wg::kErrCaptureReceiptNotFound)) return errs::Fail(filed.error());
    KV_ASSIGN_OR_RETURN(auto appended, ops::AppendIn(c, tx, tenant, replace, record));
    // The result is exactly what a later read gives (times in UTC).
    KV_ASSIGN_OR_RETURN(auto decoded, DecodeRecord(appended.second));
    if (!decoded) return errs::Fail(InvalidReceipt("weighing: invalid capture record"));
    KV_TRY(File(c, tx, tenant, request, appended.second, false, outstanding));
    result = std::move(*decoded);
    return {};
  }));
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
