#include "internal/store/postgres/documents.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/store/errors.h"
#include "internal/store/postgres/listener.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {
namespace {

// Listings and lookups scan these columns, in this order.
errs::Result<DocumentRow> ScanDocument(const pg::Row& row) {
  DocumentRow d;
  KV_ASSIGN_OR_RETURN(d.id, row.Text(0));
  KV_ASSIGN_OR_RETURN(d.payload, row.Bytes(1));
  KV_ASSIGN_OR_RETURN(d.version, row.Int64(2));
  KV_ASSIGN_OR_RETURN(d.created, row.Time(3));
  KV_ASSIGN_OR_RETURN(d.updated, row.Time(4));
  return d;
}

// The state of a document that Put wrote: what the caller gets back, and
// the row version the server names it by.
struct StoredVersion {
  std::int64_t version = 0;
  clock::Instant created{};
  clock::Instant updated{};
  std::string tid;
  std::string xid;
};

errs::Result<StoredVersion> ScanVersion(const pg::Row& row) {
  StoredVersion v;
  KV_ASSIGN_OR_RETURN(v.version, row.Int64(0));
  KV_ASSIGN_OR_RETURN(clock::Instant created, row.Time(1));
  KV_ASSIGN_OR_RETURN(clock::Instant updated, row.Time(2));
  KV_ASSIGN_OR_RETURN(v.tid, row.Text(3));
  KV_ASSIGN_OR_RETURN(v.xid, row.Text(4));
  v.created = StoredTime(created);
  v.updated = StoredTime(updated);
  return v;
}

// The listing statement for one direction, with or without a position.
std::string ListStatement(bool descending, bool after) {
  std::string sql =
      "SELECT id, payload, version, created_at, updated_at FROM documents "
      "WHERE tenant = $1 AND collection = $2 ";
  if (after)
    sql += descending ? "AND (created_at, id) < ($3, $4) " : "AND (created_at, id) > ($3, $4) ";
  sql += descending ? "ORDER BY created_at DESC, id DESC " : "ORDER BY created_at, id ";
  sql += after ? "LIMIT $5" : "LIMIT $3";
  return sql;
}

class PostgresDocuments final : public store::Documents {
 public:
  explicit PostgresDocuments(Store& store) : store_(store) {}

  errs::Result<void> Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                            const Collection& collection, std::string_view id) override;
  errs::Result<std::vector<Record>> FindByIndex(const ctx::Context& ctx, const tenant::ID& tenant,
                                                const Collection& collection,
                                                std::string_view field,
                                                std::string_view value) override;
  errs::Result<Record> Get(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, std::string_view id) override;
  errs::Result<Page> List(const ctx::Context& ctx, const tenant::ID& tenant,
                          const Collection& collection, const ListQuery& query) override;
  errs::Result<Record> Put(const ctx::Context& ctx, const tenant::ID& tenant,
                           const Collection& collection, const PutRequest& request) override;

 private:
  const Database& db() const { return StoreAccess::Db(store_); }
  // Announces a write of a platform document on kPlatformChannel and of a
  // pharmacy document on kDocumentChannel; inside a
  // transaction the announcement is delivered with its commit.
  errs::Result<void> Announce(const ctx::Context& ctx, const tenant::ID& tenant,
                              const std::string& collection, std::string_view id);
  using RowFunc = std::function<errs::Result<void>(const pg::Row&)>;
  // Put outside a transaction and inside the store's transaction; fill
  // takes the written row's version and times.
  errs::Result<void> PutAlone(const ctx::Context& ctx, const tenant::ID& tenant,
                              const Collection& collection, const PutRequest& request,
                              const pg::Statement& write, std::span<const std::string> tokens,
                              const RowFunc& fill);
  errs::Result<void> PutInTx(const ctx::Context& ctx, const tenant::ID& tenant,
                             const Collection& collection, const PutRequest& request,
                             const pg::Statement& write, std::span<const std::string> tokens,
                             const RowFunc& fill);
  // The write of a document this store wrote last with the same index set,
  // by KnownWriteStatement; false when it was not tried or did not apply.
  // skip receives the memo entry's count for the full write that follows.
  errs::Result<bool> PutKnown(const ctx::Context& ctx, const tenant::ID& tenant,
                              const Collection& collection, const PutRequest& request,
                              std::string_view sealed, clock::Instant now,
                              const std::vector<std::string>& index_set, const RowFunc& fill,
                              int& skip);
  // ClassifyRefusal in a scoped transaction of its own.
  errs::Result<void> ScopedRefusal(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const Collection& collection, std::string_view id,
                                   std::int64_t expected) const;
  // The fault of a write the expected-version rule refused, from a read of
  // the stored version.
  errs::Result<void> ClassifyRefusal(const ctx::Context& ctx, pg::Querier& q,
                                     const tenant::ID& tenant, const Collection& collection,
                                     std::string_view id, std::int64_t expected) const;

