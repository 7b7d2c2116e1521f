#include "internal/protocols/syncauth/credential.h"

#include "internal/platform/jsonx/writer.h"
#include "internal/protocols/accountprotocol/bearer.h"

namespace kalvento::syncauth {

Credential New(std::string_view text) {
  Credential c;
  c.text_ = ossl::SecretBytes::Adopt(accountprotocol::BearerText(text, kPrefix));
  return c;
}

errs::Result<void> Credential::Authorize(httpx::ClientRequest* request) const {
  if (text_.empty() || request == nullptr) return errs::Fail(kErrCredentialMissing);
  std::string value = "Bearer ";
  value += text_.view();
  request->header.Set("Authorization", value);
  ossl::Wipe(value);
  return {};
}

void JsonWrite(jsonx::Writer& w, const Credential&) { w.Null(); }

}  // namespace kalvento::syncauth
