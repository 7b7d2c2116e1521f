/*
 * Builds QueryRow on the virtual Query, so each implementation's own Query does the work and an
 * empty result becomes kErrNoRows, and gives CopyFrom a default that refuses.
 */
#include "internal/platform/pg/querier.h"

namespace kalvento::pg {

errs::Result<Rows> Querier::QueryRow(const ctx::Context& c, std::string_view sql,
                                     const Params& params) {
  KV_ASSIGN_OR_RETURN(Rows rows, Query(c, sql, params));
  if (rows.empty()) return errs::Fail(kErrNoRows);
  return rows;
}

errs::Result<CommandTag> Querier::CopyFrom(const ctx::Context&, std::string_view,
                                           std::string_view) {
  return errs::Fail(errs::New("pg: this querier cannot copy"));
}

}  // namespace kalvento::pg
