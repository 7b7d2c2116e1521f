#pragma once

// The schema a store benchmark works in: a fresh name per run, dropped at the
// end, so runs never see each other's rows.

#include <random>
#include <string>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/pg.h"

namespace kalvento::bench {

inline std::string ScratchSchemaName(const std::string& prefix) {
  std::random_device rd;
  return prefix + std::to_string(rd()) + std::to_string(rd());
}

// Best effort: a benchmark that cannot clean up has nothing better to do.
inline void DropSchema(const std::string& url, const std::string& schema) {
  auto config = pg::ConnConfig::Parse(url);
  if (!config) return;
  if (auto admin = pg::Conn::Connect(ctx::Background(), *config)) {
    errs::Discard(
        (*admin)->Exec(ctx::Background(), "DROP SCHEMA IF EXISTS " + schema + " CASCADE"));
  }
}

}  // namespace kalvento::bench
