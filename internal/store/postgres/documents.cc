#include "internal/store/postgres/documents.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/store/errors.h"
#include "internal/store/postgres/store_internal.h"

namespace kalvento::store::postgres::internal {
namespace {

constexpr std::string_view kUniqueViolation = "23505";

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

// The locked state of a document that Put replaces.
struct StoredVersion {
  std::int64_t version = 0;
  clock::Instant created{};
  clock::Instant updated{};
};

errs::Result<StoredVersion> ScanVersion(const pg::Row& row) {
  StoredVersion v;
  KV_ASSIGN_OR_RETURN(v.version, row.Int64(0));
  KV_ASSIGN_OR_RETURN(clock::Instant created, row.Time(1));
  KV_ASSIGN_OR_RETURN(clock::Instant updated, row.Time(2));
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
  const Database& db() const { return store_.database(); }
  errs::Result<Record> PutIn(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant,
                             const Collection& collection, const PutRequest& request) const;
  errs::Result<void> WriteIndexes(const ctx::Context& ctx, pg::Querier& q, const tenant::ID& tenant,
                                  const Collection& collection, const PutRequest& request) const;

  Store& store_;
};

errs::Result<Record> PostgresDocuments::Get(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const Collection& collection, std::string_view id) {
  KV_TRY(Guard(ctx, tenant, collection));
  const std::string& name = collection.String();
  Record out;
  KV_TRY(Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    auto rows = q.Query(ctx,
                        "SELECT id, payload, version, created_at, updated_at FROM documents "
                        "WHERE tenant = $1 AND collection = $2 AND id = $3",
                        {tenant.String(), name, std::string(id)});
    if (!rows) return errs::Fail(errs::Errorf("postgres: get %s/%s: %w", name, id, rows.error()));
    if (rows->empty()) return errs::Fail(errs::Errorf("%w: %s/%s", kErrNotFound, name, id));
    auto row = ScanDocument((*rows)[0]);
    if (!row) return errs::Fail(errs::Errorf("postgres: get %s/%s: %w", name, id, row.error()));
    KV_ASSIGN_OR_RETURN(out, db().RecordOf(tenant, collection, *row));
    return {};
  }));
  return out;
}

errs::Result<Record> PostgresDocuments::Put(const ctx::Context& ctx, const tenant::ID& tenant,
                                            const Collection& collection,
                                            const PutRequest& request) {
  KV_TRY(Guard(ctx, tenant, collection));
  if (request.id.empty()) return errs::Fail(errs::Errorf("%w: empty id", kErrNotFound));
  Record out;
  KV_TRY(Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    KV_ASSIGN_OR_RETURN(out, PutIn(ctx, q, tenant, collection, request));
    return {};
  }));
  return out;
}

errs::Result<Record> PostgresDocuments::PutIn(const ctx::Context& ctx, pg::Querier& q,
                                              const tenant::ID& tenant,
                                              const Collection& collection,
                                              const PutRequest& request) const {
  const std::string& name = collection.String();
  const std::string& id = request.id;
  // The row stays locked until the transaction ends, so two writers of one
  // document are served one after the other.
  auto current = q.Query(ctx,
                         "SELECT version, created_at, updated_at FROM documents "
                         "WHERE tenant = $1 AND collection = $2 AND id = $3 FOR UPDATE",
                         {tenant.String(), name, id});
  if (!current) {
    return errs::Fail(errs::Errorf("postgres: put %s/%s: %w", name, id, current.error()));
  }
  const bool exists = !current->empty();
  StoredVersion stored;
  if (exists) {
    auto scanned = ScanVersion((*current)[0]);
    if (!scanned) {
      return errs::Fail(errs::Errorf("postgres: put %s/%s: %w", name, id, scanned.error()));
    }
    stored = *scanned;
  }
  KV_TRY(CheckVersion(request.expected_version, stored.version, exists));
  KV_ASSIGN_OR_RETURN(std::string sealed, db().Seal(tenant, collection, request.payload));

  Record out{.collection = collection, .id = id, .payload = request.payload};
  if (!exists) {
    const clock::Instant now = db().Now();
    auto inserted = q.Exec(ctx,
                           "INSERT INTO documents (tenant, collection, id, payload, version, "
                           "created_at, updated_at) VALUES ($1, $2, $3, $4, 1, $5, $5)",
                           {tenant.String(), name, id, pg::Param::Bytes(std::move(sealed)), now});
    if (!inserted) {
      if (pg::HasSQLState(inserted.error(), kUniqueViolation)) {
        return errs::Fail(errs::Errorf("%w: %s/%s", kErrAlreadyExists, name, id));
      }
      return errs::Fail(errs::Errorf("postgres: insert %s/%s: %w", name, id, inserted.error()));
    }
    out.version = 1;
    out.created_at = now;
    out.updated_at = now;
  } else {
    // UpdatedAt moves forward on every write, even when the clock stands
    // still or goes back.
    clock::Instant updated = db().Now();
    if (updated <= stored.updated) updated = stored.updated + std::chrono::microseconds(1);
    auto changed = q.Exec(ctx,
                          "UPDATE documents SET payload = $4, version = $5, updated_at = $6 "
                          "WHERE tenant = $1 AND collection = $2 AND id = $3 AND version = $7",
                          {tenant.String(), name, id, pg::Param::Bytes(std::move(sealed)),
                           stored.version + 1, updated, stored.version});
    if (!changed) {
      return errs::Fail(errs::Errorf("postgres: update %s/%s: %w", name, id, changed.error()));
    }
    if (changed->RowsAffected() == 0) {
      return errs::Fail(
          errs::Errorf("%w: %s/%s changed under the write", kErrVersionConflict, name, id));
    }
    out.version = stored.version + 1;
    out.created_at = stored.created;
    out.updated_at = updated;
  }
  KV_TRY(WriteIndexes(ctx, q, tenant, collection, request));
  return out;
}

