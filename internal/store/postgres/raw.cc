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

// Hands every row of one table of the scope to the receiver, read through a
// cursor in batches so that memory stays flat however large the scope is; a
// failure to read is wrapped with `what`.
template <class Scan, class Deliver>
errs::Result<void> ExportTable(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant,
                               std::string_view sql, std::string_view what, Scan scan,
                               Deliver deliver) {
  constexpr int kFetchRows = 256;
  auto fail = [&](const errs::Error& err) {
    return errs::Fail(errs::Errorf("postgres: export %s %s: %w", what, tenant.String(), err));
  };
  if (auto declared = q.Exec(ctx, "DECLARE raw_rows NO SCROLL CURSOR FOR " + std::string(sql),
                             {tenant.String()});
      !declared) {
    return fail(declared.error());
  }
  const std::string fetch = "FETCH FORWARD " + std::to_string(kFetchRows) + " FROM raw_rows";
  while (true) {
    auto rows = q.Query(ctx, fetch);
    if (!rows) return fail(rows.error());
    for (const pg::Row& r : *rows) {
      auto row = scan(r);
      if (!row) return fail(row.error());
      KV_TRY(deliver(*row));
    }
    if (rows->size() < static_cast<std::size_t>(kFetchRows)) break;
  }
  if (auto closed = q.Exec(ctx, "CLOSE raw_rows"); !closed) return fail(closed.error());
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
    KV_TRY(ExportTable(
        ctx, q, tenant,
        "SELECT collection, id, payload, version, created_at, updated_at FROM documents "
        "WHERE tenant = $1 ORDER BY collection, id",
        "documents of", ScanRawDocument, [&](const RawDocument& d) { return sink->Document(d); }));
    KV_TRY(ExportTable(ctx, q, tenant,
                       "SELECT collection, id, field, token FROM document_index WHERE tenant = $1 "
                       "ORDER BY collection, id, field, token",
                       "the index of", ScanRawIndex,
                       [&](const RawIndexEntry& e) { return sink->Index(e); }));
    return ExportTable(ctx, q, tenant,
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
      KV_TRY(fill(writer));
      return writer.Flush();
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

namespace {

// A batch ends at this many rows or payload bytes, whichever comes first.
constexpr std::size_t kBatchRows = 512;
constexpr std::size_t kBatchBytes = std::size_t{8} << 20;

}  // namespace

errs::Result<void> RawWriter::Add(std::string_view sql, pg::Params params, std::string what,
                                  std::size_t bytes) {
  pending_.push_back({{sql, std::move(params)}, std::move(what)});
  pending_bytes_ += bytes;
  if (pending_.size() >= kBatchRows || pending_bytes_ >= kBatchBytes) return Flush();
  return {};
}

errs::Result<void> RawWriter::Flush() {
  if (pending_.empty()) return {};
  std::vector<pg::Statement> batch;
  batch.reserve(pending_.size());
  for (Pending& p : pending_) batch.push_back(std::move(p.statement));
  std::size_t failed_at = 0;
  auto done = q_.Pipeline(ctx_, batch, &failed_at);
  std::vector<Pending> sent = std::move(pending_);
  pending_.clear();
  pending_bytes_ = 0;
  if (!done) {
    const std::string& what = failed_at < sent.size() ? sent[failed_at].what : "import";
    return errs::Fail(errs::Errorf("postgres: %s: %w", what, done.error()));
  }
  return {};
}

errs::Result<void> RawWriter::Document(const RawDocument& row) {
  KV_TRY(row.collection.Validate());
  return Add(
      "INSERT INTO documents (tenant, collection, id, payload, version, "
      "created_at, updated_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
      {tenant_.String(), row.collection.String(), row.id, pg::Param::Bytes(row.payload),
       row.version, row.created_at, row.updated_at},
      "import " + row.collection.String() + "/" + row.id, row.payload.size());
}

errs::Result<void> RawWriter::Index(const RawIndexEntry& row) {
  KV_TRY(row.collection.Validate());
  return Add(
      "INSERT INTO document_index (tenant, collection, id, field, token) "
      "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
      {tenant_.String(), row.collection.String(), row.id, row.field, row.token},
      "import the index of " + row.collection.String() + "/" + row.id, 0);
}

errs::Result<void> RawWriter::JournalRow(const RawJournalRow& row) {
  return Add(
      "INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, "
      "created_at) VALUES ($1, $2, $3, $4, $5, $6, $7)",
      {tenant_.String(), row.seq, row.ref_token, pg::Param::Bytes(row.payload),
       pg::Param::Bytes(row.prev_hash), pg::Param::Bytes(row.hash), row.created_at},
      "import protocol entry " + std::to_string(row.seq), row.payload.size());
}

}  // namespace internal
}  // namespace kalvento::store::postgres
