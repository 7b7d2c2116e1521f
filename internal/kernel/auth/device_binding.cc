// Signers bound to one paired workstation: their key is derived from the
// installation signer's key, the pharmacy, the device id and optionally the
// enrollment, so a token of one binding never verifies under another.

#include "internal/kernel/auth/device_key.h"
#include "internal/kernel/auth/errors.h"
#include "internal/kernel/auth/labels.h"
#include "internal/kernel/auth/signer.h"
#include "internal/platform/encoding/hex.h"
#include "internal/platform/ossl/hmac.h"
#include "internal/platform/ossl/secret.h"

namespace kalvento::auth {
namespace {

constexpr std::size_t kMaxDeviceIDSize = 128;
constexpr std::size_t kEnrollmentIDSize = 32;

bool ValidDeviceID(std::string_view id) {
  if (id.empty() || id.size() > kMaxDeviceIDSize) return false;
  for (char c : id) {
    if (c < '!' || c > '~') return false;
  }
  return true;
}

// Exactly 32 lower-case hexadecimal digits: 16 bytes that encode back to the
// same text.
bool ValidEnrollmentID(std::string_view id) {
  if (id.size() != kEnrollmentIDSize) return false;
  auto bytes = encoding::DecodeHex(id);
  return bytes && encoding::EncodeHex(*bytes) == id;
}

}  // namespace

namespace internal {

std::string DeviceKey(std::string_view parent_key, std::string_view tenant,
                      std::string_view device_id, std::string_view enrollment_id) {
  std::string input(labels::kDeviceKey);
  input.push_back('\0');
  input += tenant;
  input.push_back('\0');
  input += device_id;
  if (!enrollment_id.empty()) {
    input.push_back('\0');
    input += labels::kEnrollmentWord;
    input.push_back('\0');
    input += enrollment_id;
  }
  return ossl::HMACSHA256(parent_key, input);
}

}  // namespace internal

errs::Result<Signer> Signer::ForDevice(const tenant::ID& t, std::string_view device_id) const {
  return Derive(t, device_id, {});
}

errs::Result<Signer> Signer::ForEnrollment(const tenant::ID& t, std::string_view device_id,
                                           std::string_view enrollment_id) const {
  if (!ValidEnrollmentID(enrollment_id)) return errs::Fail(kErrUnusableSigner);
  return Derive(t, device_id, enrollment_id);
}

errs::Result<Signer> Signer::Derive(const tenant::ID& t, std::string_view device_id,
                                    std::string_view enrollment_id) const {
  if (!key_ || key_->size() < kMinKeySize || device_bound()) return errs::Fail(kErrUnusableSigner);
  if (!t.Validate() || t.IsPlatform() || !ValidDeviceID(device_id)) {
    return errs::Fail(kErrUnusableSigner);
  }
  std::string derived = internal::DeviceKey(key_->view(), t.String(), device_id, enrollment_id);
  auto child = NewSigner(derived, {WithClock(now_), WithLifetime(lifetime_)});
  ossl::Wipe(derived);
  if (!child) return errs::Fail(child.error());
  child->device_tenant_ = t;
  child->entropy_ = entropy_;
  return child;
}

}  // namespace kalvento::auth
