#include "internal/protocols/workstationforms/pairing_forms.h"

#include "internal/platform/ossl/secret.h"

namespace kalvento::workstationforms {

const jsonx::Fields<PairingUserBody>& PairingUserBody::JsonFields() {
  static const jsonx::Fields<PairingUserBody> fields{
      jsonx::Field<&PairingUserBody::user>("user"),
  };
  return fields;
}

PairingBeginBody::~PairingBeginBody() { ossl::Wipe(instance_secret); }

const jsonx::Fields<PairingBeginBody>& PairingBeginBody::JsonFields() {
  using B = PairingBeginBody;
  static const jsonx::Fields<B> fields{
      jsonx::Field<&B::server_connection>("serverConnection"),
      jsonx::Field<&B::device_name>("deviceName"),
      jsonx::Field<&B::user>("user"),
      jsonx::Field<&B::account_origin>("accountOrigin", jsonx::kOmitEmpty),
      jsonx::Field<&B::instance_id>("instanceId", jsonx::kOmitEmpty),
      jsonx::Field<&B::instance_secret>("instanceSecret", jsonx::kOmitEmpty),
  };
  return fields;
}

const jsonx::Fields<PairingEmptyBody>& PairingEmptyBody::JsonFields() {
  static const jsonx::Fields<PairingEmptyBody> fields{};
  return fields;
}

const jsonx::Fields<PairingResult>& PairingResult::JsonFields() {
  static const jsonx::Fields<PairingResult> fields{
      jsonx::Field<&PairingResult::phase>("phase"),
      jsonx::Field<&PairingResult::candidate>("candidate", jsonx::kOmitEmpty),
      jsonx::Field<&PairingResult::reason>("reason", jsonx::kOmitEmpty),
  };
  return fields;
}

PairingResult Pending(networksetup::Candidate candidate) {
  return PairingResult{.phase = "pending", .candidate = std::move(candidate), .reason = ""};
}
PairingResult RenewalRequired() {
  return PairingResult{.phase = "renewal-required", .candidate = std::nullopt, .reason = "expired"};
}
PairingResult RestartRequired() {
  return PairingResult{.phase = "restart-required", .candidate = std::nullopt, .reason = ""};
}

}  // namespace kalvento::workstationforms
