#pragma once

// The workstation's local-hardware record: one sealed private file that
// keeps the device assignment, the weighing capture journal, the print
// profile and the two print journals. The record never trusts what it holds
// without looking: before any change it re-reads the file and refuses to go
// on unless the file is byte for byte what it last read or wrote, and after
// writing it reads the file back and adopts the write only when that decodes
// to exactly what was meant. Once the file is in a state the record did not
// adopt, every later check fails until the record is opened again.
//
// Not safe for concurrent use: the workstation hardware serialises every
// call (its write lock around the saves, a read or write lock around Check).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/crypto/keyring.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/services/localhardware/capture.h"
#include "internal/services/localhardware/print_journal.h"
#include "internal/services/localhardware/print_profile.h"
#include "internal/services/setup/devices.h"

namespace kalvento::services::localhardware {

// The record's print profile and print journals keep their names here.
using services::localhardware::CurrentBeginDigests;
using services::localhardware::kMaxFlowBeginBytes;
using services::localhardware::kMaxFlowPlans;
using services::localhardware::kNotYetAdmitted;
using services::localhardware::LocalBenchProfile;
using services::localhardware::LocalPrintConfigRecord;
using services::localhardware::LocalPrintFlow;
using services::localhardware::LocalPrintFlowResult;
using services::localhardware::LocalPrintHex;
using services::localhardware::LocalPrintIdentity;
using services::localhardware::LocalPrintProfileRecord;
using services::localhardware::LocalPrintProfileRecordOf;
using services::localhardware::LocalPrintProfileScope;
using services::localhardware::LocalPrintResult;
using services::localhardware::LocalPrintResultOf;
using services::localhardware::LocalPrintState;
using services::localhardware::LocalPrintText;
using services::localhardware::SameLocalPrint;
using services::localhardware::SameProfile;
using services::localhardware::StoredBeginDigests;
using services::localhardware::ValidateProfileMedia;
using services::localhardware::ValidLocalPrint;
using services::localhardware::ValidLocalPrintFlow;

// The directory of the data directory that holds the record and the lock,
// and their names there.
inline constexpr std::string_view kLocalHardwareDir = "local-hardware";
inline constexpr std::string_view kRecordFile = "devices.sealed";
inline constexpr std::string_view kLockFile = "kalvento.lock";

// Every read, create and replace of the record file is bounded by this.
inline constexpr std::int64_t kMaxRecordBytes = 4 * 1024 * 1024;

// The record's sealing context, fixed for good: another text makes every
// existing record unreadable.
inline constexpr std::string_view kRecordSealingContext =
    "kalvento.local-hardware.devices-record.v1.desktop";

// The sealed content: "version" (always 1), "devices" (always present), and
// "capture", "profile", "print", "printFlow" each left out when absent.
struct NetworkHardwarePayload {
  std::int64_t version = 1;
  setup::Devices devices{};
  std::optional<LocalCaptureState> capture{};
  std::optional<LocalPrintProfileRecord> profile{};
  std::optional<LocalPrintState> print{};
  std::optional<LocalPrintFlow> flow{};

  static const jsonx::FieldTable& JsonFields();
};

// Reads the payload's compact JSON strictly (no unknown member, one value)
// and accepts it only when its version is 1 and every part is valid; the
// invalid-key sentinel otherwise.
errs::Result<NetworkHardwarePayload> DecodeNetworkHardwarePayload(std::string_view plaintext);

class NetworkHardwareRecord {
 public:
  // An empty record of the file: nothing read or written yet. The replace
  // step puts a flushed temporary file in place of the record file.
  NetworkHardwareRecord(std::string path, crypto::Keyring ring,
                        keyvault::ReplaceStep replace = keyvault::ReplacePrivateFile);

  NetworkHardwareRecord(NetworkHardwareRecord&&) = default;
  NetworkHardwareRecord& operator=(NetworkHardwareRecord&&) = default;
  NetworkHardwareRecord(const NetworkHardwareRecord&) = delete;
  NetworkHardwareRecord& operator=(const NetworkHardwareRecord&) = delete;

  // Opens the envelope, reads the payload strictly and accepts it only when
  // every part is valid; the invalid-key sentinel otherwise. The opened
  // plaintext is wiped on every path.
  errs::Result<NetworkHardwarePayload> Decode(std::string_view bytes) const;

  // Nothing when the file is exactly what the record last read or wrote
  // (absent while it never did); the readback sentinel when it differs, and
  // the key vault's read failure unchanged otherwise.
  errs::Result<void> Check() const;

  // SaveWorkflowState with the held profile and print journals.
  errs::Result<void> SaveState(const std::optional<LocalCaptureState>& capture,
                               const setup::Devices& devices);
  // Replaces the whole stored content: checked first, validated, skipped
  // when equal to the held content, then sealed, written (created once, or
  // replaced only while the file holds what the record knows), read back and
  // adopted only when the read-back decodes to exactly the new content.
  errs::Result<void> SaveWorkflowState(const std::optional<LocalCaptureState>& capture,
                                       const std::optional<LocalPrintProfileRecord>& profile,
                                       const std::optional<LocalPrintState>& print,
                                       const std::optional<LocalPrintFlow>& flow,
                                       const setup::Devices& devices);

  // Wipes the held file content and forgets every part; the path stays.
  void Clear();

  const std::string& path() const { return path_; }
  const setup::Devices& devices() const { return devices_; }
  const std::optional<LocalCaptureState>& capture() const { return capture_; }
  const std::optional<LocalPrintProfileRecord>& profile() const { return profile_; }
  const std::optional<LocalPrintState>& print() const { return print_; }
  const std::optional<LocalPrintFlow>& flow() const { return flow_; }

 private:
  friend errs::Result<NetworkHardwareRecord> OpenNetworkHardwareRecord(
      std::string path, std::string_view master_key, keyvault::ReplaceStep replace);

  // Holds the bytes (taken over) and the payload decoded from them.
  void Adopt(ossl::SecretBytes bytes, NetworkHardwarePayload payload);

  std::string path_;
  std::optional<crypto::Keyring> ring_;
  keyvault::ReplaceStep replace_;
  // The file content last read or written; empty while there is none.
  ossl::SecretBytes ciphertext_;
  setup::Devices devices_{};
  std::optional<LocalCaptureState> capture_{};
  std::optional<LocalPrintProfileRecord> profile_{};
  std::optional<LocalPrintState> print_{};
  std::optional<LocalPrintFlow> flow_{};
};

// The record of the file at path under the 32-byte master key: empty when the
// file is absent; a failing read fails, and so does a file that does not
// decode (its bytes wiped).
errs::Result<NetworkHardwareRecord> OpenNetworkHardwareRecord(
    std::string path, std::string_view master_key,
    keyvault::ReplaceStep replace = keyvault::ReplacePrivateFile);

}  // namespace kalvento::services::localhardware