  Store& store_;
};

errs::Result<Record> PostgresDocuments::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const Collection& collection, std::string_view id) {
  KV_TRY(Guard(ctx, tenant, collection));
  const std::string& name = collection.String();
  const pg::Statement get[] = {
      {"SELECT id, payload, version, created_at, updated_at FROM documents "
       "WHERE tenant = $1 AND collection = $2 AND id = $3",
       {tenant.String(), name, std::string(id)}}};
  auto rows = ScopedPipeline(store_, ctx, tenant, get);
  if (!rows) return errs::Fail(errs::Errorf("postgres: get %s/%s: %w", name, id, rows.error()));
  const pg::Rows& found = rows->front();
  if (found.empty()) return errs::Fail(errs::Errorf("%w: %s/%s", kErrNotFound, name, id));
  auto row = ScanDocument(found[0]);
  if (!row) return errs::Fail(errs::Errorf("postgres: get %s/%s: %w", name, id, row.error()));
  return db().RecordOf(tenant, collection, *row);
}

// The write of Put for each expected version; every form returns the
// written row's version, times and row version (ScanVersion), and no row
// when the rule refused it.
std::string_view WriteStatement(std::int64_t expected) {
  if (expected == kAnyVersion) {
    // The conflicting row stays locked until the transaction ends, so two
    // writers of one document are served one after the other, and neither
    // loses the other's version.
    return "INSERT INTO documents AS d (tenant, collection, id, payload, version, created_at, "
           "updated_at) VALUES ($1, $2, $3, $4, 1, $5, $5) "
           "ON CONFLICT (tenant, collection, id) DO UPDATE SET payload = EXCLUDED.payload, "
           "version = d.version + 1, "
           "updated_at = GREATEST(EXCLUDED.updated_at, d.updated_at + interval '1 microsecond')"

           " RETURNING version, created_at, updated_at, ctid::text, xmin::text";
  }
  if (expected == kCreateOnly) {
    return "INSERT INTO documents (tenant, collection, id, payload, version, created_at, "
           "updated_at) VALUES ($1, $2, $3, $4, 1, $5, $5) ON CONFLICT DO NOTHING"
           " RETURNING version, created_at, updated_at, ctid::text, xmin::text";
  }
  // UpdatedAt moves forward on every write, even when the clock stands
  // still or goes back.
  return "UPDATE documents SET payload = $4, version = version + 1, "
         "updated_at = GREATEST($5, updated_at + interval '1 microsecond') "
         "WHERE tenant = $1 AND collection = $2 AND id = $3 AND version = $6"
         " RETURNING version, created_at, updated_at, ctid::text, xmin::text";
}

// The write of Put when this store wrote the document last with the same
// index set: it applies only while that row version is still the current
// one. No other writer changed the document since, so its index rows are
// still the ones written with it and need no statement.
std::string_view KnownWriteStatement(std::int64_t expected) {
  if (expected == kAnyVersion) {
    return "UPDATE documents SET payload = $4, version = version + 1, "
           "updated_at = GREATEST($5, updated_at + interval '1 microsecond') "
           "WHERE tenant = $1 AND collection = $2 AND id = $3 AND ctid = $6::tid "
           "AND xmin = $7::xid"
           " RETURNING version, created_at, updated_at, ctid::text, xmin::text";
  }
  return "UPDATE documents SET payload = $4, version = version + 1, "
         "updated_at = GREATEST($5, updated_at + interval '1 microsecond') "
         "WHERE tenant = $1 AND collection = $2 AND id = $3 AND ctid = $6::tid "
         "AND xmin = $7::xid AND version = $8"
         " RETURNING version, created_at, updated_at, ctid::text, xmin::text";
}

