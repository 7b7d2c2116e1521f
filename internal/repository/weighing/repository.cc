/*
 * Keeps protocol records as numbered revisions in a tenant's journal. An append runs in one store
 * transaction: it reads the order's newest revision, lets NextRevision judge and number the new
 * one, and files the encoded bytes under the order number as reference. Latest uses that reference
 * directly, whereas History and List decode the journal page by page through the two walks. The
 * public methods check tenant and order before they touch the store; the ops steps take both as
 * given. Journal failures come back as internal.error with their cause.
 */
#include "internal/repository/weighing/repository.h"

#include <algorithm>

#include "internal/domain/weighing/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/encoding/hex.h"
#include "internal/repository/weighing/codec.h"
#include "internal/repository/weighing/ops.h"
#include "internal/store/errors.h"
#include "internal/store/tenant_check.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

// Entries read per page of a walk.
constexpr int kPage = 200;

errs::Error MissingField(std::string_view name) {
  std::optional<apperr::Field> field = apperr::FieldByName(name);
  // An unregistered name is a mistake in the code and not in the input, so it throws instead of
  // returning a fault.
  if (!field) throw errs::Panic("weighing: wire field " + std::string(name) + " is not registered");
  return apperr::New("validation.required").WithParams(apperr::WithField(*field, {}));
}

}  // namespace

namespace ops {

errs::Result<void> RequireOrder(const wg::OrderNumber& order) {
  if (order.IsZero()) return errs::Fail(MissingField("orderNumber"));
  return {};
}

errs::Result<void> CheckTenant(const tenant::ID& tenant) {
  if (auto ok = store::RequireTenant(tenant); !ok) {
    return errs::Fail(apperr::Internal(ok.error()));
  }
  return {};
}

errs::Result<wg::Record> RecordOf(const store::JournalEntry& entry, const wg::OrderNumber& order) {
  // Decoding has three outcomes: an error for a record that cannot be read, an empty result for an
  // entry of another kind, and a record. The empty one is a failure here because the entry was
  // found under an order's reference; the walks skip it instead.
  KV_ASSIGN_OR_RETURN(auto record, DecodeRecord(entry.payload));
  if (!record) {
    return errs::Fail(apperr::Internal(errs::Errorf(
        "weighing repository: journal entry %d carries the reference of order %s but is not a "
        "weighing record",
        entry.seq, order.String())));
  }
  return std::move(*record);
}

errs::Result<wg::Record> LatestIn(const ctx::Context& c, store::Store& st, const tenant::ID& tenant,
                                  const wg::OrderNumber& order) {
  auto entry = st.Journal().LatestByRef(c, tenant, order.String());
  if (!entry) {
    // Only a missing entry becomes the "no protocol" error that callers test for. Other journal
    // errors must stay distinct, or AppendIn would take a failed read for an order without
    // revisions and number the new record 1.
    if (errs::Is(entry.error(), store::kErrNotFound)) return errs::Fail(wg::kErrNoProtocolRecord);
    return errs::Fail(apperr::Internal(entry.error()));
  }
  return RecordOf(*entry, order);
}

// Reads and then appends, so st should be a transaction's store when others may write the same
// order: the checks hold only as long as no revision lands between the two steps.
errs::Result<std::pair<wg::Record, std::string>> AppendIn(const ctx::Context& c, store::Store& st,
                                                          const tenant::ID& tenant, bool replace,
                                                          const wg::Record& record,
                                                          std::optional<int> over) {
  auto latest = LatestIn(c, st, tenant, record.order);
  if (!latest && !errs::Is(latest.error(), wg::kErrNoProtocolRecord)) {
    return errs::Fail(latest.error());
  }
  KV_ASSIGN_OR_RETURN(auto next, NextRevision(latest ? &*latest : nullptr, replace, record, over));
  // The reference is the order number, the same string LatestIn looks up; the two must stay equal
  // for the next append to find this revision.
  if (auto appended = st.Journal().Append(c, tenant, next.first.order.String(), next.second);
      !appended) {
    return errs::Fail(apperr::Internal(appended.error()));
  }
  return next;
}

errs::Result<std::pair<wg::Record, std::string>> NextRevision(const wg::Record* latest,
                                                              bool replace,
                                                              const wg::Record& record,
                                                              std::optional<int> over) {
  // A newest revision with a zero recorded_at does not count as a weighing already made, so it can
  // be followed without replace.
  if (latest && !replace && !clock::IsZero(latest->recorded_at)) {
    return errs::Fail(wg::NewError(wg::Fault{.code = "weighing.already_recorded",
                                             .order = record.order.String(),
                                             .measured = latest->measured,
                                             .recorded_at = latest->recorded_at}));
  }
  // Two releases in direct succession are refused whatever replace says. Only the newest revision
  // is looked at, so a release, a re-weighing and another release are accepted. The fault carries
  // the time of the stored release, not of the attempted one.
  if (latest && !record.release.IsZero() && !latest->release.IsZero()) {
    return errs::Fail(wg::NewError(wg::Fault{.code = "weighing.already_released",
                                             .order = record.order.String(),
                                             .recorded_at = latest->release.signed_at}));
  }
  // The caller built the record from revision `over`; a weighing that landed
  // since would otherwise be overtaken by a copy of the older one.
  if (over && (latest ? latest->revision : 0) != *over) {
    // A missing protocol counts as revision 0. With over at 3 and the newest at 4 the append is
    // refused; with over at 0 it passes only for an order that has no revision yet.
    return errs::Fail(
        wg::NewError(wg::Fault{.code = "resource.conflict", .order = record.order.String()}));
  }
  wg::Record stored = record;
  // The caller's own revision number is overwritten, and this must come before encoding so that
  // the stored bytes and the returned record agree.
  stored.revision = latest ? latest->revision + 1 : 1;
  KV_ASSIGN_OR_RETURN(std::string bytes, EncodeRecord(stored));
  return std::pair{std::move(stored), std::move(bytes)};
}

}  // namespace ops

