#include "internal/services/bootstrap/pairing_attempt.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/encoding/hex.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/pairing_progress.h"
#include "internal/services/bootstrap/pairing_test_support.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

using fixtures::Bytes;
using fixtures::kInvalid;
using fixtures::kMasterKey;
using fixtures::kPairingNow;
using fixtures::Outcome;
using fixtures::Stream;
using keyvault::fixtures::WriteFile;
using std::chrono::seconds;

class Attempt : public fixtures::PairingDir {};

TEST_F(Attempt, FilesComeAndGoAsAPair) {
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(dir).has_value());
  EXPECT_EQ(Outcome(InitializePairingAttempt(dir, kMasterKey, fixtures::CreateOnce())),
            keyvault::kErrKeyMissing.Message());
  pending = NewPending();
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, pending).has_value());
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).error(), keyvault::kErrKeyMissing);
  ASSERT_TRUE(InitializePairingAttempt(dir, kMasterKey, fixtures::CreateOnce()).has_value());
  auto loaded = LoadPairingAttempt(dir, kMasterKey);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->version, 1);
  EXPECT_EQ(loaded->pending_digest, PendingDigest(dir).value());
  EXPECT_FALSE(loaded->current.has_value());
  EXPECT_EQ(Outcome(InitializePairingAttempt(dir, kMasterKey, fixtures::CreateOnce())),
            keyvault::kErrKeyExists.Message());

  // The attempt file under the owner's name does not open.
  const std::string owner = Read(kAttemptOwnerFile);
  WriteFile(File(kAttemptOwnerFile), Read(kAttemptFile));
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).error(), kErrInvalidProfile);
  // Only the owner file.
  WriteFile(File(kAttemptOwnerFile), owner);
  const std::string attempt_bytes = Read(kAttemptFile);
  std::filesystem::remove(File(kAttemptFile));
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).error(), kErrInvalidProfile);
  WriteFile(File(kAttemptFile), attempt_bytes);
  EXPECT_TRUE(LoadPairingAttempt(dir, kMasterKey).has_value());
}

TEST_F(Attempt, InitializingWaitsForNothingLater) {
  pending = NewPending();
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, pending).has_value());
  for (std::string_view name :
       {kPairingCandidateFile, kNetworkActivationFile, std::string_view("runtime.sealed"),
        std::string_view("activation.sealed")}) {
    SCOPED_TRACE(name);
    WriteFile(File(name), "x");
    EXPECT_EQ(Outcome(InitializePairingAttempt(dir, kMasterKey, fixtures::CreateOnce())),
              keyvault::kErrKeyExists.Message());
    EXPECT_FALSE(std::filesystem::exists(File(kAttemptFile)));
    std::filesystem::remove(File(name));
  }
  EXPECT_EQ(Outcome(InitializePairingAttempt(dir, kMasterKey, nullptr)), kInvalid);
}

TEST_F(Attempt, StoredDigestMustBeAnArrayOfNumbers) {
  Begin();
  const Digest32 digest = PendingDigest(dir).value();
  std::string json = jsonx::Encode(PairingAttempt{1, digest, {}}).value();
  PairingAttempt back;
  ASSERT_TRUE(DecodeAttemptRecord(json, back).has_value());
  const std::string as_text =
      R"({"version":1,"pendingDigest":")" +
      encoding::kStdBase64.Encode(std::string(digest.begin(), digest.end())) + R"("})";
  EXPECT_EQ(DecodeAttemptRecord(as_text, back).error(), kErrInvalidProfile);
  const std::string label = std::string(kAttemptLabel) + std::string(kAttemptFile);
  WriteFile(File(kAttemptFile), *SealRecord(kMasterKey, label, as_text));
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).error(), kErrInvalidProfile);
}

