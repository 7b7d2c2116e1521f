#include <utility>

#include "internal/store/postgres/pool_config.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::store::postgres {

namespace {

// Per schema of the database that holds this store's tables: whether its
// documents' heap has pages (rows were written; a size needs no privilege
// on the table, unlike its rows, and knows no statistics delay) and
// whether a session holds the runtime-owner lock of that schema, whose key
// is computed as the owner's own session computes it.
constexpr std::string_view kDatabaseUse = R"sql(SELECT
    coalesce(bool_or(pg_catalog.pg_relation_size(c.oid) > 0), false),
    coalesce(bool_or(EXISTS (SELECT FROM pg_catalog.pg_locks l
        WHERE l.locktype = 'advisory' AND l.mode = 'ExclusiveLock' AND l.granted
          AND l.objsubid = 1 AND l.database = d.oid
          AND l.classid = ((k.key >> 32) & 4294967295)::oid
          AND l.objid = (k.key & 4294967295)::oid)), false)
FROM pg_catalog.pg_class c
JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace
JOIN pg_catalog.pg_database d ON d.datname = pg_catalog.current_database()
CROSS JOIN LATERAL (SELECT pg_catalog.hashtextextended('kalvento:native-runtime:' ||
    pg_catalog.current_database() || ':' || n.nspname, 0) AS key) k
WHERE c.relname = 'documents' AND c.relkind = 'r'
  AND EXISTS (SELECT FROM pg_catalog.pg_class j
              WHERE j.relnamespace = n.oid AND j.relname = 'journal' AND j.relkind = 'r'))sql";

errs::Result<internal::PoolConfig> CatalogueConfig(std::string_view dsn, bool sealed) {
  auto parsed = internal::ParsePoolConfig(dsn, sealed);
  if (!parsed) {
    return errs::Fail(errs::Errorf("postgres: catalogue connection string: %w", parsed.error()));
  }
  parsed->conn.Set("application_name", "kalvento-setup");
  parsed->pool.max_conns = 1;
  KV_TRY(internal::ResolveHost(*parsed));
  return std::move(*parsed);
}

// One connection to the configured database for the length of a call.
errs::Result<std::shared_ptr<pg::Pool>> CatalogueConnection(const ctx::Context& ctx,
                                                            internal::PoolConfig config) {
  auto pool = pg::Pool::New(ctx, std::move(config.conn), std::move(config.pool));
  if (!pool) return errs::Fail(internal::ClassifyCatalogueError(pool.error()));
  return std::move(*pool);
}

errs::Result<DatabaseUse> UseOf(const ctx::Context& ctx, internal::PoolConfig config) {
  DatabaseUse use{.name = config.conn.Get("dbname")};
  KV_ASSIGN_OR_RETURN(std::shared_ptr<pg::Pool> pool, CatalogueConnection(ctx, std::move(config)));
  struct Closer {
    pg::Pool& pool;
    ~Closer() { pool.Close(); }
  } closer{*pool};
  auto rows = pool->QueryRow(ctx, kDatabaseUse);
  if (!rows) return errs::Fail(internal::ClassifyCatalogueError(rows.error()));
  KV_ASSIGN_OR_RETURN(use.installation, (*rows)[0].Bool(0));
  KV_ASSIGN_OR_RETURN(use.running, (*rows)[0].Bool(1));
  return use;
}

}  // namespace

errs::Result<std::vector<std::string>> Preparation::DiscoverDatabases(const ctx::Context& ctx,
                                                                      std::string_view dsn,
                                                                      bool sealed) {
  KV_ASSIGN_OR_RETURN(internal::PoolConfig config, CatalogueConfig(dsn, sealed));
  KV_ASSIGN_OR_RETURN(std::shared_ptr<pg::Pool> pool, CatalogueConnection(ctx, std::move(config)));
  struct Closer {
    pg::Pool& pool;
    ~Closer() { pool.Close(); }
  } closer{*pool};

  auto rows = pool->Query(ctx,
                          "SELECT datname FROM pg_catalog.pg_database "
                          "WHERE datallowconn AND NOT datistemplate ORDER BY datname");
  if (!rows) return errs::Fail(internal::ClassifyCatalogueError(rows.error()));
  std::vector<std::string> names;
  names.reserve(rows->size());
  for (pg::Row row : *rows) {
    auto name = row.Text(0);
    if (!name) return errs::Fail(errs::Errorf("postgres: scan catalogue: %w", name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

errs::Result<std::vector<DatabaseUse>> Preparation::DiscoverDatabaseUse(const ctx::Context& ctx,
                                                                        std::string_view dsn,
                                                                        bool sealed) {
  KV_ASSIGN_OR_RETURN(const std::vector<std::string> names, DiscoverDatabases(ctx, dsn, sealed));
  KV_ASSIGN_OR_RETURN(const internal::PoolConfig config, CatalogueConfig(dsn, sealed));
  std::vector<DatabaseUse> found;
  found.reserve(names.size());
  for (const std::string& name : names) {
    internal::PoolConfig there = config;
    there.conn.Set("dbname", name);
    errs::Result<DatabaseUse> use = UseOf(ctx, std::move(there));
    found.push_back(use ? std::move(*use) : DatabaseUse{.name = name});
    // A search cut short still answers what it found.
    if (ctx.Done()) {
      for (std::size_t i = found.size(); i < names.size(); ++i) {
        found.push_back(DatabaseUse{.name = names[i]});
      }
      break;
    }
  }
  return found;
}

errs::Result<DatabaseUse> Preparation::InspectDatabaseUse(const ctx::Context& ctx,
                                                          std::string_view dsn, bool sealed) {
  KV_ASSIGN_OR_RETURN(internal::PoolConfig config, CatalogueConfig(dsn, sealed));
  return UseOf(ctx, std::move(config));
}

}  // namespace kalvento::store::postgres