errs::Result<void> PostgresDocuments::Announce(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const std::string& collection, std::string_view id) {
  const pg::Statement notify[] = {
      tenant.IsPlatform()
          ? pg::Statement{"SELECT pg_notify($1, $2)",
                          {std::string(kPlatformChannel), collection + "/" + std::string(id)}}
          : pg::Statement{
                "SELECT pg_notify($1, $2)",
                {std::string(kDocumentChannel), DocumentAnnouncement(tenant, collection, id)}}};
  auto done = ScopedPipeline(store_, ctx, tenant, notify);
  if (!done) {
    if (errs::Is(done.error(), kErrTxConflict)) return errs::Fail(done.error());
    return errs::Fail(errs::Errorf("postgres: announce %s/%s: %w", collection, id, done.error()));
  }
  return {};
}

errs::Result<Record> PostgresDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const Collection& collection,
                                            const PutRequest& request) {
  KV_TRY(Guard(ctx, tenant, collection));
  if (db().Announced(tenant, collection.String()) && StoreAccess::Tx(store_) == nullptr) {
    // Other processes keep these documents in memory: the write and its
    // announcement commit together, in a transaction of their own.
    std::optional<Record> written;
    KV_TRY(store_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
      KV_ASSIGN_OR_RETURN(Record r, tx.Documents().Put(ctx, tenant, collection, request));
      written = std::move(r);
      return {};
    }));
    return *std::move(written);
  }
  const std::string& name = collection.String();
  const std::string& id = request.id;
  if (id.empty()) return errs::Fail(errs::Errorf("%w: empty id", kErrNotFound));
  const std::int64_t expected = request.expected_version;
  if (expected < 0 && expected != kAnyVersion) KV_TRY(CheckVersion(expected, 0, false));

  KV_ASSIGN_OR_RETURN(std::string sealed, db().Seal(tenant, collection, request.payload));
  std::vector<std::string> tokens;
  tokens.reserve(request.indexes.size());
  for (const IndexEntry& entry : request.indexes) {
    auto token = db().cipher().BlindIndex(tenant, entry.field, entry.value);
    if (!token) {
      return errs::Fail(errs::Errorf("postgres: blind index %s: %w", entry.field, token.error()));
    }
    tokens.push_back(std::move(*token));
  }

  const clock::Instant now = db().Now();
  const bool alone = StoreAccess::Tx(store_) == nullptr;
  StoredVersion written;
  auto fill = [&](const pg::Row& row) -> errs::Result<void> {
    auto stored = ScanVersion(row);
    if (!stored) {
      return errs::Fail(errs::Errorf("postgres: put %s/%s: %w", name, id, stored.error()));
    }
    written = std::move(*stored);
    return {};
  };
  // Outside a transaction a document this store wrote last with the same
  // index set is written by one statement.
  std::vector<std::string> index_set;
  errs::Result<bool> known = false;
  int skip = 0;  // of the memo entry written below
  if (alone) {
    index_set = IndexSetOf(request.indexes, tokens);
    if (expected != kCreateOnly) {
      known = PutKnown(ctx, tenant, collection, request, sealed, now, index_set, fill, skip);
    }
  }
  errs::Result<void> done;
  if (!known) {
    done = errs::Fail(known.error());
  } else if (!*known) {
    pg::Params write_params{tenant.String(), name, id, pg::Param::Bytes(std::move(sealed)), now};
    if (expected > 0) write_params.emplace_back(expected);
    const pg::Statement write[] = {{WriteStatement(expected), std::move(write_params)}};
    done = alone ? PutAlone(ctx, tenant, collection, request, write[0], tokens, fill)
                 : PutInTx(ctx, tenant, collection, request, write[0], tokens, fill);
  }
  if (!done) {
    const errs::Error& err = done.error();
    if (errs::Is(err, kErrAlreadyExists) || errs::Is(err, kErrVersionConflict) ||
        errs::Is(err, kErrNotFound) || errs::Is(err, kErrTxConflict)) {
      return errs::Fail(err);
    }
    return errs::Fail(errs::Errorf("postgres: put %s/%s: %w", name, id, err));
  }
  if (alone) {
    db().document_memo().Remember(tenant, name, id,
                                  {.tid = std::move(written.tid),
                                   .xid = std::move(written.xid),
                                   .index_set = std::move(index_set),
                                   .skip = skip});
  } else {
    // A write in a transaction makes the remembered version stale; the
    // next write goes the full way at once.
    db().document_memo().Forget(tenant, name, id);
    if (db().Announced(tenant, name)) KV_TRY(Announce(ctx, tenant, name, id));
  }
  return Record{.collection = collection,
                .id = id,
                .payload = request.payload,
                .version = written.version,
                .created_at = written.created,
                .updated_at = written.updated};
}

