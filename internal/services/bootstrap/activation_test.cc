/*
 * Takes real installation directories through setup and activation and checks the state or the
 * exact error after each step. The fixture gives each test a fresh temporary root, and the tests
 * then write, swap or damage the two sealed files below it to see which combinations are refused.
 * Two tests commit from child processes, since an installation may be completed by a process other
 * than the one that prepared it. The last test opens a fixed pair of stored files to hold the
 * format steady.
 */
#include "internal/services/bootstrap/activation.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/ossl/sha256.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

using fixtures::kMasterKey;
using keyvault::fixtures::TempDir;

// Folds state and error into one string, so a failed comparison prints what came back instead.
std::string StateOf(const errs::Result<Inspection>& got) {
  if (!got) return got.error().Message();
  return got->state;
}

// The install directory is only named here, not created, so a test starts without one. The members
// build on each other and are initialized in this order.
class Activation : public ::testing::Test {
 protected:
  TempDir root;
  std::string dir = root / "install";
  std::string runtime = dir + "/runtime.sealed";
  std::string activation = dir + "/activation.sealed";
};

TEST_F(Activation, ServerWalksFromChoiceToActive) {
  const Profile profile = fixtures::ServerProfile();
  // A directory that does not exist yet has nothing set up.
  auto none = InspectActivation(dir, kMasterKey, "server");
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(none->state, kStateAwaitingChoice);
  EXPECT_EQ(none->profile, Profile{});
  // There is no profile to commit yet, which is an error and not a silent success.
  EXPECT_EQ(CommitActivation(dir, kMasterKey, "server").error(), kErrInvalidProfile);

  ASSERT_TRUE(PrepareActivation(dir, kMasterKey, profile).has_value());
  auto prepared = InspectActivation(dir, kMasterKey, "server");
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->state, kStateAwaitingActivation);
  EXPECT_EQ(prepared->profile, profile);
  // A second prepare is refused even with an identical profile; the stored one is never
  // overwritten.
  EXPECT_EQ(PrepareActivation(dir, kMasterKey, profile).error(), keyvault::kErrKeyExists);

  ASSERT_TRUE(CommitActivation(dir, kMasterKey, "server").has_value());
  auto active = InspectActivation(dir, kMasterKey, "server");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->state, kStateActive);
  EXPECT_EQ(active->profile, profile);
  EXPECT_EQ(PrepareActivation(dir, kMasterKey, profile).error(), keyvault::kErrKeyExists);

  // Committing again writes nothing.
  const auto written = std::filesystem::last_write_time(activation);
  // Contents and modification time are both compared, so a rewrite with the same bytes would show
  // as well.
  const std::string before = keyvault::fixtures::ReadFile(activation);
  ASSERT_TRUE(CommitActivation(dir, kMasterKey, "server").has_value());
  EXPECT_EQ(keyvault::fixtures::ReadFile(activation), before);
  EXPECT_EQ(std::filesystem::last_write_time(activation), written);

  // The other role does not open this installation.
  EXPECT_EQ(StateOf(InspectActivation(dir, kMasterKey, "desktop")), kErrInvalidProfile.Message());
}

