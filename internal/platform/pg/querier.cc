#include "internal/platform/pg/querier.h"

namespace kalvento::pg {

errs::Result<Rows> Querier::QueryRow(const ctx::Context& c, std::string_view sql,
                                     const Params& params) {
  KV_ASSIGN_OR_RETURN(Rows rows, Query(c, sql, params));
  if (rows.empty()) return errs::Fail(kErrNoRows);
  return rows;
}

}  // namespace kalvento::pg
