#include "internal/repository/batches/repository.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "internal/domain/batchproduction/error.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/batches/codec.h"
#include "internal/repository/batches/documents.h"
#include "internal/repository/batches/recent_runs.h"
#include "internal/repository/batches/totals.h"
#include "internal/store/errors.h"

namespace kalvento::repository::batches {
namespace {

namespace bp = domain::batchproduction;

errs::Error NoDay() {
  return apperr::Internal(errs::New(
      "batches: no calendar day given; the daily ceiling cannot be counted against none"));
}

// Runs that are not yet stored must carry a number and a charge.
errs::Result<void> Createable(const bp::Batch& b) {
  if (b.nr.IsZero()) return errs::Fail(bp::CodeError("batch.number_invalid"));
  if (b.charge.IsZero()) return errs::Fail(bp::CodeError("batch.charge_required"));
  return {};
}

errs::Result<std::string> Encoded(const bp::Batch& b) {
  auto body = EncodeRun(b);
  if (!body) return errs::Fail(apperr::Internal(body.error()));
  return std::move(*body);
}

// A run as a transaction reads it, with its version. A missing run
// (batch.not_found) and an unreadable one are the caller's own failures and
// are kept in own; the store's failures pass as they are.
struct StoredRun {
  bp::Batch run;
  std::int64_t version = 0;
  std::string payload;  // as read, for the write that replaces it
};
errs::Result<StoredRun> ReadStored(const ctx::Context& c, store::Documents& docs,
                                   const tenant::ID& tenant, const bp::Nr& nr, errs::Error& own) {
  auto record = docs.Get(c, tenant, Collection(), nr.String());
  if (!record) {
    if (!errs::Is(record.error(), store::kErrNotFound)) return errs::Fail(record.error());
    own = bp::NewError(bp::Fault{.code = "batch.not_found", .nr = nr, .cause = record.error()});
    return errs::Fail(own);
  }
  auto run = DecodeRun(record->payload);
  if (!run) {
    own = apperr::Internal(run.error());
    return errs::Fail(own);
  }
  return StoredRun{std::move(*run), record->version, std::move(record->payload)};
}

// The totals of an older store are built in a transaction of their own
// before the first write that needs them: built inside a write, the read
// of every run would make each concurrent write conflict with it.
errs::Result<void> BuildTotals(const ctx::Context& c, store::Store& st, const tenant::ID& tenant) {
  auto built = TotalsBuilt(c, st.Documents(), tenant);
  if (built && *built) return {};
  return st.InTx(c, [&](store::Store& tx) { return EnsureTotals(c, tx.Documents(), tenant); });
}

}  // namespace

Repository::Repository(store::Store& st) : st_(st) {}

errs::Result<void> Repository::Create(const ctx::Context& c, const tenant::ID& tenant,
                                      const bp::Batch& batch, const domain::production::Day& day,
                                      const bp::CeilingFunc& ceiling) {
  KV_TRY(TenantReady(tenant));
  if (!ceiling) {
    return errs::Fail(apperr::Internal(
        errs::New("batches: a run was created with no ceiling to check it against")));
  }
  if (day.IsZero()) return errs::Fail(NoDay());
  KV_TRY(Createable(batch));
  KV_ASSIGN_OR_RETURN(const std::string body, Encoded(batch));
  // Failures that must reach the caller as they are, not mapped.
  errs::Error own;
  if (auto built = BuildTotals(c, st_, tenant); !built) return errs::Fail(Mapped(built.error()));
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), kTotalsPrefix, [&](store::Store& tx) -> errs::Result<void> {
        own = errs::Error();
        store::Documents& docs = tx.Documents();
        KV_TRY(EnsureTotals(c, docs, tenant));
        KV_ASSIGN_OR_RETURN(std::int64_t already, PackagesOf(c, docs, tenant, day));
        // The ceiling counts the other runs of the day, not one holding the
        // same number (whose creation fails below).
        if (auto taken = docs.Get(c, tenant, Collection(), batch.nr.String()); taken) {
          KV_ASSIGN_OR_RETURN(const bp::Batch held, DecodeRun(taken->payload));
          if (held.day == day) already -= held.package_count;
        } else if (!errs::Is(taken.error(), store::kErrNotFound)) {
          return errs::Fail(taken.error());
        }
        if (auto allowed = ceiling(already); !allowed) {
          own = allowed.error();
          return errs::Fail(own);
        }
        auto put = tx.Documents().Put(
            c, tenant, Collection(),
            store::PutRequest{
                .id = batch.nr.String(), .payload = body, .expected_version = store::kCreateOnly});
        if (!put && errs::Is(put.error(), store::kErrAlreadyExists)) {
          own =
              apperr::Internal(errs::Errorf("batches: the run number %s is already taken; the "
                                            "numbering sequence was bypassed: %w",
                                            batch.nr.String(), put.error()));
          return errs::Fail(own);
        }
        if (!put) return errs::Fail(put.error());
        return CountRun(c, docs, tenant, nullptr, &batch);
      });
  if (!done) return errs::Fail(own && done.error() == own ? own : Mapped(done.error()));
  return {};
}

