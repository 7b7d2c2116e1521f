// The correct forms of what the other snippets get wrong; must compile.
#include "internal/apperr/apperr.h"
#include "internal/platform/errs/errs.h"

namespace kalvento {

errs::Result<int> Count();

int Use() {
  errs::Discard(Count());  // the count is not needed here
  errs::Result<int> kept = Count();
  return kept ? *kept : apperr::New("order.not_found").Status();
}

}  // namespace kalvento