TEST_F(Attempt, WindowsAndIDsMustAgree) {
  Begin();
  const PairingAttempt base = LoadPairingAttempt(dir, kMasterKey).value();
  auto current = NewPairingAttemptCurrent(window, Stream(Bytes(48))).value();
  const auto end = window.expires_at;
  struct Case {
    const char* name;
    std::function<void(PairingAttemptCurrent&)> change;
  };
  const Case cases[] = {
      {"599 seconds", [&](PairingAttemptCurrent& c) { c.window.expires_at = end - seconds(1); }},
      {"601 seconds", [&](PairingAttemptCurrent& c) { c.window.expires_at = end + seconds(1); }},
      {"id one second off",
       [&](PairingAttemptCurrent& c) {
         c.id = networksetup::NewCandidateID(end + seconds(1), Stream(Bytes(16))).value();
       }},
      {"server time 601 seconds before the end",
       [&](PairingAttemptCurrent& c) {
         c.window.server_time = end - seconds(601);
         c.window.expires_at = end - seconds(1);
         c.id = networksetup::NewCandidateID(end, Stream(Bytes(16))).value();
       }},
      {"zero server time",
       [&](PairingAttemptCurrent& c) { c.window.server_time = clock::kZeroInstant; }},
      {"padded poll secret", [&](PairingAttemptCurrent& c) { c.poll_secret += "="; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingAttemptCurrent changed = current;
    c.change(changed);
    const PairingAttempt next{1, base.pending_digest, changed};
    EXPECT_EQ(Outcome(ValidateAttempt(next, pending, base.pending_digest)), kInvalid);
    EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, base, next)), kInvalid);
  }
  EXPECT_TRUE(ValidateAttempt({1, base.pending_digest, current}, pending, base.pending_digest));
}

TEST_F(Attempt, CandidatesMustFitThePendingRecord) {
  Begin();
  Draw();
  struct Case {
    const char* name;
    std::function<void(networksetup::Candidate&)> change;
  };
  const Case cases[] = {
      {"other name", [](networksetup::Candidate& c) { c.name = "Kasse 2"; }},
      {"other device", [](networksetup::Candidate& c) { c.device_id = std::string(32, 'a'); }},
      {"other instance", [](networksetup::Candidate& c) { c.instance_id = "instance-2"; }},
      {"513-byte pharmacy name",
       [](networksetup::Candidate& c) { c.pharmacy_name = std::string(513, 'p'); }},
      {"blank pharmacy name", [](networksetup::Candidate& c) { c.pharmacy_name = "   "; }},
      {"demo tenant for a real server", [](networksetup::Candidate& c) { c.pharmacy_id = "demo"; }},
      {"bad tenant", [](networksetup::Candidate& c) { c.pharmacy_id = "Apotheke"; }},
      {"bad user", [](networksetup::Candidate& c) { c.user_id = "a b"; }},
      {"other id", [](networksetup::Candidate& c) { c.id += "x"; }},
      {"other expiry", [](networksetup::Candidate& c) { c.expires_at += seconds(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    networksetup::Candidate candidate = CandidateFor();
    c.change(candidate);
    EXPECT_FALSE(ValidAttemptCandidate(&*attempt.current, pending, candidate));
    EXPECT_EQ(Outcome(RecordAttemptCandidate(dir, kMasterKey, candidate)), kInvalid);
  }
  networksetup::Candidate wide = CandidateFor();
  wide.pharmacy_name = std::string(512, 'p');
  EXPECT_TRUE(ValidAttemptCandidate(&*attempt.current, pending, wide));
  EXPECT_FALSE(ValidAttemptCandidate(nullptr, pending, wide));
}

TEST_F(Attempt, ReplaceComparesBeforeItWrites) {
  Begin();
  const PairingAttempt initial = LoadPairingAttempt(dir, kMasterKey).value();
  const std::string bytes = Read(kAttemptFile);
  // The same record again writes nothing.
  EXPECT_EQ(ReplacePairingAttempt(dir, kMasterKey, initial, initial).value(), initial);
  EXPECT_EQ(Read(kAttemptFile), bytes);

  Draw();
  const std::string drawn = Read(kAttemptFile);
  // An expected attempt that is not the stored one.
  EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, initial, attempt)),
            keyvault::kErrReadbackMismatch.Message());
  EXPECT_EQ(Read(kAttemptFile), drawn);
  // The next attempt may change neither version nor digest.
  PairingAttempt other = attempt;
  other.version = 2;
  EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, attempt, other)), kInvalid);
  other = attempt;
  other.pending_digest[0] ^= 1;
  EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, attempt, other)), kInvalid);
  EXPECT_EQ(Read(kAttemptFile), drawn);
}