errs::Result<void> Repository::Delete(const ctx::Context& c, const tenant::ID& tenant,
                                      const bp::Nr& nr, const bp::RemovableFunc& removable) {
  KV_TRY(TenantReady(tenant));
  if (!removable) {
    return errs::Fail(
        apperr::Internal(errs::New("batches: a run was deleted with nothing to decide it")));
  }
  // The decision is taken on the run as the transaction reads it, so a
  // release stored after the caller's own read keeps the run: the
  // serializable transaction refuses a delete whose read went stale. Not
  // queued behind the other writes of runs: the decision may wait on one.
  errs::Error own;
  if (auto built = BuildTotals(c, st_, tenant); !built) return errs::Fail(Mapped(built.error()));
  auto done = st_.InTx(c, [&](store::Store& tx) -> errs::Result<void> {
    own = errs::Error();
    KV_TRY(EnsureTotals(c, tx.Documents(), tenant));
    KV_ASSIGN_OR_RETURN(const StoredRun stored, ReadStored(c, tx.Documents(), tenant, nr, own));
    if (auto allowed = removable(stored.run); !allowed) {
      own = allowed.error();
      return errs::Fail(own);
    }
    KV_TRY(tx.Documents().Delete(c, tenant, Collection(), nr.String()));
    return CountRun(c, tx.Documents(), tenant, &stored.run, nullptr);
  });
  if (!done) return errs::Fail(own && done.error() == own ? own : Mapped(done.error()));
  return {};
}

errs::Result<std::optional<bp::Batch>> Repository::Get(const ctx::Context& c,
                                                       const tenant::ID& tenant, const bp::Nr& nr) {
  KV_TRY(TenantReady(tenant));
  if (nr.IsZero()) return std::nullopt;
  auto record = st_.Documents().Get(c, tenant, Collection(), nr.String());
  if (!record) {
    if (errs::Is(record.error(), store::kErrNotFound)) return std::nullopt;
    return errs::Fail(Mapped(record.error()));
  }
  auto run = DecodeRun(record->payload);
  if (!run) return errs::Fail(apperr::Internal(run.error()));
  recent_.Remember(
      tenant, {.run = *run, .version = record->version, .payload = std::move(record->payload)});
  return std::move(*run);
}

errs::Result<std::vector<bp::Batch>> Repository::List(const ctx::Context& c,
                                                      const tenant::ID& tenant) {
  KV_TRY(TenantReady(tenant));
  auto runs = ReadRuns(c, st_.Documents(), tenant);
  if (!runs) return errs::Fail(Mapped(runs.error()));
  std::stable_sort(runs->begin(), runs->end(), [](const bp::Batch& a, const bp::Batch& b) {
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.nr.String() > b.nr.String();
  });
  return std::move(*runs);
}

errs::Result<std::int64_t> Repository::NextBatchSequence(const ctx::Context& c,
                                                         const tenant::ID& tenant,
                                                         const bp::Charge& charge) {
  KV_TRY(TenantReady(tenant));
  if (charge.IsZero()) return errs::Fail(bp::CodeError("batch.charge_required"));
  std::int64_t next = 0;
  // Allocations of one charge run one after another, so that parallel
  // creates queue here instead of conflicting on the reservation.
  if (auto built = BuildTotals(c, st_, tenant); !built) return errs::Fail(Mapped(built.error()));
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), ReservationID(charge),
      [&](store::Store& tx) -> errs::Result<void> {
        store::Documents& docs = tx.Documents();
        KV_TRY(EnsureTotals(c, docs, tenant));
        std::int64_t reserved = 0;
        std::int64_t version = store::kCreateOnly;
        auto stored = docs.Get(c, tenant, Collection(), ReservationID(charge));
        if (stored) {
          KV_ASSIGN_OR_RETURN(reserved, DecodeReservation(stored->payload, charge.String()));
          version = stored->version;
        } else if (!errs::Is(stored.error(), store::kErrNotFound)) {
          return errs::Fail(stored.error());
        }
        // The totals (built above) raise a reservation to every stored
        // run's number, so that a number given outside the sequence is never
        // handed out again.
        const std::int64_t highest = reserved;
        if (highest == std::numeric_limits<std::int64_t>::max()) {
          return errs::Fail(
              errs::Errorf("batches: the numbers of %s are exhausted", charge.String()));
        }
        auto body = EncodeReservation(charge, highest + 1);
        if (!body) {
          return errs::Fail(
              errs::Errorf("batches: reservation for %s: %w", charge.String(), body.error()));
        }
        KV_TRY(docs.Put(c, tenant, Collection(),
                        store::PutRequest{.id = ReservationID(charge),
                                          .payload = std::move(*body),
                                          .expected_version = version}));
        next = highest + 1;
        return {};
      });
  if (!done) return errs::Fail(Mapped(done.error()));
  return next;
}