Repository::Repository(store::Store& store) : store_(store) {}

errs::Result<wg::Record> Repository::Append(const ctx::Context& c, const tenant::ID& tenant,
                                            bool replace, const wg::Record& record) {
  return AppendInTx(c, tenant, replace, record, std::nullopt);
}

errs::Result<wg::Record> Repository::AppendOver(const ctx::Context& c, const tenant::ID& tenant,
                                                int over, const wg::Record& record) {
  // Replace is true because the caller knows of the earlier revision; the comparison with over
  // takes the place of the already_recorded refusal.
  return AppendInTx(c, tenant, true, record, over);
}

errs::Result<wg::Record> Repository::AppendInTx(const ctx::Context& c, const tenant::ID& tenant,
                                                bool replace, const wg::Record& record,
                                                std::optional<int> over) {
  KV_TRY(ops::RequireOrder(record.order));
  KV_TRY(ops::CheckTenant(tenant));
  // Filled from inside the transaction but returned only once InTx has succeeded, so a caller does
  // not receive a revision whose transaction failed.
  wg::Record stored;
  KV_TRY(store_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(auto appended, ops::AppendIn(c, tx, tenant, replace, record, over));
    stored = std::move(appended.first);
    return {};
  }));
  return stored;
}

errs::Result<wg::Record> Repository::Latest(const ctx::Context& c, const tenant::ID& tenant,
                                            const wg::OrderNumber& order) {
  KV_TRY(ops::RequireOrder(order));
  KV_TRY(ops::CheckTenant(tenant));
  return ops::LatestIn(c, store_, tenant, order);
}

errs::Result<std::vector<wg::Record>> Repository::History(const ctx::Context& c,
                                                          const tenant::ID& tenant,
                                                          const wg::OrderNumber& order) {
  KV_TRY(ops::RequireOrder(order));
  KV_TRY(ops::CheckTenant(tenant));
  std::vector<wg::Record> out;
  // Walks the tenant's whole journal and filters after decoding. The cost therefore grows with the
  // journal and not with the order, and an unreadable record of another order fails the call too.
  KV_TRY(EachOldestFirst(c, tenant, [&](wg::Record r) -> errs::Result<bool> {
    if (r.order.String() == order.String()) out.push_back(std::move(r));
    return true;
  }));
  return out;
}

