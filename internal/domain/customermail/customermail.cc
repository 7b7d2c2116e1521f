/*
 * Wraps a cause in a shared, immutable UnsentError and finds that wrapper again beneath further
 * wrapping.
 */
#include "internal/domain/customermail/customermail.h"

namespace kalvento::domain::customermail {

errs::Error Unsent(errs::Error cause) {
  return errs::Error(std::make_shared<const UnsentError>(std::move(cause)));
}

bool IsUnsent(const errs::Error& err) { return errs::As<UnsentError>(err) != nullptr; }

}  // namespace kalvento::domain::customermail