TEST_F(Attempt, ACrashInsideAReplacementLeavesOneRecord) {
  Begin();
  const PairingAttempt initial = LoadPairingAttempt(dir, kMasterKey).value();
  PairingAttempt next = initial;
  next.current = NewPairingAttemptCurrent(window, Stream(Bytes(48))).value();
  const std::string before = Read(kAttemptFile);
  // Stopped before the new file takes the name: the old record stays.
  const keyvault::ReplaceStep stop_before = [](const std::string&, const std::string&) {
    return errs::Result<void>(errs::Fail(keyvault::kErrStorageUnavailable));
  };
  EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, initial, next, stop_before)),
            keyvault::kErrStorageUnavailable.Message());
  EXPECT_EQ(Read(kAttemptFile), before);
  EXPECT_EQ(fixtures::CountTemp(dir), 0);
  // Stopped right after the rename: the new record is in place, and the
  // next call finds nothing to do.
  const keyvault::ReplaceStep stop_after = [](const std::string& temp,
                                              const std::string& final) -> errs::Result<void> {
    KV_TRY(keyvault::ReplacePrivateFile(temp, final));
    return errs::Result<void>(errs::Fail(keyvault::kErrStorageUnavailable));
  };
  EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, initial, next, stop_after)),
            keyvault::kErrStorageUnavailable.Message());
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).value(), next);
  EXPECT_EQ(Outcome(ReplacePairingAttempt(dir, kMasterKey, initial, next)),
            keyvault::kErrReadbackMismatch.Message());
  EXPECT_EQ(ReplacePairingAttempt(dir, kMasterKey, next, next).value(), next);
}

TEST_F(Attempt, AnInterruptedCreationIsRepaired) {
  pending = NewPending();
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, pending).has_value());
  // The first file is written, then the process stops.
  int writes = 0;
  const CreateFileFunc stop_after_one = [&](std::string_view path, std::string_view bytes,
                                            std::int64_t cap) -> errs::Result<void> {
    if (writes++ == 1) return errs::Fail(keyvault::kErrStorageUnavailable);
    return keyvault::CreateCiphertext(path, bytes, cap);
  };
  EXPECT_EQ(Outcome(InitializePairingAttempt(dir, kMasterKey, stop_after_one)),
            keyvault::kErrStorageUnavailable.Message());
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).error(), kErrInvalidProfile);
  EXPECT_EQ(State(), kStateAwaitingPairing);
  EXPECT_EQ(Outcome(InitializePairingAttempt(dir, kMasterKey, fixtures::CreateOnce())),
            keyvault::kErrKeyExists.Message());
  EXPECT_EQ(Outcome(CreatePairingAttempt(dir, kMasterKey, Stream(Bytes(48)), window)), kInvalid);

  EXPECT_TRUE(ResumePairingAttemptOwner(dir, kMasterKey).value());
  EXPECT_FALSE(ResumePairingAttemptOwner(dir, kMasterKey).value());
  auto loaded = LoadPairingAttempt(dir, kMasterKey);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_FALSE(loaded->current.has_value());
  EXPECT_EQ(State(), kStateAwaitingPairing);
}

TEST_F(Attempt, RepairRefusesAnAttemptThatMovedOn) {
  Begin();
  Draw();
  std::filesystem::remove(File(kAttemptOwnerFile));
  EXPECT_EQ(Outcome(ResumePairingAttemptOwner(dir, kMasterKey)), kInvalid);
  EXPECT_EQ(State(), kInvalid);
}

