#include <utility>

#include "internal/store/postgres/pool_config.h"
#include "internal/store/postgres/preparation.h"

namespace kalvento::store::postgres {

errs::Result<std::vector<std::string>> Preparation::DiscoverDatabases(const ctx::Context& ctx,
                                                                      std::string_view dsn,
                                                                      bool sealed) {
  auto parsed = internal::ParsePoolConfig(dsn, sealed);
  if (!parsed) {
    return errs::Fail(errs::Errorf("postgres: catalogue connection string: %w", parsed.error()));
  }
  parsed->conn.Set("application_name", "kalvento-setup");
  parsed->pool.max_conns = 1;
  KV_TRY(internal::ResolveHost(*parsed));
  auto pool = pg::Pool::New(ctx, std::move(parsed->conn), std::move(parsed->pool));
  if (!pool) return errs::Fail(internal::ClassifyCatalogueError(pool.error()));
  struct Closer {
    pg::Pool& pool;
    ~Closer() { pool.Close(); }
  } closer{**pool};

  auto rows = (*pool)->Query(ctx,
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

}  // namespace kalvento::store::postgres
