// The notes of what a weighing without a capture still owes (the order
// status its completion writes): one note per order in the tenant's
// journal, filed in the same append as the revision that owes it and filed
// again with nothing outstanding once that is done; the newest filing of an
// order is its note.

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/weighing/codec.h"
#include "internal/repository/weighing/ops.h"
#include "internal/repository/weighing/repository.h"
#include "internal/store/errors.h"

namespace kalvento::repository::weighing {

namespace wg = ::kalvento::domain::weighing;
namespace {

std::string NoteRef(const wg::OrderNumber& order) {
  return std::string(kFollowUpRefPrefix) + order.String();
}

// The note filed for the order, none when none was; read against the given
// store.
errs::Result<std::optional<StoredFollowUp>> NoteIn(const ctx::Context& c, store::Store& st,
                                                   const tenant::ID& tenant,
                                                   const wg::OrderNumber& order) {
  auto entry = st.Journal().LatestByRef(c, tenant, NoteRef(order));
  if (!entry) {
    if (errs::Is(entry.error(), store::kErrNotFound)) return std::optional<StoredFollowUp>();
    return errs::Fail(apperr::Internal(entry.error()));
  }
  KV_ASSIGN_OR_RETURN(StoredFollowUp note, DecodeFollowUp(entry->payload));
  if (note.kind != kFollowUpKind || note.version != 1 || note.order != order.String() ||
      note.revision <= 0) {
    return errs::Fail(apperr::Internal(errs::New("weighing: invalid stored follow-up note")));
  }
  return std::optional<StoredFollowUp>(std::move(note));
}

}  // namespace

errs::Result<wg::Record> Repository::AppendOwing(const ctx::Context& c, const tenant::ID& tenant,
                                                 bool replace, const wg::Record& record,
                                                 std::string_view outstanding) {
  KV_TRY(ops::RequireOrder(record.order));
  KV_TRY(ops::CheckTenant(tenant));
  if (outstanding.empty()) {
    return errs::Fail(apperr::Internal(errs::New("weighing: a follow-up note names nothing")));
  }
  // The order's newest revision is read under the journal's lock and the
  // next one appended with its note in the same transaction.
  const std::string refs[] = {record.order.String()};
  wg::Record result;
  bool refused = false;
  const store::AppendPlan plan = [&](std::span<const std::optional<store::JournalEntry>> latest)
      -> errs::Result<std::vector<store::PlannedEntry>> {
    std::optional<wg::Record> newest;
    if (latest[0]) {
      KV_ASSIGN_OR_RETURN(newest, ops::RecordOf(*latest[0], record.order));
    }
    auto next = ops::NextRevision(newest ? &*newest : nullptr, replace, record, std::nullopt);
    refused = !next;
    if (!next) return errs::Fail(next.error());
    KV_ASSIGN_OR_RETURN(std::string note,
                        EncodeFollowUp(record.order.String(), next->first.revision, outstanding));
    result = next->first;
    std::vector<store::PlannedEntry> entries;
    entries.push_back({.ref = record.order.String(), .payload = std::move(next->second)});
    entries.push_back({.ref = NoteRef(record.order), .payload = std::move(note)});
    return entries;
  };
  auto appended = store_.Journal().AppendPlanned(c, tenant, refs, plan);
  if (!appended) {
    if (refused) return errs::Fail(appended.error());
    return errs::Fail(apperr::Internal(appended.error()));
  }
  return result;
}

errs::Result<std::optional<wg::OwedFollowUp>> Repository::Owed(const ctx::Context& c,
                                                               const tenant::ID& tenant,
                                                               const wg::OrderNumber& order) {
  KV_TRY(ops::RequireOrder(order));
  KV_TRY(ops::CheckTenant(tenant));
  KV_ASSIGN_OR_RETURN(const std::optional<StoredFollowUp> note, NoteIn(c, store_, tenant, order));
  if (!note || note->outstanding.empty()) return std::optional<wg::OwedFollowUp>();
  return std::optional<wg::OwedFollowUp>(wg::OwedFollowUp{
      .revision = static_cast<int>(note->revision), .outstanding = note->outstanding});
}

errs::Result<void> Repository::SettleOwed(const ctx::Context& c, const tenant::ID& tenant,
                                          const wg::OrderNumber& order, int revision) {
  KV_TRY(ops::RequireOrder(order));
  KV_TRY(ops::CheckTenant(tenant));
  return store_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(const std::optional<StoredFollowUp> note, NoteIn(c, tx, tenant, order));
    if (!note || note->outstanding.empty() || note->revision != revision) return {};
    KV_ASSIGN_OR_RETURN(const std::string settled, EncodeFollowUp(order.String(), revision, ""));
    if (auto filed = tx.Journal().Append(c, tenant, NoteRef(order), settled); !filed) {
      return errs::Fail(apperr::Internal(filed.error()));
    }
    return {};
  });
}

}  // namespace kalvento::repository::weighing