TEST_F(Attempt, AttemptIDsAreDrawnOnce) {
  Begin();
  // A window whose end is not the truncated server time plus ten minutes.
  networksetup::CandidateWindow bad = window;
  bad.expires_at += seconds(1);
  const std::string initial = Read(kAttemptFile);
  EXPECT_EQ(Outcome(CreatePairingAttempt(dir, kMasterKey, Stream(Bytes(48)), bad)), kInvalid);
  // 16 bytes for the id, but not 32 more for the poll secret.
  EXPECT_EQ(Outcome(CreatePairingAttempt(dir, kMasterKey, Stream(Bytes(47)), window)), kInvalid);
  EXPECT_EQ(Read(kAttemptFile), initial);

  Draw();
  EXPECT_EQ(attempt.current->id,
            "v2." +
                std::to_string(
                    std::chrono::floor<seconds>(window.expires_at).time_since_epoch().count()) +
                "." + encoding::EncodeHex(Bytes(16, 0x60)));
  EXPECT_EQ(attempt.current->poll_secret, encoding::kRawURLBase64.Encode(Bytes(32, 0x70)));
  EXPECT_EQ(Outcome(CreatePairingAttempt(dir, kMasterKey, Stream(Bytes(48)), window)),
            keyvault::kErrKeyExists.Message());
  EXPECT_EQ(LoadPairingAttempt(dir, kMasterKey).value(), attempt);
}

TEST_F(Attempt, CandidatesChangeOnlyInTheirFlags) {
  Begin();
  Draw();
  networksetup::Candidate candidate = CandidateFor();
  ASSERT_TRUE(RecordAttemptCandidate(dir, kMasterKey, candidate).has_value());
  const std::string once = Read(kAttemptFile);
  ASSERT_TRUE(RecordAttemptCandidate(dir, kMasterKey, candidate).has_value());
  EXPECT_EQ(Read(kAttemptFile), once);
  candidate.approved = true;
  ASSERT_TRUE(RecordAttemptCandidate(dir, kMasterKey, candidate).has_value());
  EXPECT_NE(Read(kAttemptFile), once);
  EXPECT_TRUE(LoadPairingAttempt(dir, kMasterKey)->current->candidate->approved);
  candidate.approved = false;
  EXPECT_TRUE(RecordAttemptCandidate(dir, kMasterKey, candidate).has_value());
  candidate.pharmacy_name = "Apotheke am Dom";
  EXPECT_EQ(Outcome(RecordAttemptCandidate(dir, kMasterKey, candidate)), kInvalid);
}

TEST_F(Attempt, RenewalNeedsAnEndedAttempt) {
  Begin();
  Draw();
  Known();
  const networksetup::CandidateWindow early = fixtures::WindowAt(window.expires_at - seconds(1));
  EXPECT_EQ(Outcome(RenewPairingAttempt(dir, kMasterKey, Stream(Bytes(48, 0x90)), attempt, early)),
            keyvault::kErrReadbackMismatch.Message());  // the candidate changed the record
  attempt = LoadPairingAttempt(dir, kMasterKey).value();
  EXPECT_EQ(Outcome(RenewPairingAttempt(dir, kMasterKey, Stream(Bytes(48, 0x90)), attempt, early)),
            kInvalid);
  EXPECT_TRUE(PairingCandidateProgress(dir, kMasterKey).has_value());

  const networksetup::CandidateWindow fresh = fixtures::WindowAt(window.expires_at);
  auto renewed = RenewPairingAttempt(dir, kMasterKey, Stream(Bytes(48, 0x90)), attempt, fresh);
  ASSERT_TRUE(renewed.has_value());
  EXPECT_NE(renewed->current->id, attempt.current->id);
  EXPECT_EQ(renewed->current->window, fresh);
  EXPECT_FALSE(renewed->current->candidate.has_value());
  EXPECT_EQ(PairingCandidateProgress(dir, kMasterKey).error(), keyvault::kErrKeyMissing);
}

