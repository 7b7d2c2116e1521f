#include "internal/store/postgres/raw.h"

#include <vector>

#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres {
namespace {

using internal::StoredTime;

errs::Result<RawDocument> ScanRawDocument(const pg::Row& row) {
  RawDocument d;
  KV_ASSIGN_OR_RETURN(std::string name, row.Text(0));
  KV_ASSIGN_OR_RETURN(d.collection, ParseCollection(name));
  KV_ASSIGN_OR_RETURN(d.id, row.Text(1));
  KV_ASSIGN_OR_RETURN(d.payload, row.Bytes(2));
  KV_ASSIGN_OR_RETURN(d.version, row.Int64(3));
  KV_ASSIGN_OR_RETURN(clock::Instant created, row.Time(4));
  KV_ASSIGN_OR_RETURN(clock::Instant updated, row.Time(5));
  d.created_at = StoredTime(created);
  d.updated_at = StoredTime(updated);
  return d;
}

errs::Result<RawIndexEntry> ScanRawIndex(const pg::Row& row) {
  RawIndexEntry e;
  KV_ASSIGN_OR_RETURN(std::string name, row.Text(0));
  KV_ASSIGN_OR_RETURN(e.collection, ParseCollection(name));
  KV_ASSIGN_OR_RETURN(e.id, row.Text(1));
  KV_ASSIGN_OR_RETURN(e.field, row.Text(2));
  KV_ASSIGN_OR_RETURN(e.token, row.Text(3));
  return e;
}

errs::Result<RawJournalRow> ScanRawJournal(const pg::Row& row) {
  RawJournalRow j;
  KV_ASSIGN_OR_RETURN(j.seq, row.Int64(0));
  KV_ASSIGN_OR_RETURN(j.ref_token, row.Text(1));
  KV_ASSIGN_OR_RETURN(j.payload, row.Bytes(2));
  KV_ASSIGN_OR_RETURN(j.prev_hash, row.Bytes(3));
  KV_ASSIGN_OR_RETURN(j.hash, row.Bytes(4));
  KV_ASSIGN_OR_RETURN(clock::Instant created, row.Time(5));
  j.created_at = StoredTime(created);
  return j;
}

// Reads every row of one table of the scope into memory before the receiver
// sees the first; a failure to read is wrapped with `what`.
template <class Row, class Scan, class Deliver>
errs::Result<void> ExportTable(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant,
                               std::string_view sql, std::string_view what, Scan scan,
                               Deliver deliver) {
  auto fail = [&](const errs::Error& err) {
    return errs::Fail(errs::Errorf("postgres: export %s %s: %w", what, tenant.String(), err));
  };
  auto rows = q.Query(ctx, sql, {tenant.String()});
  if (!rows) return fail(rows.error());
  std::vector<Row> read;
  read.reserve(rows->size());
  for (const pg::Row& r : *rows) {
    auto row = scan(r);
    if (!row) return fail(row.error());
    read.push_back(std::move(*row));
  }
  for (const Row& row : read) KV_TRY(deliver(row));
  return {};
}

}  // namespace

errs::Result<void> Store::ExportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                    RawSink* sink) {
  KV_TRY(internal::GuardJournal(ctx, tenant));
  if (sink == nullptr) {
    return errs::Fail(errs::Errorf("postgres: export %s: no sink", tenant.String()));
  }
  return internal::Scoped(*this, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    KV_TRY(ExportTable<RawDocument>(
        ctx, q, tenant,
        "SELECT collection, id, payload, version, created_at, updated_at FROM documents "
        "WHERE tenant = $1 ORDER BY collection, id",
        "documents of", ScanRawDocument, [&](const RawDocument& d) { return sink->Document(d); }));
    KV_TRY(ExportTable<RawIndexEntry>(
        ctx, q, tenant,
        "SELECT collection, id, field, token FROM document_index WHERE tenant = $1 "
        "ORDER BY collection, id, field, token",
        "the index of", ScanRawIndex, [&](const RawIndexEntry& e) { return sink->Index(e); }));
    return ExportTable<RawJournalRow>(
        ctx, q, tenant,
        "SELECT seq, ref_token, payload, prev_hash, hash, created_at FROM journal "
        "WHERE tenant = $1 ORDER BY seq",
        "the protocol of", ScanRawJournal,
        [&](const RawJournalRow& j) { return sink->JournalRow(j); });
  });
}