errs::Result<std::vector<wg::Record>> Repository::List(const ctx::Context& c,
                                                       const tenant::ID& tenant, int limit) {
  KV_TRY(ops::CheckTenant(tenant));
  std::vector<wg::Record> out;
  KV_TRY(EachNewestFirst(c, tenant, [&](wg::Record r) -> errs::Result<bool> {
    out.push_back(std::move(r));
    // Tested after the push, so a limit of 3 ends the walk right after the third record, without
    // decoding a fourth.
    return limit <= 0 || out.size() < static_cast<std::size_t>(limit);
  }));
  return out;
}

errs::Result<wg::ChainState> Repository::VerifyProtocolChain(const ctx::Context& c,
                                                             const tenant::ID& tenant) {
  KV_TRY(ops::CheckTenant(tenant));
  auto verified = store_.Journal().Verify(c, tenant);
  // Only a failed verification run is an error. A broken chain is a normal result, reported
  // through broken_at.
  if (!verified) return errs::Fail(apperr::Internal(verified.error()));
  return wg::ChainState{verified->entries, verified->broken_at,
                        encoding::EncodeHex(verified->head)};
}

errs::Result<void> Repository::EachOldestFirst(const ctx::Context& c, const tenant::ID& tenant,
                                               const Visitor& visit) {
  // Sequence numbers start at 1. The walk ends at the first empty page, so a short page is still
  // followed by one more read.
  std::int64_t from = 1;
  while (true) {
    auto entries = store_.Journal().Read(c, tenant, from, kPage);
    if (!entries) return errs::Fail(apperr::Internal(entries.error()));
    if (entries->empty()) return {};
    for (store::JournalEntry& e : *entries) {
      KV_ASSIGN_OR_RETURN(auto record, DecodeRecord(e.payload));
      if (!record) continue;
      KV_ASSIGN_OR_RETURN(const bool more, visit(std::move(*record)));
      if (!more) return {};
    }
    // Continues after the last number seen, not after from + kPage, so gaps do not matter. A page
    // ending at 200 gives 201; if the number did not grow, the same page would be read forever,
    // hence the failure below.
    const std::int64_t next = entries->back().seq + 1;
    if (next <= from) {
      return errs::Fail(apperr::Internal(errs::New("weighing: the journal did not advance")));
    }
    from = next;
  }
}

errs::Result<void> Repository::EachNewestFirst(const ctx::Context& c, const tenant::ID& tenant,
                                               const Visitor& visit) {
  auto head = store_.Journal().Head(c, tenant);
  if (!head) {
    if (errs::Is(head.error(), store::kErrNotFound)) return {};
    return errs::Fail(apperr::Internal(head.error()));
  }
  // The head is read once, so entries appended during the walk are left out.
  std::int64_t upper = head->seq;
  while (upper > 0) {
    // Windows of at most kPage numbers, going down. With the head at 450 they are 251 to 450, 51
    // to 250 and 1 to 50, the last one asking for 50 entries only.
    const std::int64_t from = std::max<std::int64_t>(upper - (kPage - 1), 1);
    auto entries = store_.Journal().Read(c, tenant, from, static_cast<int>(upper - from + 1));
    if (!entries) return errs::Fail(apperr::Internal(entries.error()));
    for (auto it = entries->rbegin(); it != entries->rend(); ++it) {
      // Read is given a count and no upper end, so a gap in the numbers could bring in entries
      // above the window, which would be out of order or visited twice.
      if (it->seq > upper) continue;
      KV_ASSIGN_OR_RETURN(auto record, DecodeRecord(it->payload));
      if (!record) continue;
      KV_ASSIGN_OR_RETURN(const bool more, visit(std::move(*record)));
      if (!more) return {};
    }
    upper = from - 1;
  }
  return {};
}

}  // namespace kalvento::repository::weighing
