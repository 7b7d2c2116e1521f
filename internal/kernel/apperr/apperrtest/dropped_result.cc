// A Result dropped without errs::Discard must not compile.
#include "internal/platform/errs/errs.h"

namespace kalvento {

errs::Result<int> Count();

void Use() { Count(); }

}  // namespace kalvento
