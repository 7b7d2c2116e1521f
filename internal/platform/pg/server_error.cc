/*
 * Carries the server's error fields as a node in an error chain, and finds them again by SQLSTATE.
 */
#include "internal/platform/pg/server_error.h"

#include <memory>

namespace kalvento::pg {

std::string ServerError::Message() const {
  return fields_.severity + ": " + fields_.message + " (SQLSTATE " + fields_.sqlstate + ")";
}

errs::Error MakeServerError(ServerError::Fields fields) {
  return errs::Error(std::make_shared<const ServerError>(std::move(fields)));
}

std::string SQLStateOf(const errs::Error& err) {
  auto server = errs::As<ServerError>(err);
  return server ? server->sqlstate() : std::string();
}

bool HasSQLState(const errs::Error& err, std::string_view sqlstate) {
  // Tests the nodes themselves instead of calling SQLStateOf, so a ServerError deeper in the chain
  // can match even when the first has another state.
  return static_cast<bool>(errs::FindNode(err, [sqlstate](const errs::Node& n) {
    auto* server = dynamic_cast<const ServerError*>(&n);
    return server != nullptr && server->sqlstate() == sqlstate;
  }));
}

}  // namespace kalvento::pg
