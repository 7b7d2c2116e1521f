// A fault code that is not in the registry must not compile.
#include "internal/kernel/apperr/apperr.h"

namespace kalvento {

apperr::Error Make() { return apperr::New("order.no_such_code"); }

}  // namespace kalvento
