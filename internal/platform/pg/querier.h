#pragma once

// What runs statements: a connection, a pooled connection, a transaction or
// the pool itself. Statements take their values only as parameters ($1, $2,
// ...). A statement cut short by the context's end reports the context's own
// failure (ctx::kCanceled or ctx::kDeadlineExceeded).

#include <span>
#include <string_view>
#include <vector>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/pg/param.h"
#include "internal/platform/pg/rows.h"

namespace kalvento::pg {

inline const errs::Error kErrNoRows = errs::New("pg: no rows in result set");

// One statement of a pipeline: its text and its parameters.
struct Statement {
  std::string_view sql;
  Params params;
};

// The overriders take every argument; the shorter forms are plain overloads
// here, so a call through any type passes the same defaults. Implementations
// bring them into scope with `using Querier::Exec;` and so on.
class Querier {
 public:
  virtual ~Querier() = default;

  // Runs a statement and returns its command status. Without parameters the
  // text may hold several statements separated by ";" (run as one implicit
  // transaction unless it manages its own); the status is the last one's.
  virtual errs::Result<CommandTag> Exec(const ctx::Context& c, std::string_view sql,
                                        const Params& params) = 0;
  errs::Result<CommandTag> Exec(const ctx::Context& c, std::string_view sql) {
    return Exec(c, sql, Params{});
  }
  // Runs one statement and returns all its rows.
  virtual errs::Result<Rows> Query(const ctx::Context& c, std::string_view sql,
                                   const Params& params) = 0;
  errs::Result<Rows> Query(const ctx::Context& c, std::string_view sql) {
    return Query(c, sql, Params{});
  }
  // Sends the statements together and reads every answer after one sync: a
  // single round trip. Each runs as a named prepared statement that the
  // connection keeps for later use. Outside a transaction block they form
  // one implicit transaction, committed at the sync and rolled back by any
  // failure; inside one they run in it. The result holds one Rows per
  // statement; on failure the first fault is returned, and the statements
  // after the failing one did not run; failed_at, when given, receives the
  // index of the statement whose fault it is.
  virtual errs::Result<std::vector<Rows>> Pipeline(const ctx::Context& c,
                                                   std::span<const Statement> statements,
                                                   std::size_t* failed_at) = 0;
  errs::Result<std::vector<Rows>> Pipeline(const ctx::Context& c,
                                           std::span<const Statement> statements) {
    return Pipeline(c, statements, nullptr);
  }
  // Runs one COPY ... FROM STDIN statement and sends data as its input, in
  // whatever format the statement names (the caller encodes it); returns
  // the command status ("COPY n"). A statement that is not a COPY from the
  // client fails. When the context ends while data is sent, the copy is
  // abandoned on the server and the call reports the context's failure.
  // A querier without a connection of its own refuses it.
  virtual errs::Result<CommandTag> CopyFrom(const ctx::Context& c, std::string_view sql,
                                            std::string_view data);
  // Query that fails with kErrNoRows when the statement returns no row. The
  // first row is rows[0]; further rows are ignored.
  errs::Result<Rows> QueryRow(const ctx::Context& c, std::string_view sql,
                              const Params& params = {});
};

}  // namespace kalvento::pg
