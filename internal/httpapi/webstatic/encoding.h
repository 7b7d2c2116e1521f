#pragma once

// Content coding of the stored assets: which of the forms a file is stored
// in (plain, gzip, Brotli) a request's Accept-Encoding lets us send.

#include <string_view>

namespace kalvento::httpapi::webstatic {

enum class Coding { kIdentity, kGzip, kBrotli };

// The forms of one file besides the plain one.
struct StoredForms {
  bool gzip = false;
  bool brotli = false;
};

// The best stored form the header accepts: the coding with the highest
// quality above zero, Brotli before gzip on equal quality. A coding the
// header does not name takes the quality of "*" (zero without it). The
// plain form wins only when "identity" is named with a higher quality than
// every accepted coding. An absent or empty header gets the plain form, and
// so does a header that accepts nothing stored: a client gets bytes it can
// read rather than a refusal. Members with malformed parameters are skipped.
Coding ChooseCoding(std::string_view accept_encoding, StoredForms stored);

// "br", "gzip", or "" for the plain form.
std::string_view CodingName(Coding coding);

}  // namespace kalvento::httpapi::webstatic
