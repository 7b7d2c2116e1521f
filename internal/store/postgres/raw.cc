#include "internal/store/postgres/raw.h"

#include <algorithm>
#include <optional>
#include <utility>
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
  KV_TRY(InTx(ctx, [&](store::Store& bound) -> errs::Result<void> {
    // InTx of this store hands its function a store of this type.
    auto& tx_store = static_cast<Store&>(bound);
    return internal::Scoped(tx_store, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
      KV_TRY(internal::RequireEmpty(ctx, q, tenant));
      internal::RawWriter writer(ctx, q, tenant);
      KV_TRY(fill(writer));
      return writer.Flush();
    });
  }));
  // A bulk import leaves the planner with the statistics of the tables
  // before it (none on a fresh database), so reads of the imported rows would
  // be planned for empty tables until autovacuum next analyses them. The
  // rows are committed by now: statistics that cannot be gathered (a login
  // that does not own the tables is skipped with a warning) leave the
  // import done.
  if (internal::StoreAccess::Tx(*this) == nullptr) {
    errs::Discard(internal::StoreAccess::Db(*this).pool().Exec(
        ctx, "ANALYZE documents, document_index, journal"));
  }
  return {};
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

// A batch ends at this many bytes of rows, or at this many documents.
constexpr std::size_t kBatchBytes = std::size_t{8} << 20;
constexpr std::size_t kBatchDocuments = 1024;

// The temporary tables rows pass through, with the columns in copy order.
// They live until the transaction ends and are emptied after each batch.
constexpr std::string_view kStage =
    "CREATE TEMP TABLE IF NOT EXISTS kv_raw_index (tenant text, collection text, id text, "
    "field text, token text) ON COMMIT DROP;"
    "CREATE TEMP TABLE IF NOT EXISTS kv_raw_journal (tenant text, seq int8, ref_token text, "
    "payload bytea, prev_hash bytea, hash bytea, created_at timestamptz) ON COMMIT DROP;"
    "ALTER TABLE pg_temp.kv_raw_journal ALTER payload SET STORAGE EXTERNAL;"
    "TRUNCATE pg_temp.kv_raw_index, pg_temp.kv_raw_journal";

// Index rows of the batch whose document is in neither the scope nor the
// batch, to name the row when the move of the index fails.
constexpr std::string_view kOrphan =
    "SELECT s.collection, s.id FROM pg_temp.kv_raw_index s WHERE NOT EXISTS (SELECT 1 FROM "
    "documents d WHERE d.tenant = s.tenant AND d.collection = s.collection AND d.id = s.id) "
    "LIMIT 1";

struct Move {
  std::string_view copy;    // the COPY into the temporary table
  std::string_view insert;  // the move into the scope's table
  std::string_view what;    // "import <what> <tenant>", for its fault
};

// Documents are few and large: each goes by itself, its payload bound in
// binary, which spares the server a second copy of it.
constexpr std::string_view kInsertDocument =
    "INSERT INTO documents (tenant, collection, id, payload, version, created_at, updated_at) "
    "VALUES ($1, $2, $3, $4, $5, $6, $7)";
constexpr Move kIndex{"COPY pg_temp.kv_raw_index FROM STDIN (FORMAT binary)",
                      "INSERT INTO document_index (tenant, collection, id, field, token) "
                      "SELECT tenant, collection, id, field, token FROM pg_temp.kv_raw_index "
                      "ON CONFLICT DO NOTHING",
                      "the index of"};
// In order of seq: the journal's own trigger wants each entry to continue
// the chain.
constexpr Move kJournal{
    "COPY pg_temp.kv_raw_journal FROM STDIN (FORMAT binary)",
    "INSERT INTO journal (tenant, seq, ref_token, payload, prev_hash, hash, created_at) "
    "SELECT tenant, seq, ref_token, payload, prev_hash, hash, created_at "
    "FROM pg_temp.kv_raw_journal ORDER BY seq",
    "the protocol of"};

}  // namespace

errs::Result<void> RawWriter::Stage() {
  if (staged_) return {};
  if (auto made = q_.Exec(ctx_, kStage); !made) {
    return errs::Fail(errs::Errorf("postgres: import into %s: prepare the temporary tables: %w",
                                   tenant_.String(), made.error()));
  }
  staged_ = true;
  return {};
}

