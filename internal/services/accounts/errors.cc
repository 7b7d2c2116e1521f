/*
 * Wraps the client's two kinds of failure in shared errs::Error nodes and finds them again by type
 * in an error chain.
 */
#include "internal/services/accounts/errors.h"

namespace kalvento::accounts {

std::string Fault::Message() const {
  std::string text = "accounts: " + code_;
  if (cause_[0]) text += ": " + cause_[0].Message();
  return text;
}

std::span<const errs::Error> Fault::Causes() const {
  // Without a cause the span must be empty, as returning cause_ would show a chain walker one null
  // error.
  if (!cause_[0]) return {};
  return cause_;
}

errs::Error NewFault(std::string_view code, errs::Error cause) {
  return errs::Error(std::make_shared<Fault>(std::string(code), std::move(cause)));
}

std::shared_ptr<const Fault> FindFault(const errs::Error& err) { return errs::As<Fault>(err); }

errs::Error NewAccountFault(std::string code, int status, std::chrono::seconds retry_after) {
  return errs::Error(std::make_shared<AccountFault>(std::move(code), status, retry_after));
}

std::shared_ptr<const AccountFault> FindAccountFault(const errs::Error& err) {
  return errs::As<AccountFault>(err);
}

}  // namespace kalvento::accounts
