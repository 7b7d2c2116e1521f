#include "internal/platform/runtoken/run_token.h"

#include <chrono>

#include "internal/platform/encoding/hex.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/random.h"

namespace kalvento::runtoken {

const std::string& ThisRun() {
  static const std::string token = [] {
    errs::Result<std::string> drawn = ossl::RandomBytes(16);
    // Without randomness the start time still tells two runs apart well
    // enough for marks.
    if (!drawn) {
      return "t" + std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    }
    return encoding::EncodeHex(*drawn);
  }();
  return token;
}

}  // namespace kalvento::runtoken