errs::Result<bool> PostgresDocuments::PutKnown(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const Collection& collection,
                                               const PutRequest& request, std::string_view sealed,
                                               clock::Instant now,
                                               const std::vector<std::string>& index_set,
                                               const RowFunc& fill, int& skip) {
  DocumentMemo& memo = db().document_memo();
  const std::string& name = collection.String();
  std::optional<RowVersion> known = memo.Find(tenant, name, request.id);
  if (!known || known->index_set != index_set) return false;
  if (known->skip > 0) {
    skip = known->skip - 1;
    return false;
  }
  pg::Params params{
      tenant.String(), name,      request.id, pg::Param::Bytes(std::string(sealed)), now,
      known->tid,      known->xid};
  if (request.expected_version > 0) params.emplace_back(request.expected_version);
  const pg::Statement write[] = {
      {KnownWriteStatement(request.expected_version), std::move(params)}};
  KV_ASSIGN_OR_RETURN(auto rows, ScopedPipeline(store_, ctx, tenant, write));
  if (rows.front().empty()) {
    // Written elsewhere since, or refused by the expected-version rule: the
    // full write finds out which.
    memo.Forget(tenant, name, request.id);
    skip = kSkipAfterMiss;
    return false;
  }
  KV_TRY(fill(rows.front()[0]));
  return true;
}

// A text array literal of the values, each quoted.
std::string TextArray(const std::vector<std::string>& values) {
  std::string out = "{";
  for (const std::string& v : values) {
    if (out.size() > 1) out += ',';
    out += '"';
    for (char ch : v) {
      if (ch == '"' || ch == '\\') out += '\\';
      out += ch;
    }
    out += '"';
  }
  out += '}';
  return out;
}

// The index statements of a Put: entries outside the new set go, the new
// ones come, and entries in both stay untouched. The write decides whether
// they apply; in a transaction of the write's own that is proved by the row
// version the write left, whose xmin is this transaction.
std::vector<pg::Statement> IndexStatements(const tenant::ID& tenant, const std::string& name,
                                           const PutRequest& request,
                                           std::span<const std::string> tokens, bool guarded) {
  static const std::string kWritten =
      " AND EXISTS (SELECT 1 FROM documents d WHERE d.tenant = $1 AND d.collection = $2 "
      "AND d.id = $3 AND d.xmin::text::bigint = pg_current_xact_id()::text::bigint % 4294967296)";
  static const std::string kClear =
      "DELETE FROM document_index WHERE tenant = $1 AND collection = $2 AND id = $3 "
      "AND (field, token) NOT IN (SELECT * FROM unnest($4::text[], $5::text[]))";
  static const std::string kClearGuarded = kClear + kWritten;
  static const std::string kInsert =
      "INSERT INTO document_index (tenant, collection, id, field, token) "
      "SELECT $1, $2, $3, u.f, u.t FROM unnest($4::text[], $5::text[]) AS u(f, t) WHERE true";
  static const std::string kConflict = " ON CONFLICT DO NOTHING";
  static const std::string kInsertSQL = kInsert + kConflict;
  static const std::string kInsertGuardedSQL = kInsert + kWritten + kConflict;

  std::vector<std::string> fields;
  fields.reserve(tokens.size());
  for (std::size_t i = 0; i < tokens.size(); ++i) fields.push_back(request.indexes[i].field);
  const std::string field_array = TextArray(fields);
  const std::string token_array = TextArray({tokens.begin(), tokens.end()});
  const pg::Params params{tenant.String(), name, request.id, field_array, token_array};

  std::vector<pg::Statement> out;
  out.push_back({guarded ? kClearGuarded : kClear, params});
  if (!tokens.empty()) out.push_back({guarded ? kInsertGuardedSQL : kInsertSQL, params});
  return out;
}

errs::Result<void> PostgresDocuments::PutAlone(const ctx::Context& ctx, const tenant::ID& tenant,
                                               const Collection& collection,
                                               const PutRequest& request,
                                               const pg::Statement& write,
                                               std::span<const std::string> tokens,
                                               const RowFunc& fill) {
  // One round trip: the write and the index statements that apply only when
  // it wrote, in one implicit transaction.
  std::vector<pg::Statement> all{write};
  auto indexes = IndexStatements(tenant, collection.String(), request, tokens, true);
  all.insert(all.end(), indexes.begin(), indexes.end());
  KV_ASSIGN_OR_RETURN(auto rows, ScopedPipeline(store_, ctx, tenant, all));
  if (rows.front().empty()) {
    // Refused by the expected-version rule: a read tells which answer
    // applies.
    return ScopedRefusal(ctx, tenant, collection, request.id, request.expected_version);
  }
  return fill(rows.front()[0]);
}

