/*
 * Provides fixed times, small helpers and a fixture whose methods take a temporary directory
 * through pairing. The order is Begin, Draw, Known, Prepare, Commit: Begin sets the pending
 * member, Draw sets the attempt member, and the later steps build their arguments from both.
 * Skipping a step therefore shows up as an error in the next one.
 */
#pragma once

// A workstation directory walked through pairing step by step, shared by
// the pairing tests.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/encoding/base64.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/network_activation.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/bootstrap/pairing_progress.h"

namespace kalvento::bootstrap::fixtures {

// The 250 milliseconds make sure that code which rounds to whole seconds gives a visibly different
// value.
inline const clock::Instant kPairingNow =
    kGenerated + std::chrono::hours(1) + std::chrono::milliseconds(250);
// 32 lower-case hex digits, the form PendingHex requires of a generation.
inline const std::string kGeneration = "0123456789abcdef0123456789abcdef";

// The expiry is counted from the whole second: a server time of 12:00:00.250 gives 12:00:00 plus
// the window, while server_time itself keeps its fraction.
inline networksetup::CandidateWindow WindowAt(clock::Instant server_time) {
  return {server_time,
          std::chrono::floor<std::chrono::seconds>(server_time) + networksetup::kCandidateWindow,
          "https://accounts.example.com"};
}

// The normal way to create a file, in the form InitializePairingAttempt takes, so a test can hand
// in a different function to simulate a write that fails.
inline CreateFileFunc CreateOnce() {
  return [](std::string_view path, std::string_view bytes, std::int64_t cap) {
    return keyvault::CreateCiphertext(path, bytes, cap);
  };
}

// "ok" or the failure's text, so a failed step names its error.
inline std::string Outcome(const errs::Result<void>& r) { return r ? "ok" : r.error().Message(); }
template <class T>
std::string Outcome(const errs::Result<T>& r) {
  return r ? "ok" : r.error().Message();
}

inline const std::string kInvalid = kErrInvalidProfile.Message();

// Temporary files left in dir by an interrupted write.
inline int CountTemp(const std::string& dir) {
  // Every name not ending in ".sealed" counts, whatever it is. The directory must exist, or the
  // iterator throws.
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    if (!name.ends_with(".sealed")) ++n;
  }
  return n;
}

// The void steps use ASSERT, which ends only the step itself and not the calling test, so a test
// may run on after a failed step and report further errors.
class PairingDir : public ::testing::Test {
 protected:
  PairingInput Input(bool demo = false) const {
    PairingInput in;
    in.server_connection = demo ? demo_document : document;
    in.device_name = "Kasse 1";
    // A demo input leaves these three empty because NewPairingPending refuses a demo connection
    // that comes with any of them.
    if (!demo) {
      in.instance_id = "instance-1";
      in.instance_secret = encoding::kRawURLBase64.Encode(Bytes(32, 0x40));
      in.account_origin = "https://accounts.example.com";
    }
    return in;
  }
  PairingPending NewPending(bool demo = false, std::uint8_t first = 0x10) const {
    auto p = NewPairingPending(Input(demo), kPairingNow, Stream(Bytes(96, first)));
    // ASSERT cannot be used in a function that returns a value, so a failure gives an empty
    // record, which the caller's own checks then report.
    return p ? *p : PairingPending{};
  }

  // Step 2: the pending record and the initial attempt.
  void Begin(bool demo = false) {
    // The pending record goes first because the attempt stores its digest.
    pending = NewPending(demo);
    ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, pending).has_value());
    ASSERT_TRUE(InitializePairingAttempt(dir, kMasterKey, CreateOnce()).has_value());
  }
  // Step 3: an attempt id drawn for a window.
  void Draw() {
    // The 48 bytes cover the id and the 32-byte secret drawn after it. The attempt is kept because
    // CandidateFor reads the id from it; a test that renews must update the member itself.
    auto a = CreatePairingAttempt(dir, kMasterKey, Stream(Bytes(48, 0x60)), window);
    ASSERT_TRUE(a.has_value()) << a.error().Message();
    attempt = *a;
  }
  networksetup::Candidate CandidateFor(bool demo = false) const {
    // Device and instance values come from the pending record, so the candidate matches it. The
    // two final values are the approved and consumed flags, both unset.
    return {attempt.current ? attempt.current->id : "",
            demo ? "demo" : "apotheke-1",
            "Apotheke am Markt",
            "user-1",
            pending.device_id,
            pending.instance_id,
            pending.device_name,
            window.expires_at,
            false,
            false};
  }
  // Step 4: the candidate recorded.
  void Known(bool demo = false) {
    ASSERT_TRUE(RecordPairingCandidate(dir, kMasterKey, CandidateFor(demo)).has_value());
  }
  // Steps 5 and 6.
  errs::Result<void> Prepare(std::string_view generation = kGeneration,
                             std::string_view tenant = "apotheke-1") {
    // The default tenant is the one CandidateFor gives a plain pairing; after a demo walk the
    // caller has to pass "demo". Commit follows the same rule.
    return PrepareNetworkActivation(dir, kMasterKey, tenant, pending.device_id, pending.instance_id,
                                    generation);
  }
  errs::Result<void> Commit(std::string_view generation = kGeneration,
                            std::string_view tenant = "apotheke-1") {
    return CommitNetworkActivation(dir, kMasterKey, tenant, pending.device_id, pending.instance_id,
                                   generation);
  }

  std::string State(std::string_view role = "desktop") const {
    // Returns the state or the error's text, so a single string comparison covers both outcomes.
    auto got = InspectActivation(dir, kMasterKey, role);
    return got ? got->state : got.error().Message();
  }
  std::string File(std::string_view name) const { return dir + "/" + std::string(name); }
  std::string Read(std::string_view name) const { return keyvault::fixtures::ReadFile(File(name)); }

  // Members are initialized in the order they are declared: root must come before dir, and
  // listener before the two documents made from it. The desk directory is only a path at this
  // point and is not created here.
  keyvault::fixtures::TempDir root;
  std::string dir = root / "desk";
  // One server's documents; every listener has its own CA.
  ServerListener listener = Listener();
  std::string document = ConnectionDocument(false, listener);
  std::string demo_document = ConnectionDocument(true, listener);
  networksetup::CandidateWindow window = WindowAt(kPairingNow);
  PairingPending pending;
  PairingAttempt attempt;
};

}  // namespace kalvento::bootstrap::fixtures
