#include "internal/platform/ossl/library_error.h"

#include <openssl/err.h>

#include <string>

namespace kalvento::ossl::internal {

errs::Error LibraryError(std::string_view operation) {
  std::string reason;
  // The earliest entry names the cause; the later ones only the call path.
  unsigned long code = ERR_get_error();
  if (code != 0) {
    char buf[256];
    ERR_error_string_n(code, buf, sizeof buf);
    reason = buf;
  } else {
    reason = "unknown failure";
  }
  ERR_clear_error();
  return errs::Errorf("ossl: %s: %s", operation, reason);
}

void LibraryPanic(std::string_view operation) {
  throw errs::Panic(LibraryError(operation).Message());
}

}  // namespace kalvento::ossl::internal
