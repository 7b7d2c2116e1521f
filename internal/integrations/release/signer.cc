#include "internal/integrations/release/signer.h"

#include "internal/integrations/release/errors.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::integrations::release {

namespace bp = domain::batchproduction;

Signer::~Signer() { ossl::Wipe(key_); }

errs::Result<std::shared_ptr<const Signer>> NewSigner(std::string_view key) {
  if (key.size() < kMinKeyLen) {
    return errs::Fail(errs::Errorf("%w: %d bytes, at least %d required", kErrUnusableKey,
                                   key.size(), kMinKeyLen));
  }
  return std::shared_ptr<const Signer>(new Signer(std::string(key)));
}

std::string Signer::Mac(std::string_view tag, std::string_view payload) const {
  std::string message;
  message.reserve(tag.size() + 1 + payload.size());
  message.append(tag);
  message.push_back('\0');
  message.append(payload);
  return encoding::EncodeHex(ossl::HMACSHA256(key_, message));
}

bool Signer::Matches(std::string_view tag, std::string_view payload,
                     std::string_view presented) const {
  if (presented.empty()) return false;
  return ossl::ConstantTimeEqual(Mac(tag, payload), presented);
}

errs::Result<bp::SignedValue> Signer::SignRelease(std::string_view payload) const {
  if (payload.empty()) return errs::Fail(kErrNothingToSign);
  return bp::SignedValue{Mac(kInternalReleaseTag, payload), std::string(kAlgorithm)};
}

errs::Result<bool> Signer::Verify(std::string_view payload, const bp::Signature& signature) const {
  if (signature.kind != bp::SignatureKind::kInternalRelease &&
      signature.kind != bp::SignatureKind::kDrawn) {
    return errs::Fail(errs::Errorf("%w: %s", kErrWrongKind, bp::String(signature.kind)));
  }
  if (payload.empty()) return errs::Fail(kErrNothingToSign);
  return Matches(kInternalReleaseTag, payload, signature.value);
}

errs::Result<std::string> Signer::SignTicket(std::string_view message) const {
  if (message.empty()) return errs::Fail(kErrNothingToSign);
  return Mac(kTicketTag, message);
}

errs::Result<bool> Signer::VerifyTicket(std::string_view message,
                                        std::string_view presented) const {
  if (message.empty()) return errs::Fail(kErrNothingToSign);
  return Matches(kTicketTag, message, presented);
}

}  // namespace kalvento::integrations::release
