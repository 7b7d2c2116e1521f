/*
 * Marks errors as an unreachable database and recognises them later. The mark is a wrapper node
 * that keeps the cause's text and the cause itself, so the original failure can still be found in
 * the chain.
 */
#include "internal/platform/pg/unavailable.h"

#include <memory>
#include <span>
#include <string>

#include "internal/platform/pg/conn.h"
#include "internal/platform/pg/server_error.h"

namespace kalvento::pg {
namespace {

// Wraps a failure without adding to its text.
class Unavailable final : public errs::Node {
 public:
  explicit Unavailable(errs::Error cause) : cause_(std::move(cause)) {}
  std::string Message() const override { return cause_.Message(); }
  std::span<const errs::Error> Causes() const override { return {&cause_, 1}; }
  bool Matches(const errs::Error& target) const override { return target == kErrUnavailable; }

 private:
  errs::Error cause_;
};

bool UnavailableState(std::string_view state) {
  // Class 08 matches as a whole, but class 57 only by single states, because it also holds 57014,
  // a cancelled query, which is no outage.
  return state.starts_with("08") || state == "57P01" || state == "57P02" || state == "57P03";
}

}  // namespace

errs::Error MarkUnavailable(errs::Error err) {
  // An empty error stays empty, and one already marked gets no second wrapper.
  if (!err || errs::Is(err, kErrUnavailable)) return err;
  return errs::Error(std::make_shared<const Unavailable>(std::move(err)));
}

bool IsUnavailable(const errs::Error& err) {
  if (!err) return false;
  if (errs::Is(err, kErrUnavailable) || errs::Is(err, kErrConnBroken)) return true;
  return static_cast<bool>(errs::FindNode(err, [](const errs::Node& n) {
    auto* server = dynamic_cast<const ServerError*>(&n);
    return server != nullptr && UnavailableState(server->sqlstate());
  }));
}

}  // namespace kalvento::pg