errs::Result<void> PostgresDocuments::WriteIndexes(const ctx::Context& ctx, pg::Querier& q,
                                                   const tenant::ID& tenant,
                                                   const Collection& collection,
                                                   const PutRequest& request) const {
  const std::string& name = collection.String();
  const std::string& id = request.id;
  auto cleared = q.Exec(ctx,
                        "DELETE FROM document_index WHERE tenant = $1 AND collection = $2 "
                        "AND id = $3",
                        {tenant.String(), name, id});
  if (!cleared) {
    return errs::Fail(
        errs::Errorf("postgres: clear indexes of %s/%s: %w", name, id, cleared.error()));
  }
  for (const IndexEntry& entry : request.indexes) {
    auto token = db().cipher().BlindIndex(tenant, entry.field, entry.value);
    if (!token) {
      return errs::Fail(errs::Errorf("postgres: blind index %s: %w", entry.field, token.error()));
    }
    auto written = q.Exec(ctx,
                          "INSERT INTO document_index (tenant, collection, id, field, token) "
                          "VALUES ($1, $2, $3, $4, $5) ON CONFLICT DO NOTHING",
                          {tenant.String(), name, id, entry.field, std::move(*token)});
    if (!written) {
      return errs::Fail(errs::Errorf("postgres: index %s/%s: %w", name, id, written.error()));
    }
  }
  return {};
}

errs::Result<void> PostgresDocuments::Delete(const ctx::Context& ctx, const tenant::ID& tenant,
                                             const Collection& collection, std::string_view id) {
  KV_TRY(Guard(ctx, tenant, collection));
  const std::string& name = collection.String();
  return Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    const pg::Params key{tenant.String(), name, std::string(id)};
    auto indexes = q.Exec(
        ctx, "DELETE FROM document_index WHERE tenant = $1 AND collection = $2 AND id = $3", key);
    if (!indexes) {
      return errs::Fail(
          errs::Errorf("postgres: delete indexes of %s/%s: %w", name, id, indexes.error()));
    }
    auto deleted =
        q.Exec(ctx, "DELETE FROM documents WHERE tenant = $1 AND collection = $2 AND id = $3", key);
    if (!deleted) {
      return errs::Fail(errs::Errorf("postgres: delete %s/%s: %w", name, id, deleted.error()));
    }
    if (deleted->RowsAffected() == 0) {
      return errs::Fail(errs::Errorf("%w: %s/%s", kErrNotFound, name, id));
    }
    return {};
  });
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

  Page out;
  KV_TRY(Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    auto rows = q.Query(ctx, sql, params);
    if (!rows) return errs::Fail(errs::Errorf("postgres: list %s: %w", name, rows.error()));
    Page page;
    for (const pg::Row& r : *rows) {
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
    out = std::move(page);
    return {};
  }));
  return out;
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
  std::vector<Record> out;
  KV_TRY(Scoped(store_, ctx, tenant, [&](pg::Querier& q) -> errs::Result<void> {
    auto rows = q.Query(ctx,
                        "SELECT d.id, d.payload, d.version, d.created_at, d.updated_at "
                        "FROM documents d JOIN document_index i "
                        "ON i.tenant = d.tenant AND i.collection = d.collection AND i.id = d.id "
                        "WHERE i.tenant = $1 AND i.collection = $2 AND i.field = $3 "
                        "AND i.token = $4 ORDER BY d.created_at, d.id LIMIT $5",
                        {tenant.String(), name, std::string(field), std::move(*token),
                         static_cast<std::int64_t>(kFindLimit)});
    if (!rows) {
      return errs::Fail(
          errs::Errorf("postgres: find by index %s.%s: %w", name, field, rows.error()));
    }
    std::vector<Record> found;
    found.reserve(rows->size());
    for (const pg::Row& r : *rows) {
      auto row = ScanDocument(r);
      if (!row) {
        return errs::Fail(
            errs::Errorf("postgres: find by index %s.%s: %w", name, field, row.error()));
      }
      KV_ASSIGN_OR_RETURN(Record rec, db().RecordOf(tenant, collection, *row));
      found.push_back(std::move(rec));
    }
    out = std::move(found);
    return {};
  }));
  return out;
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
