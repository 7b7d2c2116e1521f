/*
 * Maps secret holders to and from JSON; WriteSecretText is the one writer here that puts out the
 * bytes.
 */
#include "internal/platform/ossl/secret_json.h"

#include <string>
#include <utility>

#include "internal/platform/jsonx/reader.h"

namespace kalvento::ossl {

errs::Result<void> JsonRead(jsonx::Decoder& d, SecretBytes& out) {
  // Peeking leaves the token in place, so ReadString can still consume a text; a null is consumed
  // here.
  KV_ASSIGN_OR_RETURN(const jsonx::Token t, d.Peek());
  if (t.kind == jsonx::TokenKind::kNull) {
    KV_TRY(d.Next());
    return {};
  }
  std::string text;
  errs::Result<void> read = d.ReadString(text);
  if (read) {
    out = SecretBytes::Adopt(std::move(text));
  } else {
    // A failed read can leave part of the text behind, so it is wiped on this path too.
    Wipe(text);
  }
  return read;
}

void JsonWrite(jsonx::Writer& w, const SecretBytes&) { w.String(SecretBytes::kRedacted); }

bool JsonEmpty(const SecretBytes& s) { return s.empty(); }

void WriteSecretText(jsonx::Writer& w, const SecretBytes& s) { w.String(s.view()); }

}  // namespace kalvento::ossl