TEST_F(Activation, RefusesArgumentsAndBrokenDirectories) {
  struct Case {
    const char* name;
    std::string dir;
    std::string key;
    std::string role;
  };
  // "/tmp/.." has to be recognized as the root although it is spelled differently, and substr(1)
  // makes the key one character too short. The last two rows use a good directory, so only the key
  // or the role can be the reason.
  const Case cases[] = {
      {"root", "/", kMasterKey, "server"},
      {"root by dots", "/tmp/..", kMasterKey, "server"},
      {"relative", "install", kMasterKey, "server"},
      {"empty", "", kMasterKey, "server"},
      {"short key", dir, kMasterKey.substr(1), "server"},
      {"role admin", dir, kMasterKey, "admin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(InspectActivation(c.dir, c.key, c.role).error(), kErrInvalidProfile);
    EXPECT_EQ(InspectOriginalActivation(c.dir, c.key, c.role).error(), kErrInvalidProfile);
    EXPECT_EQ(CommitActivation(c.dir, c.key, c.role).error(), kErrInvalidProfile);
  }
}

// The replacement holds the same profile under the same key and opens without trouble. Only the
// digest in the activation record can tell that the file was exchanged.
TEST_F(Activation, BindsTheExactStoredProfile) {
  const Profile profile = fixtures::ServerProfile();
  ASSERT_TRUE(PrepareActivation(dir, kMasterKey, profile).has_value());
  ASSERT_TRUE(CommitActivation(dir, kMasterKey, "server").has_value());
  const std::string stored = keyvault::fixtures::ReadFile(runtime);

  // Another valid profile sealed with the same key in its place.
  const std::string replacement = *Seal(kMasterKey, profile);
  // Sealing twice gives different bytes. Were they equal, the swap below would change nothing and
  // the test would prove nothing.
  ASSERT_NE(replacement, stored);
  ASSERT_TRUE(keyvault::ReplaceCiphertextWith(runtime, stored, replacement, kProfileFileCap,
                                              keyvault::ReplacePrivateFile)
                  .has_value());
  EXPECT_EQ(StateOf(InspectActivation(dir, kMasterKey, "server")), kErrInvalidProfile.Message());
  EXPECT_EQ(CommitActivation(dir, kMasterKey, "server").error(), kErrInvalidProfile);
}

TEST_F(Activation, RefusesActivationRecordsThatDoNotMatch) {
  const Profile profile = fixtures::ServerProfile();
  ASSERT_TRUE(PrepareActivation(dir, kMasterKey, profile).has_value());
  const std::string stored = keyvault::fixtures::ReadFile(runtime);
  // Writes the record by hand, for example {"version":1,"digest":[12,200,...]}, so that the tests
  // can produce forms SealActivation never writes.
  auto digest_json = [&](int version) {
    std::string json = "{\"version\":" + std::to_string(version) + ",\"digest\":[";
    const std::string digest = ossl::SHA256(stored);
    for (std::size_t i = 0; i < digest.size(); ++i) {
      // The cast matters where char is signed: the byte 200 would otherwise be printed as -56.
      json += (i ? "," : "") + std::to_string(static_cast<unsigned char>(digest[i]));
    }
    return json + "]}";
  };
  // Has to equal the label SealActivation builds for this role, or the handmade records would fail
  // for the wrong reason.
  const std::string label = std::string(kActivationLabel) + "server";
  // The control case: the handmade record with version 1 is accepted, so each refusal below comes
  // from the one thing changed in it.
  ASSERT_TRUE(
      VerifyActivation(kMasterKey, "server", stored, *SealRecord(kMasterKey, label, digest_json(1)))
          .has_value());
  EXPECT_TRUE(
      VerifyActivation(kMasterKey, "server", stored, *SealActivation(kMasterKey, "server", stored))
          .has_value());
  // In turn a wrong version, a second JSON value after the record, and an unknown field, inserted
  // at position 1 just behind the opening brace.
  for (const std::string& bad :
       {digest_json(2), digest_json(1) + "{}", digest_json(1).insert(1, "\"extra\":0,")}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(
        VerifyActivation(kMasterKey, "server", stored, *SealRecord(kMasterKey, label, bad)).error(),
        kErrInvalidProfile);
  }
  // Sealed for the other role, or over other bytes.
  EXPECT_EQ(
      VerifyActivation(kMasterKey, "server", stored, *SealActivation(kMasterKey, "desktop", stored))
          .error(),
      kErrInvalidProfile);
  // One more byte in the profile is enough to change the digest.
  EXPECT_EQ(VerifyActivation(kMasterKey, "server", stored,
                             *SealActivation(kMasterKey, "server", stored + "x"))
                .error(),
            kErrInvalidProfile);

  // A stored record of version 2 makes the installation invalid.
  ASSERT_TRUE(keyvault::CreateCiphertext(activation, *SealRecord(kMasterKey, label, digest_json(2)),
                                         kActivationFileCap)
                  .has_value());
  EXPECT_EQ(StateOf(InspectActivation(dir, kMasterKey, "server")), kErrInvalidProfile.Message());
}

// The content does not matter here: with no profile beside it, the activation file is refused
// before it is opened. Preparing fails with the inspection's error, not with kErrKeyExists, and so
// does not write a profile next to the stray record.
TEST_F(Activation, AnActivationRecordWithoutProfileIsInvalid) {
  ASSERT_TRUE(keyvault::CreateCiphertext(activation, "KVE2:whatever", kActivationFileCap));
  EXPECT_EQ(StateOf(InspectActivation(dir, kMasterKey, "server")), kErrInvalidProfile.Message());
  EXPECT_EQ(PrepareActivation(dir, kMasterKey, fixtures::ServerProfile()).error(),
            kErrInvalidProfile);
}

// A file with mode 0640 is readable by its group and refused as private storage. The inspection
// has to hand on that error and not turn it into kErrInvalidProfile, so that a storage problem
// stays distinct from a damaged profile.
TEST_F(Activation, ReadFailuresPassUnchanged) {
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(dir).has_value());
  keyvault::fixtures::WriteFile(runtime, "KVE2:x", 0640);
  EXPECT_EQ(InspectActivation(dir, kMasterKey, "server").error(), keyvault::kErrStorageUnavailable);
  ::chmod(dir.c_str(), 0750);
  // Now the directory is open to its group as well, and the answer remains the same.
  EXPECT_EQ(InspectActivation(dir, kMasterKey, "server").error(), keyvault::kErrStorageUnavailable);
}

