#pragma once

// Failures reported by the PostgreSQL server, with the fields the server
// sent, so callers can tell a serialization failure or a unique violation
// apart by SQLSTATE through any later wrapping.

#include <string>
#include <string_view>

#include "internal/platform/errs/errs.h"

namespace kalvento::pg {

class ServerError : public errs::Node {
 public:
  struct Fields {
    std::string severity;  // "ERROR", "FATAL", ... (as the server sent it)
    std::string sqlstate;  // five characters, e.g. "40001"
    std::string message;
    std::string detail;
    std::string hint;
    std::string schema;
    std::string table;
    std::string column;
    std::string constraint;
  };

  explicit ServerError(Fields fields) : fields_(std::move(fields)) {}

  // "ERROR: could not serialize access due to ... (SQLSTATE 40001)".
  std::string Message() const override;

  const std::string& severity() const { return fields_.severity; }
  const std::string& sqlstate() const { return fields_.sqlstate; }
  const std::string& message() const { return fields_.message; }
  const std::string& detail() const { return fields_.detail; }
  const std::string& hint() const { return fields_.hint; }
  const std::string& schema() const { return fields_.schema; }
  const std::string& table() const { return fields_.table; }
  const std::string& column() const { return fields_.column; }
  const std::string& constraint() const { return fields_.constraint; }

 private:
  Fields fields_;
};

// An Error holding a new ServerError.
errs::Error MakeServerError(ServerError::Fields fields);

// The SQLSTATE of the first ServerError in err's chain; "" when there is none.
std::string SQLStateOf(const errs::Error& err);
// Whether err's chain holds a ServerError with exactly this SQLSTATE.
bool HasSQLState(const errs::Error& err, std::string_view sqlstate);

}  // namespace kalvento::pg