errs::Result<void> PostgresDocuments::ScopedRefusal(const ctx::Context& ctx,
                                                    const tenant::ID& tenant,
                                                    const Collection& collection,
                                                    std::string_view id,
                                                    std::int64_t expected) const {
  return Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    return ClassifyRefusal(ctx, q, tenant, collection, id, expected);
  });
}

errs::Result<void> PostgresDocuments::PutInTx(const ctx::Context& ctx, const tenant::ID& tenant,
                                              const Collection& collection,
                                              const PutRequest& request, const pg::Statement& write,
                                              std::span<const std::string> tokens,
                                              const RowFunc& fill) {
  const std::string& name = collection.String();
  const std::string& id = request.id;
  const std::int64_t expected = request.expected_version;
  // Two round trips: earlier statements of the caller's transaction may have
  // written this document, so only the write's own answer tells whether the
  // index statements apply.
  auto then = [&](pg::Querier& q,
                  std::vector<pg::Rows>& rows) -> errs::Result<std::vector<pg::Statement>> {
    const pg::Rows& written = rows.front();
    if (written.empty()) {
      // Refused by the expected-version rule: a read tells which answer
      // applies.
      KV_TRY(ClassifyRefusal(ctx, q, tenant, collection, id, expected));
    }
    KV_TRY(fill(written[0]));
    // The document's whole index set is replaced.
    return IndexStatements(tenant, name, request, tokens, false);
  };
  return ScopedWrite(store_, ctx, tenant, std::span(&write, 1), then);
}

errs::Result<void> PostgresDocuments::ClassifyRefusal(const ctx::Context& ctx, pg::Querier& q,
                                                      const tenant::ID& tenant,
                                                      const Collection& collection,
                                                      std::string_view id,
                                                      std::int64_t expected) const {
  const std::string& name = collection.String();
  auto current = q.Query(ctx,
                         "SELECT version FROM documents "
                         "WHERE tenant = $1 AND collection = $2 AND id = $3",
                         {tenant.String(), name, std::string(id)});
  if (!current) {
    return errs::Fail(errs::Errorf("postgres: put %s/%s: %w", name, id, current.error()));
  }
  const bool exists = !current->empty();
  std::int64_t stored = 0;
  if (exists) {
    KV_ASSIGN_OR_RETURN(stored, (*current)[0].Int64(0));
  }
  KV_TRY(CheckVersion(expected, stored, exists));
  // The rule allows the write now: the document changed between the write
  // and the read.
  if (expected == kCreateOnly) {
    return errs::Fail(errs::Errorf("%w: %s/%s", kErrAlreadyExists, name, id));
  }
  return errs::Fail(
      errs::Errorf("%w: %s/%s changed under the write", kErrVersionConflict, name, id));
}

errs::Result<void> PostgresDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const Collection& collection, std::string_view id) {
  KV_TRY(Guard(ctx, tenant, collection));
  if (db().Announced(tenant, collection.String()) && StoreAccess::Tx(store_) == nullptr) {
    // As in Put: the deletion and its announcement commit together.
    return store_.InTx(ctx, [&](store::Store& tx) -> errs::Result<void> {
      return tx.Documents().Delete(ctx, tenant, collection, id);
    });
  }
  const std::string& name = collection.String();
  // The document's index entries go with it (ON DELETE CASCADE).
  const pg::Statement del[] = {
      {"DELETE FROM documents WHERE tenant = $1 AND collection = $2 AND id = $3",
       {tenant.String(), name, std::string(id)}}};
  auto rows = ScopedPipeline(store_, ctx, tenant, del);
  if (!rows) {
    if (errs::Is(rows.error(), kErrTxConflict)) return errs::Fail(rows.error());
    return errs::Fail(errs::Errorf("postgres: delete %s/%s: %w", name, id, rows.error()));
  }
  db().document_memo().Forget(tenant, name, id);
  if (rows->front().CommandTag().RowsAffected() == 0) {
    return errs::Fail(errs::Errorf("%w: %s/%s", kErrNotFound, name, id));
  }
  if (db().Announced(tenant, name)) KV_TRY(Announce(ctx, tenant, name, id));
  return {};
}

