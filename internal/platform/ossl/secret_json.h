#pragma once

// Secret bytes in JSON: a text member read straight into a holder that wipes
// itself, and a holder written as "[redacted]" wherever a struct carrying it
// is encoded. A wire form that must carry the bytes writes them on purpose
// with WriteSecretText.

#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/jsonx/writer.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::ossl {

// A JSON text into out; null leaves out as it was. The decoder's copy of
// the text is wiped.
errs::Result<void> JsonRead(jsonx::Decoder& d, SecretBytes& out);
// The string "[redacted]".
void JsonWrite(jsonx::Writer& w, const SecretBytes& s);
bool JsonEmpty(const SecretBytes& s);

// The bytes themselves as a JSON text: only for a request that hands the
// secret to the service it belongs to.
void WriteSecretText(jsonx::Writer& w, const SecretBytes& s);

// The field codec of a member whose record must keep the secret itself (a
// stored configuration): read as JsonRead, written with WriteSecretText.
struct SecretTextCodec {
  static void Write(jsonx::Writer& w, const SecretBytes& s) { WriteSecretText(w, s); }
  static errs::Result<void> Read(jsonx::Decoder& d, SecretBytes& s) { return JsonRead(d, s); }
  static bool Empty(const SecretBytes& s) { return JsonEmpty(s); }
};

}  // namespace kalvento::ossl