errs::Result<std::int64_t> Repository::PackagesOnDay(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     const domain::production::Day& day) {
  KV_TRY(TenantReady(tenant));
  if (day.IsZero()) return errs::Fail(NoDay());
  auto built = TotalsBuilt(c, st_.Documents(), tenant);
  if (!built) return errs::Fail(Mapped(built.error()));
  if (*built) {
    auto packages = PackagesOf(c, st_.Documents(), tenant, day);
    if (!packages) return errs::Fail(Mapped(packages.error()));
    return *packages;
  }
  auto runs = ReadRuns(c, st_.Documents(), tenant);
  if (!runs) return errs::Fail(Mapped(runs.error()));
  std::int64_t sum = 0;
  for (const bp::Batch& r : *runs) {
    if (r.day == day) sum += r.package_count;
  }
  return sum;
}

errs::Result<void> Repository::Save(const ctx::Context& c, const tenant::ID& tenant,
                                    const bp::Batch& batch) {
  KV_TRY(TenantReady(tenant));
  KV_TRY(Createable(batch));
  recent_.Forget(tenant, batch.nr);
  KV_ASSIGN_OR_RETURN(std::string body, Encoded(batch));
  if (auto built = BuildTotals(c, st_, tenant); !built) return errs::Fail(Mapped(built.error()));
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), kTotalsPrefix, [&](store::Store& tx) -> errs::Result<void> {
        store::Documents& docs = tx.Documents();
        KV_TRY(EnsureTotals(c, docs, tenant));
        std::optional<bp::Batch> before;
        std::int64_t version = store::kCreateOnly;
        std::optional<store::PutRequest::Read> read;
        if (auto stored = docs.Get(c, tenant, Collection(), batch.nr.String()); stored) {
          KV_ASSIGN_OR_RETURN(before, DecodeRun(stored->payload));
          version = stored->version;
          read = store::PutRequest::Read{.version = version, .payload = std::move(stored->payload)};
        } else if (!errs::Is(stored.error(), store::kErrNotFound)) {
          return errs::Fail(stored.error());
        }
        // The totals are counted from the run as read here, so the write
        // holds that version.
        KV_TRY(docs.Put(c, tenant, Collection(),
                        store::PutRequest{.id = batch.nr.String(),
                                          .payload = body,
                                          .expected_version = version,
                                          .read = std::move(read)}));
        return CountRun(c, docs, tenant, before ? &*before : nullptr, &batch);
      });
  if (!done) return errs::Fail(Mapped(done.error()));
  return {};
}

errs::Result<bp::Batch> Repository::Update(const ctx::Context& c, const tenant::ID& tenant,
                                           const bp::Nr& nr, const bp::ApplyFunc& apply) {
  KV_TRY(TenantReady(tenant));
  if (nr.IsZero()) return errs::Fail(bp::CodeError("batch.number_invalid"));
  if (!apply) {
    return errs::Fail(
        apperr::Internal(errs::New("batches: a run was updated with nothing to apply to it")));
  }
  for (int attempt = 1; attempt <= kReplaceAttempts; ++attempt) {
    errs::Error counted;
    KV_ASSIGN_OR_RETURN(std::optional<bp::Batch> replaced, Replace(c, tenant, nr, apply, counted));
    if (replaced) return *std::move(replaced);
    if (counted) break;
    // Written in between: read it again and apply the change anew, as a
    // conflicting transaction would.
  }
  // The change moves the bookkeeping, or the run keeps changing under the
  // write: the transaction, queued behind the other writes of runs.
  return UpdateInTx(c, tenant, nr, apply);
}