TEST_F(Attempt, RenewalRefusesConsumedCandidatesAndLaterFiles) {
  Begin();
  Draw();
  networksetup::Candidate consumed = CandidateFor();
  consumed.consumed = true;
  ASSERT_TRUE(RecordAttemptCandidate(dir, kMasterKey, consumed).has_value());
  attempt = LoadPairingAttempt(dir, kMasterKey).value();
  const networksetup::CandidateWindow fresh = fixtures::WindowAt(window.expires_at);
  EXPECT_EQ(Outcome(RenewPairingAttempt(dir, kMasterKey, Stream(Bytes(48)), attempt, fresh)),
            kInvalid);

  consumed.consumed = false;
  ASSERT_TRUE(RecordAttemptCandidate(dir, kMasterKey, consumed).has_value());
  attempt = LoadPairingAttempt(dir, kMasterKey).value();
  ASSERT_TRUE(Prepare().has_value());
  EXPECT_EQ(Outcome(RenewPairingAttempt(dir, kMasterKey, Stream(Bytes(48)), attempt, fresh)),
            kInvalid);
}

TEST_F(Attempt, ProgressIsWrittenOnceUnderItsOneName) {
  Begin();
  EXPECT_EQ(PairingCandidateProgress(dir, kMasterKey).error(), keyvault::kErrKeyMissing);
  Draw();
  EXPECT_EQ(PairingCandidateProgress(dir, kMasterKey).error(), keyvault::kErrKeyMissing);
  Known();
  PairingProgress progress = PairingCandidateProgress(dir, kMasterKey).value();
  EXPECT_EQ(progress.tenant, "apotheke-1");
  EXPECT_EQ(progress.attempt_id, attempt.current->id);
  progress.generation = fixtures::kGeneration;

  ASSERT_TRUE(CreatePairingProgress(dir, kMasterKey, kNetworkActivationFile, progress));
  ASSERT_TRUE(CreatePairingProgress(dir, kMasterKey, kNetworkActivationFile, progress));
  EXPECT_EQ(ReadPairingProgress(dir, kMasterKey, kNetworkActivationFile).value(), progress);
  PairingProgress other = progress;
  other.generation[0] = 'f';
  EXPECT_EQ(Outcome(CreatePairingProgress(dir, kMasterKey, kNetworkActivationFile, other)),
            keyvault::kErrKeyExists.Message());

  // A well-formed record sealed for another name is refused under it.
  const std::string json = jsonx::Encode(progress).value();
  const std::string name = "other-progress.sealed";
  WriteFile(File(name), *SealRecord(kMasterKey, std::string(kProgressLabel) + name, json));
  EXPECT_EQ(Outcome(ReadPairingProgress(dir, kMasterKey, name)), kInvalid);

  // Stored records with a bad generation, version or attempt.
  struct Case {
    const char* name;
    std::function<void(PairingProgress&)> change;
  };
  const Case cases[] = {
      {"upper-case generation", [](PairingProgress& p) { p.generation[0] = 'A'; }},
      {"31-character generation", [](PairingProgress& p) { p.generation.pop_back(); }},
      {"no generation", [](PairingProgress& p) { p.generation.clear(); }},
      {"version 1", [](PairingProgress& p) { p.version = 1; }},
      {"earlier attempt", [](PairingProgress& p) { p.attempt_id[5] ^= 1; }},
      {"other tenant", [](PairingProgress& p) { p.tenant = "apotheke-2"; }},
  };
  const std::string label = std::string(kProgressLabel) + std::string(kNetworkActivationFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PairingProgress changed = progress;
    c.change(changed);
    WriteFile(File(kNetworkActivationFile),
              *SealRecord(kMasterKey, label, jsonx::Encode(changed).value()));
    EXPECT_EQ(Outcome(ReadPairingProgress(dir, kMasterKey, kNetworkActivationFile)), kInvalid);
  }
}

}  // namespace
}  // namespace kalvento::bootstrap