errs::Result<void> RawWriter::Added() {
  if (pending_bytes() >= kBatchBytes) return Flush();
  if (documents_.size() >= kBatchDocuments) return FlushDocuments();
  return {};
}

errs::Result<void> RawWriter::FlushDocuments() {
  if (documents_.empty()) return {};
  std::vector<pg::Statement> batch;
  batch.reserve(documents_.size());
  for (PendingDocument& d : documents_) batch.push_back(std::move(d.statement));
  std::size_t failed_at = 0;
  auto done = q_.Pipeline(ctx_, batch, &failed_at);
  std::vector<PendingDocument> sent = std::move(documents_);
  documents_.clear();
  document_bytes_ = 0;
  if (!done) {
    if (failed_at >= sent.size()) {
      return errs::Fail(
          errs::Errorf("postgres: import the documents of %s: %w", tenant_.String(), done.error()));
    }
    return errs::Fail(errs::Errorf("postgres: import %s: %w", sent[failed_at].what, done.error()));
  }
  return {};
}

errs::Result<void> RawWriter::Flush() {
  if (documents_.empty() && index_.rows() + journal_.rows() == 0) return {};
  auto fail = [&](std::string_view what, const errs::Error& err) {
    return errs::Fail(errs::Errorf("postgres: import %s %s: %w", what, tenant_.String(), err));
  };
  KV_TRY(FlushDocuments());
  if (index_.rows() + journal_.rows() == 0) return {};
  const std::pair<const Move*, pg::CopyBinary*> batches[] = {{&kIndex, &index_},
                                                             {&kJournal, &journal_}};
  std::vector<pg::Statement> moves;
  std::vector<std::string_view> whats;
  KV_TRY(Stage());
  for (auto [move, rows] : batches) {
    if (rows->rows() == 0) continue;
    auto copied = q_.CopyFrom(ctx_, move->copy, rows->Finish());
    rows->Clear();
    if (!copied) return fail(move->what, copied.error());
    moves.push_back({move->insert, {}});
    whats.push_back(move->what);
  }
  // An index row without its document is looked for before the move, which
  // would fail on it and end the transaction, names no row.
  std::optional<std::string> orphan;
  if (std::find(whats.begin(), whats.end(), kIndex.what) != whats.end()) {
    auto found = q_.Query(ctx_, kOrphan);
    if (!found) return fail(kIndex.what, found.error());
    if (!found->empty()) {
      auto collection = (*found)[0].Text(0);
      auto id = (*found)[0].Text(1);
      if (collection && id) orphan = *collection + "/" + *id;
    }
  }
  moves.push_back({"TRUNCATE pg_temp.kv_raw_index, pg_temp.kv_raw_journal", {}});
  std::size_t at = 0;
  if (auto moved = q_.Pipeline(ctx_, moves, &at); !moved) {
    if (at >= whats.size()) return fail("into", moved.error());
    if (whats[at] == kIndex.what && orphan) {
      return errs::Fail(
          errs::Errorf("postgres: import the index of %s: %w", *orphan, moved.error()));
    }
    return fail(whats[at], moved.error());
  }
  return {};
}

errs::Result<void> RawWriter::Document(const RawDocument& row) {
  KV_TRY(row.collection.Validate());
  documents_.push_back(
      {{kInsertDocument,
        {tenant_.String(), row.collection.String(), row.id, pg::Param::Bytes(row.payload),
         row.version, row.created_at, row.updated_at}},
       row.collection.String() + "/" + row.id});
  document_bytes_ += row.payload.size();
  return Added();
}

errs::Result<void> RawWriter::Index(const RawIndexEntry& row) {
  KV_TRY(row.collection.Validate());
  index_.Row(5);
  index_.Text(tenant_.String());
  index_.Text(row.collection.String());
  index_.Text(row.id);
  index_.Text(row.field);
  index_.Text(row.token);
  return Added();
}

errs::Result<void> RawWriter::JournalRow(const RawJournalRow& row) {
  journal_.Row(7);
  journal_.Text(tenant_.String());
  journal_.Int64(row.seq);
  journal_.Text(row.ref_token);
  journal_.Bytes(row.payload);
  journal_.Bytes(row.prev_hash);
  journal_.Bytes(row.hash);
  journal_.Time(row.created_at);
  return Added();
}

}  // namespace internal
}  // namespace kalvento::store::postgres
