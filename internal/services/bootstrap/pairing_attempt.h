#pragma once

// The pairing attempt files: the attempt record (pairing-attempt.sealed,
// the only pairing file ever replaced) and its owner record
// (pairing-attempt-owner.sealed, written once), both bound to the pending
// record's digest; and the steps that draw, fill, renew and repair an
// attempt.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/kernel/networksetup/networksetup.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/bootstrap/recovery_records.h"

namespace kalvento::bootstrap {

inline constexpr std::string_view kAttemptFile = "pairing-attempt.sealed";
inline constexpr std::string_view kAttemptOwnerFile = "pairing-attempt-owner.sealed";
// Written by no operation; its presence blocks pairing.
inline constexpr std::string_view kPairingCandidateFile = "pairing-candidate.sealed";
// The network activation record (a progress record).
inline constexpr std::string_view kNetworkActivationFile = "network-activation.sealed";
inline constexpr std::int64_t kAttemptFileCap = 8192;
inline constexpr std::size_t kAttemptPlaintextCap = 4096;
// Fixed for good; the file's name follows it.
inline constexpr std::string_view kAttemptLabel = "kalvento.bootstrap.pairing-attempt.v1.desktop.";

struct PairingAttemptCurrent {
  std::string id;
  std::string poll_secret;
  networksetup::CandidateWindow window;
  std::optional<networksetup::Candidate> candidate;

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PairingAttemptCurrent&, const PairingAttemptCurrent&) = default;
};

struct PairingAttempt {
  std::int64_t version = 0;
  Digest32 pending_digest{};
  std::optional<PairingAttemptCurrent> current;

  static const jsonx::FieldTable& JsonFields();
  std::string String() const { return "bootstrap.PairingAttempt(redacted)"; }
  friend bool operator==(const PairingAttempt&, const PairingAttempt&) = default;
};

struct PairingAttemptOwner {
  std::int64_t version = 0;
  Digest32 pending_digest{};

  static const jsonx::FieldTable& JsonFields();
  friend bool operator==(const PairingAttemptOwner&, const PairingAttemptOwner&) = default;
};

// Creates a file once (the contract of keyvault::CreateCiphertext).
using CreateFileFunc = std::function<errs::Result<void>(std::string_view path,
                                                        std::string_view bytes, std::int64_t cap)>;

errs::Result<PairingAttempt> LoadPairingAttempt(std::string_view dir, std::string_view master_key);
errs::Result<void> InitializePairingAttempt(std::string_view dir, std::string_view master_key,
                                            const CreateFileFunc& create);
// Compare-and-replace of the attempt record; `replace` puts the new file in
// place (injectable so a crash between the steps can be tested).
errs::Result<PairingAttempt> ReplacePairingAttempt(
    std::string_view dir, std::string_view master_key, const PairingAttempt& expected,
    const PairingAttempt& next,
    const keyvault::ReplaceStep& replace = keyvault::ReplacePrivateFile);

errs::Result<void> ValidateAttempt(const PairingAttempt& attempt, const PairingPending& pending,
                                   const Digest32& pending_digest);
bool ValidCandidateWindow(const networksetup::CandidateWindow& window);
bool ValidAttemptCandidate(const PairingAttemptCurrent* current, const PairingPending& pending,
                           const networksetup::Candidate& candidate);
bool EqualAttempt(const PairingAttempt& a, const PairingAttempt& b);

errs::Result<std::string> SealAttemptRecord(std::string_view master_key, std::string_view name,
                                            const PairingAttempt& record);
errs::Result<std::string> SealAttemptRecord(std::string_view master_key, std::string_view name,
                                            const PairingAttemptOwner& record);
errs::Result<void> OpenAttemptRecord(std::string_view master_key, std::string_view name,
                                     std::string_view sealed, PairingAttempt& out);
errs::Result<void> OpenAttemptRecord(std::string_view master_key, std::string_view name,
                                     std::string_view sealed, PairingAttemptOwner& out);
errs::Result<void> ReadAttemptRecord(std::string_view dir, std::string_view master_key,
                                     std::string_view name, PairingAttempt& out);
errs::Result<void> ReadAttemptRecord(std::string_view dir, std::string_view master_key,
                                     std::string_view name, PairingAttemptOwner& out);
// The strict canonical readings of the plaintexts.
errs::Result<void> DecodeAttemptRecord(std::string_view plaintext, PairingAttempt& out);
errs::Result<void> DecodeAttemptRecord(std::string_view plaintext, PairingAttemptOwner& out);

// kErrKeyExists when anything is named pairing-candidate.sealed in dir,
// kErrStorageUnavailable when its absence cannot be established.
errs::Result<void> RequireNoCandidateFile(std::string_view dir);
// Refuses (kErrInvalidProfile) when pairing-candidate.sealed,
// network-activation.sealed, runtime.sealed or activation.sealed exists or
// cannot be ruled out.
errs::Result<void> RequireNoLaterPairingFile(std::string_view dir);

// The steps.
errs::Result<PairingAttemptCurrent> NewPairingAttemptCurrent(
    const networksetup::CandidateWindow& window, const networksetup::Entropy& entropy);
errs::Result<PairingAttempt> CreatePairingAttempt(std::string_view dir, std::string_view master_key,
                                                  const networksetup::Entropy& entropy,
                                                  const networksetup::CandidateWindow& window);
errs::Result<void> RecordAttemptCandidate(std::string_view dir, std::string_view master_key,
                                          const networksetup::Candidate& candidate);
errs::Result<PairingAttempt> RenewPairingAttempt(std::string_view dir, std::string_view master_key,
                                                 const networksetup::Entropy& entropy,
                                                 const PairingAttempt& expected,
                                                 const networksetup::CandidateWindow& window);
struct IncompleteAttempt {
  PairingAttempt record;
  bool incomplete = false;
};
errs::Result<IncompleteAttempt> IncompletePairingAttempt(std::string_view dir,
                                                         std::string_view master_key);
errs::Result<bool> ResumePairingAttemptOwner(std::string_view dir, std::string_view master_key);

}  // namespace kalvento::bootstrap
