/*
 * Packs the facts of an unfinished installation into a shared node carried by an ordinary error
 * value.
 */
#include "internal/services/startup/setup_required.h"

namespace kalvento::app::startup {

errs::Error NativeSetupRequired::Make(std::string deployment, bool pairing_pending, bool prepared) {
  return errs::Error(
      std::make_shared<NativeSetupRequired>(std::move(deployment), pairing_pending, prepared));
}

}  // namespace kalvento::app::startup