TEST_F(Activation, AnotherProcessCompletesAPreparedInstallation) {
  ASSERT_TRUE(PrepareActivation(dir, kMasterKey, fixtures::ServerProfile()).has_value());
  const std::string got = keyvault::fixtures::InChild(false, [&] {
    auto committed = CommitActivation(dir, kMasterKey, "server");
    return committed ? std::string("ok") : committed.error().Message();
  });
  EXPECT_EQ(got, "ok");
  EXPECT_EQ(StateOf(InspectActivation(dir, kMasterKey, "server")), kStateActive);
}

// Whichever child comes second finds the installation active or meets the other's record while
// creating its own. Both ways must end in success.
TEST_F(Activation, ConcurrentCommitsBothSucceed) {
  ASSERT_TRUE(PrepareActivation(dir, kMasterKey, fixtures::ServerProfile()).has_value());
  // The pipe is the starting gate: both children block reading one byte from it, which brings
  // their commits close together.
  int gate[2];
  ASSERT_EQ(::pipe(gate), 0);
  std::string results[2];
  std::thread children[2];
  for (int i = 0; i < 2; ++i) {
    children[i] = std::thread([&, i] {
      // Each thread starts one child and stores the answer in its own slot, so the results need no
      // lock.
      results[i] = keyvault::fixtures::InChild(false, [&] {
        char go = 0;
        if (::read(gate[0], &go, 1) != 1) return std::string("no start");
        auto committed = CommitActivation(dir, kMasterKey, "server");
        return committed ? std::string("ok") : committed.error().Message();
      });
    });
  }
  // Two bytes, one for each child; with a single byte the other child would wait on.
  ASSERT_EQ(::write(gate[1], "gg", 2), 2);
  // The results may be read only after both joins.
  for (auto& child : children) child.join();
  ::close(gate[0]);
  ::close(gate[1]);
  EXPECT_EQ(results[0], "ok");
  EXPECT_EQ(results[1], "ok");
  EXPECT_EQ(StateOf(InspectActivation(dir, kMasterKey, "server")), kStateActive);
}

// Sealed once under the fixed test key over the stored desktop profile of
// profile_test.cc; the activation label must keep opening it for good.
constexpr std::string_view kStoredProfile =
    "KVE2:k-9r6GbcrQtaWfcTInu6Vk5i1TAqXIq_VP08qtvsKpSDNdwAK2TtKrWMMTzvtjU23MiSomUctnmI0Dpig5Fut8Wf0"
    "bI7gltHLZ2KOEu0kBvkOv5BaujO7LYdgrY_TRrZKRrGsWHSbGu0bxwZV34ynxDobIB6Pzx3MviKsJbL_vW0Lws9C-w54"
    "MYqqvhRiiVioRWWqR0WPUHYz85uNzP1X6NaLQ4MleuQcu25ktiG5UKrqZsvgzUfzrqrNf9aQ3N5";
constexpr std::string_view kStoredActivation =
    "KVE2:k-9r6GbcrQum6SYe2v8BnFwDLNtl95RDHvqecVXTW-Qak1pRzAVfS6kv-EupwIX0-WQR9WtofweJicieJrVw97v"
    "J5QSWk23lo0xrMbOrxuLc6WhU5hHJTRJxXAKIdSy00psCiTAT_ne5v_x-nZwGjvlYDuiFeLInGCJ0JlLdWNrLiygApd5"
    "SZWiziSjLsC6QHmAiZkLYTLhLhPyfQqC3JWa_p_J6MxaQMJwAV3pBCw";

// Fails if the label, the record's JSON form or the sealing changes in a way that would shut out
// installations already in the field. The same pair must not verify for the other role.
TEST(ActivationRecord, AStoredRecordKeepsOpening) {
  EXPECT_TRUE(VerifyActivation(kMasterKey, "desktop", kStoredProfile, kStoredActivation));
  EXPECT_FALSE(VerifyActivation(kMasterKey, "server", kStoredProfile, kStoredActivation));
}

}  // namespace
}  // namespace kalvento::bootstrap