errs::Result<std::optional<bp::Batch>> Repository::Replace(const ctx::Context& c,
                                                           const tenant::ID& tenant,
                                                           const bp::Nr& nr,
                                                           const bp::ApplyFunc& apply,
                                                           errs::Error& counted) {
  StoredRun stored;
  std::optional<RecentRuns::Run> recent = recent_.Find(tenant, nr);
  if (recent) {
    stored = StoredRun{std::move(recent->run), recent->version, std::move(recent->payload)};
  } else {
    errs::Error own;
    auto read = ReadStored(c, st_.Documents(), tenant, nr, own);
    if (!read) return errs::Fail(own && read.error() == own ? own : Mapped(read.error()));
    stored = *std::move(read);
  }
  auto checked = [&]() -> errs::Result<bp::Batch> {
    KV_ASSIGN_OR_RETURN(bp::Batch changed, apply(stored.run));
    KV_TRY(Createable(changed));
    if (changed.nr != nr) {
      return errs::Fail(apperr::Internal(errs::Errorf(
          "batches: an update of %s produced the run %s", nr.String(), changed.nr.String())));
    }
    return changed;
  };
  auto changed = checked();
  if (!changed) {
    // A refusal counts only for the run as stored: the remembered one may
    // have changed since.
    if (!recent) return errs::Fail(changed.error());
    recent_.Forget(tenant, nr);
    return std::optional<bp::Batch>();
  }
  // The day totals count the packages of each day's runs, and the run's
  // charge reservation already holds its number: a change that keeps the
  // day and the package count leaves both as they are.
  if (changed->day != stored.run.day || changed->package_count != stored.run.package_count) {
    counted = errs::New("batches: the change moves the day totals");
    return std::optional<bp::Batch>();
  }
  KV_ASSIGN_OR_RETURN(std::string body, Encoded(*changed));
  // Replaces exactly the version read. Run numbers are never handed out
  // twice, so that version is of this run's own history.
  auto put = st_.Documents().Put(
      c, tenant, Collection(),
      store::PutRequest{.id = nr.String(),
                        .payload = std::move(body),
                        .expected_version = stored.version,
                        .read = store::PutRequest::Read{.version = stored.version,
                                                        .payload = std::move(stored.payload)}});
  if (put) {
    recent_.Remember(
        tenant, {.run = *changed, .version = put->version, .payload = std::move(put->payload)});
    return std::optional<bp::Batch>(*std::move(changed));
  }
  recent_.Forget(tenant, nr);
  if (errs::Is(put.error(), store::kErrVersionConflict) ||
      errs::Is(put.error(), store::kErrNotFound)) {
    return std::optional<bp::Batch>();
  }
  return errs::Fail(Mapped(put.error()));
}

errs::Result<bp::Batch> Repository::UpdateInTx(const ctx::Context& c, const tenant::ID& tenant,
                                               const bp::Nr& nr, const bp::ApplyFunc& apply) {
  recent_.Forget(tenant, nr);
  bp::Batch result;
  errs::Error own;
  if (auto built = BuildTotals(c, st_, tenant); !built) return errs::Fail(Mapped(built.error()));
  auto done = store::InSerialTx(
      c, st_, tenant, Collection(), kTotalsPrefix, [&](store::Store& tx) -> errs::Result<void> {
        own = errs::Error();
        const auto pass = [&](errs::Error err) {
          own = std::move(err);
          return errs::Fail(own);
        };
        KV_TRY(EnsureTotals(c, tx.Documents(), tenant));
        KV_ASSIGN_OR_RETURN(StoredRun stored, ReadStored(c, tx.Documents(), tenant, nr, own));
        const bp::Batch before = stored.run;
        auto changed = apply(std::move(stored.run));
        if (!changed) return pass(changed.error());
        if (auto ok = Createable(*changed); !ok) return pass(ok.error());
        if (changed->nr != nr) {
          return pass(apperr::Internal(errs::Errorf("batches: an update of %s produced the run %s",
                                                    nr.String(), changed->nr.String())));
        }
        auto body = Encoded(*changed);
        if (!body) return pass(body.error());
        KV_TRY(tx.Documents().Put(c, tenant, Collection(),
                                  store::PutRequest{.id = nr.String(),
                                                    .payload = std::move(*body),
                                                    .expected_version = stored.version,
                                                    .read = store::PutRequest::Read{
                                                        .version = stored.version,
                                                        .payload = std::move(stored.payload)}}));
        KV_TRY(CountRun(c, tx.Documents(), tenant, &before, &*changed));
        result = std::move(*changed);
        return {};
      });
  if (!done) return errs::Fail(own && done.error() == own ? own : Mapped(done.error()));
  return result;
}

}  // namespace kalvento::repository::batches
