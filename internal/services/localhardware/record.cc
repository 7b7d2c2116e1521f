#include "internal/services/localhardware/record.h"

#include "internal/kernel/crypto/purpose.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::services::localhardware {

namespace {

bool ValidDevices(const setup::Devices& devices) {
  return devices.Validate().has_value() && devices == devices.Normalised();
}

// The tests every stored part passes, when read and before it is written.
bool ValidContent(const setup::Devices& devices, const std::optional<LocalCaptureState>& capture,
                  const std::optional<LocalPrintProfileRecord>& profile,
                  const std::optional<LocalPrintState>& print,
                  const std::optional<LocalPrintFlow>& flow) {
  return ValidDevices(devices) && (!capture || capture->Valid()) &&
         (!profile || profile->Profile().has_value()) && ValidLocalPrint(print) &&
         ValidLocalPrintFlow(flow);
}

NetworkHardwarePayload PayloadOf(const setup::Devices& devices,
                                 const std::optional<LocalCaptureState>& capture,
                                 const std::optional<LocalPrintProfileRecord>& profile,
                                 const std::optional<LocalPrintState>& print,
                                 const std::optional<LocalPrintFlow>& flow) {
  return NetworkHardwarePayload{.version = 1,
                                .devices = devices,
                                .capture = capture,
                                .profile = profile,
                                .print = print,
                                .flow = flow};
}

bool SameContent(const NetworkHardwarePayload& a, const NetworkHardwarePayload& b) {
  return a.devices == b.devices && SameCapture(a.capture, b.capture) &&
         SameProfile(a.profile, b.profile) && SameLocalPrint(a.print, b.print) && a.flow == b.flow;
}

}  // namespace

const jsonx::FieldTable& NetworkHardwarePayload::JsonFields() {
  static const jsonx::Fields<NetworkHardwarePayload> fields{
      jsonx::Field<&NetworkHardwarePayload::version>("version"),
      jsonx::Field<&NetworkHardwarePayload::devices>("devices"),
      jsonx::Field<&NetworkHardwarePayload::capture>("capture", jsonx::kOmitEmpty),
      jsonx::Field<&NetworkHardwarePayload::profile>("profile", jsonx::kOmitEmpty),
      jsonx::Field<&NetworkHardwarePayload::print>("print", jsonx::kOmitEmpty),
      jsonx::Field<&NetworkHardwarePayload::flow>("printFlow", jsonx::kOmitEmpty),
  };
  return fields;
}

NetworkHardwareRecord::NetworkHardwareRecord(std::string path, crypto::Keyring ring,
                                             keyvault::ReplaceStep replace)
    : path_(std::move(path)), ring_(std::move(ring)), replace_(std::move(replace)) {}

errs::Result<NetworkHardwarePayload> NetworkHardwareRecord::Decode(std::string_view bytes) const {
  if (!ring_) return errs::Fail(keyvault::kErrKeyInvalid);
  auto opened =
      ring_->OpenIn(tenant::Platform(), crypto::kPurposeDocument, kRecordSealingContext, bytes);
  if (!opened) return errs::Fail(keyvault::kErrKeyInvalid);
  const ossl::SecretBytes plaintext = ossl::SecretBytes::Adopt(std::move(*opened));
  return DecodeNetworkHardwarePayload(plaintext.view());
}

errs::Result<NetworkHardwarePayload> DecodeNetworkHardwarePayload(std::string_view plaintext) {
  NetworkHardwarePayload payload;
  if (!jsonx::Decode(plaintext, payload, jsonx::DecodeOptions::Strict()) || payload.version != 1 ||
      !ValidContent(payload.devices, payload.capture, payload.profile, payload.print,
                    payload.flow)) {
    return errs::Fail(keyvault::kErrKeyInvalid);
  }
  return payload;
}

errs::Result<void> NetworkHardwareRecord::Check() const {
  auto read = keyvault::ReadCiphertext(path_, kMaxRecordBytes);
  if (!read) {
    if (ciphertext_.empty() && errs::Is(read.error(), keyvault::kErrKeyMissing)) return {};
    return errs::Fail(read.error());
  }
  // An empty held content never equals a file, which holds at least a byte.
  if (ciphertext_.empty() || !(*read == ciphertext_)) {
    return errs::Fail(keyvault::kErrReadbackMismatch);
  }
  return {};
}

