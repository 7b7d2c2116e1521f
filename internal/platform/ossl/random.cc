/*
 * Fills a string of the asked size from RAND_bytes and turns a failure into an error with the
 * library's reason.
 */
#include "internal/platform/ossl/random.h"

#include <openssl/rand.h>

#include <climits>

#include "internal/platform/ossl/library_error.h"

namespace kalvento::ossl {

errs::Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  if (n == 0) return out;
  // RAND_bytes counts in int, so a larger n would not survive the cast below.
  if (n > INT_MAX) return errs::Fail(errs::New("ossl: random: request too large"));
  if (RAND_bytes(reinterpret_cast<unsigned char*>(out.data()), static_cast<int>(n)) != 1) {
    return errs::Fail(internal::LibraryError("random"));
  }
  return out;
}

}  // namespace kalvento::ossl