errs::Result<Page> PostgresDocuments::List(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const Collection& collection, const ListQuery& query) {
  KV_TRY(Guard(ctx, tenant, collection));
  KV_ASSIGN_OR_RETURN(std::optional<Cursor> after, DecodeCursor(query.after));
  const int page_size = query.limit > 0 ? query.limit : kDefaultPageSize;
  const std::string& name = collection.String();

  pg::Params params{tenant.String(), name};
  if (after) {
    params.emplace_back(after->created);
    params.emplace_back(after->id);
  }
  params.emplace_back(static_cast<std::int64_t>(page_size) + 1);
  const std::string sql = ListStatement(query.descending, after.has_value());
  const pg::Statement list[] = {{sql, std::move(params)}};

  auto rows = ScopedPipeline(store_, ctx, tenant, list);
  if (!rows) return errs::Fail(errs::Errorf("postgres: list %s: %w", name, rows.error()));
  Page page;
  for (const pg::Row& r : rows->front()) {
    auto row = ScanDocument(r);
    if (!row) return errs::Fail(errs::Errorf("postgres: list %s: %w", name, row.error()));
    if (page.records.size() == static_cast<std::size_t>(page_size)) {
      // One row beyond the page says that another page follows; it is
      // neither opened nor returned.
      const Record& last = page.records.back();
      page.next_cursor = EncodeCursor(last.created_at, last.id);
      break;
    }
    KV_ASSIGN_OR_RETURN(Record rec, db().RecordOf(tenant, collection, *row));
    page.records.push_back(std::move(rec));
  }
  return page;
}

errs::Result<std::vector<Record>> PostgresDocuments::FindByIndex(const ctx::Context& ctx,
                                                                 const tenant::ID& tenant,
                                                                 const Collection& collection,
                                                                 std::string_view field,
                                                                 std::string_view value) {
  KV_TRY(Guard(ctx, tenant, collection));
  auto token = db().cipher().BlindIndex(tenant, field, value);
  if (!token) {
    return errs::Fail(errs::Errorf("postgres: blind index %s: %w", field, token.error()));
  }
  const std::string& name = collection.String();
  const pg::Statement find[] = {
      {"SELECT d.id, d.payload, d.version, d.created_at, d.updated_at "
       "FROM documents d JOIN document_index i "
       "ON i.tenant = d.tenant AND i.collection = d.collection AND i.id = d.id "
       "WHERE i.tenant = $1 AND i.collection = $2 AND i.field = $3 "
       "AND i.token = $4 ORDER BY d.created_at, d.id LIMIT $5",
       {tenant.String(), name, std::string(field), std::move(*token),
        static_cast<std::int64_t>(kFindLimit)}}};
  auto rows = ScopedPipeline(store_, ctx, tenant, find);
  if (!rows) {
    return errs::Fail(errs::Errorf("postgres: find by index %s.%s: %w", name, field, rows.error()));
  }
  std::vector<Record> found;
  found.reserve(rows->front().size());
  for (const pg::Row& r : rows->front()) {
    auto row = ScanDocument(r);
    if (!row) {
      return errs::Fail(
          errs::Errorf("postgres: find by index %s.%s: %w", name, field, row.error()));
    }
    KV_ASSIGN_OR_RETURN(Record rec, db().RecordOf(tenant, collection, *row));
    found.push_back(std::move(rec));
  }
  return found;
}

}  // namespace

errs::Result<void> CheckVersion(std::int64_t expected, std::int64_t stored, bool exists) {
  if (expected == kAnyVersion) return {};
  if (expected == kCreateOnly) {
    if (!exists) return {};
    return errs::Fail(errs::Errorf("%w: version %d", kErrAlreadyExists, stored));
  }
  if (expected < 0) {
    return errs::Fail(errs::Errorf("%w: %d is not a version", kErrVersionConflict, expected));
  }
  if (!exists) return errs::Fail(errs::Errorf("%w: expected version %d", kErrNotFound, expected));
  if (stored != expected) {
    return errs::Fail(
        errs::Errorf("%w: expected %d, stored %d", kErrVersionConflict, expected, stored));
  }
  return {};
}

std::unique_ptr<store::Documents> NewDocuments(Store& store) {
  return std::make_unique<PostgresDocuments>(store);
}

}  // namespace kalvento::store::postgres::internal
