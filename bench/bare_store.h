#pragma once

// The PostgreSQL store a store benchmark measures: made from its parts on
// the bench's own schema, so that the role check of Open is skipped (the
// test cluster's owner login may inherit roles).

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/pg/pg.h"
#include "internal/store/cipher.h"
#include "internal/store/postgres/store.h"
#include "internal/store/postgres/store_internal.h"
#include "internal/store/sealing/store_cipher.h"

namespace kalvento::bench {

// A store over its own pool; nullptr when the pool cannot be opened.
inline std::shared_ptr<store::postgres::Store> NewBareStore(
    const pg::ConnConfig& config, std::shared_ptr<const store::Cipher> cipher) {
  auto pool = pg::Pool::New(ctx::Background(), config);
  if (!pool) return nullptr;
  auto db = std::make_unique<store::postgres::internal::Database>(
      std::move(*pool), std::move(cipher), store::postgres::Config{});
  return store::postgres::internal::StoreAccess::NewRoot(std::move(db));
}

// Creates the schema on url and answers the connection settings that work
// in it; nothing when either fails.
inline std::optional<pg::ConnConfig> CreateScratchSchema(const std::string& url,
                                                         const std::string& schema) {
  const ctx::Context ctx = ctx::Background();
  auto config = pg::ConnConfig::Parse(url);
  if (!config) return std::nullopt;
  auto admin = pg::Conn::Connect(ctx, *config);
  if (!admin || !(*admin)->Exec(ctx, "CREATE SCHEMA " + schema)) return std::nullopt;
  config->Set("options", "-c search_path=" + schema);
  return *config;
}

// A bare store on a new scratch schema, its tables made, sealing with a key
// of 32 times `key`; nullptr (the reason on stderr, named by `program`) when
// any step fails.
inline std::shared_ptr<store::postgres::Store> NewMigratedScratchStore(const std::string& url,
                                                                       const std::string& schema,
                                                                       char key,
                                                                       const char* program) {
  auto config = CreateScratchSchema(url, schema);
  if (!config) return nullptr;
  auto cipher = store::sealing::NewStoreCipher(std::string(32, key));
  if (!cipher) return nullptr;
  auto bare = NewBareStore(*config, std::shared_ptr<const store::Cipher>(std::move(*cipher)));
  if (!bare) return nullptr;
  if (auto migrated = bare->Migrate(ctx::Background()); !migrated) {
    std::fprintf(stderr, "%s: migrate: %s\n", program, migrated.error().Message().c_str());
    return nullptr;
  }
  return bare;
}

}  // namespace kalvento::bench