errs::Result<void> Store::ImportRaw(const ctx::Context& ctx, const tenant::ID& tenant,
                                    const RawFillFunc& fill) {
  KV_TRY(internal::GuardJournal(ctx, tenant));
  if (!fill) {
    return errs::Fail(
        errs::Errorf("postgres: import into %s: nothing to read from", tenant.String()));
  }
  return InTx(ctx, [&](store::Store& bound) -> errs::Result<void> {
    // InTx of this store hands its function a store of this type.
    auto& tx_store = static_cast<Store&>(bound);
    return internal::Scoped(tx_store, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
      KV_TRY(internal::RequireEmpty(ctx, q, tenant));
      internal::RawWriter writer(ctx, q, tenant);
      return fill(writer);
    });
  });
}

namespace internal {

errs::Result<void> RequireEmpty(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant) {
  struct Probe {
    std::string_view sql;
    std::string_view holds;
  };
  static constexpr Probe kProbes[] = {
      {"SELECT EXISTS (SELECT 1 FROM documents WHERE tenant = $1)", "records"},
      {"SELECT EXISTS (SELECT 1 FROM journal WHERE tenant = $1)", "a protocol"},
  };
  for (const Probe& probe : kProbes) {
    auto failed = [&](const errs::Error& err) {
      return errs::Fail(
          errs::Errorf("postgres: check whether %s is empty: %w", tenant.String(), err));
    };
    auto rows = q.QueryRow(ctx, probe.sql, {tenant.String()});
    if (!rows) return failed(rows.error());
    auto found = rows->Row(0).Bool(0);
    if (!found) return failed(found.error());
    if (*found) {
      return errs::Fail(
          errs::Errorf("%w: %s already holds %s", kErrTenantHasRows, tenant.String(), probe.holds));
    }
  }
  return {};
}

errs::Result<void> RawWriter::Document(const RawDocument& row) {
  KV_TRY(row.collection.Validate());
  auto done = q_.Exec(ctx_,
                      "INSERT INTO documents (tenant, collection, id, payload, version, "
                      "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
                      {tenant_.String(), row.collection.String(), row.id,
                       pg::Param::Bytes(row.payload), row.version, row.created_at, row.updated_at});
  if (!done) {
    return errs::Fail(
        errs::Errorf("postgres: import %s/%s: %w", row.collection.String(), row.id, done.error()));
  }
  return {};
}

errs::Result<void> RawWriter::Index(const RawIndexEntry& row) {
  KV_TRY(row.collection.Validate());
  auto done = q_.Exec(ctx_,
                      "INSERT INTO document_index (tenant, collection, id, field, token) "
                      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                      {tenant_.String(), row.collection.String(), row.id, row.field, row.token});
  if (!done) {
    return errs::Fail(errs::Errorf("postgres: import the index of %s/%s: %w",
                                   row.collection.String(), row.id, done.error()));
  }
  return {};
}

errs::Result<void> RawWriter::JournalRow(const RawJournalRow& row) {
  auto done =
      q_.Exec(ctx_,
              "INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, "
              "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
              {tenant_.String(), row.seq, row.ref_token, pg::Param::Bytes(row.payload),
               pg::Param::Bytes(row.prev_hash), pg::Param::Bytes(row.hash), row.created_at});
  if (!done) {
    return errs::Fail(
        errs::Errorf("postgres: import protocol entry %d: %w", row.seq, done.error()));
  }
  return {};
}

}  // namespace internal
}  // namespace kalvento::store::postgres