errs::Result<void> NetworkHardwareRecord::SaveState(const std::optional<LocalCaptureState>& capture,
                                                    const setup::Devices& devices) {
  // The held parts are read only before the save adopts its read-back.
  return SaveWorkflowState(capture, profile_, print_, flow_, devices);
}

errs::Result<void> NetworkHardwareRecord::SaveWorkflowState(
    const std::optional<LocalCaptureState>& capture,
    const std::optional<LocalPrintProfileRecord>& profile,
    const std::optional<LocalPrintState>& print, const std::optional<LocalPrintFlow>& flow,
    const setup::Devices& devices) {
  KV_TRY(Check());
  if (!ring_ || !ValidContent(devices, capture, profile, print, flow)) {
    return errs::Fail(keyvault::kErrKeyInvalid);
  }
  const NetworkHardwarePayload next = PayloadOf(devices, capture, profile, print, flow);
  if (SameContent(next, PayloadOf(devices_, capture_, profile_, print_, flow_))) return {};

  auto encoded = jsonx::Encode(next);
  if (!encoded) return errs::Fail(keyvault::kErrKeyInvalid);
  const ossl::SecretBytes json = ossl::SecretBytes::Adopt(std::move(*encoded));
  auto sealed_text = ring_->SealIn(tenant::Platform(), crypto::kPurposeDocument,
                                   kRecordSealingContext, json.view());
  if (!sealed_text) return errs::Fail(keyvault::kErrStorageUnavailable);
  const ossl::SecretBytes sealed = ossl::SecretBytes::Adopt(std::move(*sealed_text));

  if (ciphertext_.empty()) {
    KV_TRY(keyvault::CreateCiphertext(path_, sealed.view(), kMaxRecordBytes));
  } else {
    KV_TRY(keyvault::ReplaceCiphertextWith(path_, ciphertext_.view(), sealed.view(),
                                           kMaxRecordBytes, replace_));
  }
  KV_ASSIGN_OR_RETURN(ossl::SecretBytes read, keyvault::ReadCiphertext(path_, kMaxRecordBytes));
  auto decoded = Decode(read.view());
  if (!decoded || !SameContent(next, *decoded) || !(read == sealed)) {
    return errs::Fail(keyvault::kErrKeyInvalid);
  }
  Adopt(std::move(read), std::move(*decoded));
  return {};
}

void NetworkHardwareRecord::Adopt(ossl::SecretBytes bytes, NetworkHardwarePayload payload) {
  ciphertext_ = std::move(bytes);
  devices_ = std::move(payload.devices);
  capture_ = std::move(payload.capture);
  profile_ = std::move(payload.profile);
  print_ = std::move(payload.print);
  flow_ = std::move(payload.flow);
}

void NetworkHardwareRecord::Clear() {
  ciphertext_ = ossl::SecretBytes();
  if (ring_) ring_->WipeDerivedKeys();
  ring_.reset();
  devices_ = {};
  capture_.reset();
  profile_.reset();
  print_.reset();
  flow_.reset();
}

errs::Result<NetworkHardwareRecord> OpenNetworkHardwareRecord(std::string path,
                                                              std::string_view master_key,
                                                              keyvault::ReplaceStep replace) {
  auto ring = bootstrap::ProfileKeyring(master_key);
  if (!ring) return errs::Fail(keyvault::kErrStorageUnavailable);
  NetworkHardwareRecord record(std::move(path), std::move(*ring), std::move(replace));
  auto read = keyvault::ReadCiphertext(record.path(), kMaxRecordBytes);
  if (!read) {
    if (errs::Is(read.error(), keyvault::kErrKeyMissing)) return record;
    return errs::Fail(read.error());
  }
  KV_ASSIGN_OR_RETURN(NetworkHardwarePayload payload, record.Decode(read->view()));
  record.Adopt(std::move(*read), std::move(payload));
  return record;
}

}  // namespace kalvento::services::localhardware
