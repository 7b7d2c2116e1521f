#pragma once

// Connection settings of a store's pool, from one connection string, in two
// ways: plain (libpq reads the string as usual, with whatever it takes from
// the environment and the user's client files) and sealed (only the fields
// of a validated installation connection string, over a base in which every
// libpq keyword that could otherwise come from the environment or a file is
// set explicitly).

#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"

namespace kalvento::store::postgres::internal {

struct PoolConfig {
  pg::ConnConfig conn;
  pg::PoolOptions pool;
  // A sealed host given by name: its addresses are looked up by
  // ResolveHost before the pool is made, so that no environment variable
  // can name another address. Empty otherwise.
  std::string resolve_host;
};

// Plain: libpq's own parse, its fault unchanged. Sealed: the fields of
// pgdsn::Parse (its fault unchanged) over NeutralPoolConfig.
errs::Result<PoolConfig> ParsePoolConfig(std::string_view dsn, bool sealed);

// The neutral base: every keyword explicit, no password file, no client
// certificate, plain TCP to 127.0.0.1:5432 with placeholder credentials.
errs::Result<PoolConfig> NeutralPoolConfig();

// Looks resolve_host up with the system resolver and pins the connection to
// the addresses found, in the resolver's order (the name itself still serves
// TLS verification). Nothing to do when resolve_host is empty.
errs::Result<void> ResolveHost(PoolConfig& config);

// SQLSTATE 28P01 (invalid password) or 28000 (invalid authorization).
bool RefusedLogin(const errs::Error& err);

// SQLSTATE 28P01 (invalid password) or 28000 (invalid authorization) become
// "%w: %v" with kErrAuthenticationFailed and the fault's text; any other
// fault is returned unchanged.
errs::Error ClassifyCatalogueError(const errs::Error& err);

}  // namespace kalvento::store::postgres::internal
