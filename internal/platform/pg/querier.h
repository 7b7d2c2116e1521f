#pragma once

// What runs statements: a connection, a pooled connection, a transaction or
// the pool itself. Statements take their values only as parameters ($1, $2,
// ...). A statement cut short by the context's end reports the context's own
// failure (ctx::kCanceled or ctx::kDeadlineExceeded).

#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/param.h"
#include "internal/platform/pg/rows.h"

namespace kalvento::pg {

inline const errs::Error kErrNoRows = errs::New("pg: no rows in result set");

class Querier {
 public:
  virtual ~Querier() = default;

  // Runs a statement and returns its command status. Without parameters the
  // text may hold several statements separated by ";" (run as one implicit
  // transaction unless it manages its own); the status is the last one's.
  virtual errs::Result<CommandTag> Exec(const ctx::Context& c, std::string_view sql,
                                        const Params& params = {}) = 0;
  // Runs one statement and returns all its rows.
  virtual errs::Result<Rows> Query(const ctx::Context& c, std::string_view sql,
                                   const Params& params = {}) = 0;
  // Query that fails with kErrNoRows when the statement returns no row. The
  // first row is rows[0]; further rows are ignored.
  errs::Result<Rows> QueryRow(const ctx::Context& c, std::string_view sql,
                              const Params& params = {});
};

}  // namespace kalvento::pg
