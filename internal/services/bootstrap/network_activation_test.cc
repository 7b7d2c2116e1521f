/*
 * Runs workstation pairing against real sealed files in temporary directories and checks, mostly
 * through InspectActivation, the state those files add up to. The path is the pending record, the
 * attempt with its owner, the candidate, the network activation record with the derived profile,
 * and last the activation record. The fixture tests share one directory, pending record and
 * listener, and break or repeat single steps of that path. The last test walks the whole path
 * without the fixture, starting from a document exported by an activated server directory.
 */
#include "internal/services/bootstrap/network_activation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/kernel/keyvault/errors.h"
#include "internal/platform/ossl/random.h"
#include "internal/services/bootstrap/connection_document.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/pairing_test_support.h"

namespace kalvento::bootstrap {
namespace {

using fixtures::Bytes;
using fixtures::kGeneration;
using fixtures::kInvalid;
using fixtures::kMasterKey;
using fixtures::Outcome;
using fixtures::Stream;
using keyvault::fixtures::WriteFile;

class Network : public fixtures::PairingDir {};

// The state stays "awaiting-pairing" from the pending record through Prepare, and only Commit
// turns it into "active". Code that needs to know how far a pairing has got therefore can't tell
// from the state alone.
TEST_F(Network, FilesInTheirOrderDriveTheState) {
  EXPECT_EQ(State(), kStateAwaitingChoice);
  pending = NewPending();
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, pending).has_value());
  EXPECT_EQ(State(), kStateAwaitingPairing);
  ASSERT_TRUE(InitializePairingAttempt(dir, kMasterKey, fixtures::CreateOnce()).has_value());
  EXPECT_EQ(State(), kStateAwaitingPairing);
  Draw();
  EXPECT_EQ(State(), kStateAwaitingPairing);
  Known();
  EXPECT_EQ(State(), kStateAwaitingPairing);
  EXPECT_EQ(LoadPairingCandidateTenant(dir, kMasterKey).value(), "apotheke-1");
  // The pending record already determines the profile, yet the inspection reports an empty one
  // until Prepare has written it to disk.
  EXPECT_EQ(InspectActivation(dir, kMasterKey, "desktop")->profile, Profile{});

  // Prepare leaves the state as it was but makes the derived profile visible. The device token in
  // it comes from the pending record and the CA certificate from the server's listener.
  ASSERT_EQ(Outcome(Prepare()), "ok");
  auto prepared = InspectActivation(dir, kMasterKey, "desktop");
  ASSERT_TRUE(prepared.has_value());
  EXPECT_EQ(prepared->state, kStateAwaitingPairing);
  const Profile derived = NetworkProfile(pending).value();
  EXPECT_EQ(prepared->profile, derived);
  EXPECT_EQ(derived.connection->device_token, pending.bearer);
  EXPECT_EQ(derived.connection->ca_certificate, listener.ca_certificate_pem);

  // The network activation record alone, without the profile.
  const std::string runtime = Read("runtime.sealed");
  // This is the directory as a stop between the two writes of Prepare would leave it. It counts as
  // a pairing still under way, with an empty profile, and not as damage. The saved bytes go back
  // afterwards because Commit below needs the profile.
  std::filesystem::remove(File("runtime.sealed"));
  EXPECT_EQ(State(), kStateAwaitingPairing);
  EXPECT_EQ(InspectActivation(dir, kMasterKey, "desktop")->profile, Profile{});
  WriteFile(File("runtime.sealed"), runtime);

  // Commit changes the state and nothing in the profile, which must still equal the one derived
  // before. The identity read back carries the tenant of the candidate, the device and instance of
  // the pending record, and the enrollment generation.
  ASSERT_EQ(Outcome(Commit()), "ok");
  auto active = InspectActivation(dir, kMasterKey, "desktop");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->state, kStateActive);
  EXPECT_EQ(active->profile, derived);
  const auto identity = LoadNetworkActivationIdentity(dir, kMasterKey).value();
  EXPECT_EQ(identity, (networksetup::Identity{"apotheke-1", pending.device_id, pending.instance_id,
                                              kGeneration}));

  // The activation record without the profile is refused.
  std::filesystem::remove(File("runtime.sealed"));
  EXPECT_EQ(State(), kInvalid);
}

// Each step may be repeated with the same values, as happens when a run is cut short and started
// again. The sealed bytes are compared, not just the outcomes, so a second write that altered a
// file would show.
TEST_F(Network, RepeatedStepsWriteEachFileOnce) {
  Begin();
  Draw();
  Known();
  ASSERT_EQ(Outcome(Prepare()), "ok");
  const std::string network = Read(kNetworkActivationFile);
  const std::string runtime = Read("runtime.sealed");
  ASSERT_EQ(Outcome(Prepare()), "ok");
  EXPECT_EQ(Read(kNetworkActivationFile), network);
  EXPECT_EQ(Read("runtime.sealed"), runtime);
  // Another enrollment generation.
  EXPECT_EQ(Outcome(Prepare("fedcba9876543210fedcba9876543210")),
            keyvault::kErrKeyExists.Message());
  // The two steps refuse another generation differently: Prepare reports that the key exists,
  // because the record on disk holds other values, while Commit reports an invalid profile.
  EXPECT_EQ(Outcome(Commit("fedcba9876543210fedcba9876543210")), kInvalid);

  ASSERT_EQ(Outcome(Commit()), "ok");
  const std::string activation = Read("activation.sealed");
  ASSERT_EQ(Outcome(Commit()), "ok");
  // Prepare still succeeds after Commit when its values match, and neither call disturbs the
  // activation record or the active state.
  ASSERT_EQ(Outcome(Prepare()), "ok");
  EXPECT_EQ(Read("activation.sealed"), activation);
  EXPECT_EQ(State(), kStateActive);
  // Pairing cannot begin again.
  EXPECT_EQ(Outcome(CreatePairingPending(dir, kMasterKey, pending)),
            keyvault::kErrKeyExists.Message());
  // Once the workstation is active, even the candidate that belongs to this pairing can no longer
  // be recorded.
  EXPECT_EQ(Outcome(RecordPairingCandidate(dir, kMasterKey, CandidateFor())), kInvalid);
}

// The candidate is known but nothing has been prepared, so a call that wrongly passed would leave
// a network activation record behind. That is what the check for the file after each case looks
// for.
TEST_F(Network, IdentitiesThatDoNotMatchWriteNothing) {
  Begin();
  Draw();
  Known();
  struct Case {
    const char* name;
    std::string tenant, device, instance, generation;
  };
  // Each row spoils one value and keeps the other three right, so a refusal can be put down to
  // that value. Dropping the first of the 32 digits gives the 31-digit generation, and the
  // upper-case row shows that hex digits are accepted in lower case only.
  const Case cases[] = {
      {"31-digit generation", "apotheke-1", pending.device_id, pending.instance_id,
       kGeneration.substr(1)},
      {"upper-case generation", "apotheke-1", pending.device_id, pending.instance_id,
       "0123456789ABCDEF0123456789abcdef"},
      {"other tenant", "apotheke-2", pending.device_id, pending.instance_id, kGeneration},
      {"other device", "apotheke-1", std::string(32, 'a'), pending.instance_id, kGeneration},
      {"other instance", "apotheke-1", pending.device_id, "instance-2", kGeneration},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Outcome(PrepareNetworkActivation(dir, kMasterKey, c.tenant, c.device, c.instance,
                                               c.generation)),
              kInvalid);
    // Commit answers "invalid" here although there is no network activation record yet. With
    // matching values the same directory gives "key missing" below, so a wrong identity is
    // reported ahead of the missing record.
    EXPECT_EQ(Outcome(CommitNetworkActivation(dir, kMasterKey, c.tenant, c.device, c.instance,
                                              c.generation)),
              kInvalid);
    EXPECT_FALSE(std::filesystem::exists(File(kNetworkActivationFile)));
  }
  // Before the network activation began.
  EXPECT_EQ(Outcome(Commit()), keyvault::kErrKeyMissing.Message());
  EXPECT_EQ(LoadNetworkActivationIdentity(dir, kMasterKey).error(), keyvault::kErrKeyMissing);
}

// The altered files are sealed with the right master key, so the refusal has to come from
// comparing their contents with the other pairing files. Each original is put back afterwards and
// must bring the state back to "awaiting-pairing".
TEST_F(Network, InconsistentFilesAreRefused) {
  Begin();
  Draw();
  Known();
  ASSERT_EQ(Outcome(Prepare()), "ok");
  // A profile whose device token is not the pending record's bearer.
  const std::string runtime = Read("runtime.sealed");
  // Only the device token differs from the derived profile, so this one field is enough to make
  // the directory invalid.
  Profile other = NetworkProfile(pending).value();
  other.connection->device_token = fixtures::kDeviceToken;
  WriteFile(File("runtime.sealed"), *Seal(kMasterKey, other));
  EXPECT_EQ(State(), kInvalid);
  WriteFile(File("runtime.sealed"), runtime);
  EXPECT_EQ(State(), kStateAwaitingPairing);

  // A network activation record whose tenant is not the candidate's: the
  // candidate is recorded again for another pharmacy in a fresh directory.
  const std::string network = Read(kNetworkActivationFile);
  std::filesystem::remove(File(kNetworkActivationFile));
  std::filesystem::remove(File("runtime.sealed"));
  // The altered record starts from the candidate's own progress, so that it differs in the tenant
  // and is otherwise plausible. It gets the generation and is sealed under the progress label
  // joined with the network activation file's name, the label that belongs to that file.
  PairingProgress moved = PairingCandidateProgress(dir, kMasterKey).value();
  moved.tenant = "apotheke-9";
  moved.generation = kGeneration;
  const std::string label = std::string(kProgressLabel) + std::string(kNetworkActivationFile);
  WriteFile(File(kNetworkActivationFile),
            *SealRecord(kMasterKey, label, jsonx::Encode(moved).value()));
  EXPECT_EQ(State(), kInvalid);
  WriteFile(File(kNetworkActivationFile), network);
  EXPECT_EQ(State(), kStateAwaitingPairing);
}

// The same directory is judged by the role asked for: a pending record is invalid for a server and
// an ordinary pairing under way for a desktop.
TEST_F(Network, PairingFilesBelongToWorkstationsOnly) {
  // A server directory holding pairing.sealed.
  pending = NewPending();
  ASSERT_TRUE(CreatePairingPending(dir, kMasterKey, pending).has_value());
  EXPECT_EQ(State("server"), kInvalid);
  EXPECT_EQ(State("desktop"), kStateAwaitingPairing);

  // Anything named pairing-candidate.sealed, for either role.
  const std::string server = root / "server";
  ASSERT_TRUE(keyvault::EnsurePrivateDirectory(server).has_value());
  ASSERT_TRUE(PrepareActivation(server, kMasterKey, fixtures::ServerProfile()).has_value());
  // Two directories, two kinds of entry and two roles make eight refusals. Neither an empty file
  // nor a directory holds a record that could be opened, so the mere presence of the name must be
  // enough.
  for (const std::string& d : {dir, server}) {
    for (bool as_dir : {false, true}) {
      SCOPED_TRACE(d + (as_dir ? " directory" : " empty file"));
      const std::string path = d + "/" + std::string(kPairingCandidateFile);
      if (as_dir) {
        std::filesystem::create_directory(path);
      } else {
        WriteFile(path, "");
      }
      EXPECT_EQ(InspectActivation(d, kMasterKey, "desktop").error(), kErrInvalidProfile);
      EXPECT_EQ(InspectActivation(d, kMasterKey, "server").error(), kErrInvalidProfile);
      // The name has to be free again before the next pass puts the other kind of entry there. The
      // check after the loops shows that the refusals left the workstation's pairing as it was.
      std::filesystem::remove(path);
    }
  }
  EXPECT_EQ(State("desktop"), kStateAwaitingPairing);
}

// The demo flag has to agree in the pending record, the candidate and the tenant given to both
// steps. It ends up in the profile's connection, and the pending record can still be loaded after
// activation and still says demo.
TEST_F(Network, ADemoServerPairsAsTheDemoTenant) {
  Begin(true);
  Draw();
  Known(true);
  EXPECT_EQ(LoadPairingCandidateTenant(dir, kMasterKey).value(), "demo");
  ASSERT_EQ(Outcome(Prepare(kGeneration, "demo")), "ok");
  ASSERT_EQ(Outcome(Commit(kGeneration, "demo")), "ok");
  auto active = InspectActivation(dir, kMasterKey, "desktop");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->state, kStateActive);
  EXPECT_TRUE(active->profile.connection->demo);
  EXPECT_TRUE(PendingDemo(LoadPairingPending(dir, kMasterKey).value()).value());
}

// From an empty workstation directory to "active", with the document a
// real server directory exports, the owner repaired at every step as the
// pairing controller does.
TEST(NetworkWalk, FromNothingToActive) {
  keyvault::fixtures::TempDir root;
  const std::string server = root / "server";
  const std::string desk = root / "desk";
  const clock::Instant now = fixtures::kPairingNow;

  ASSERT_TRUE(PrepareActivation(server, kMasterKey, fixtures::ServerProfile()).has_value());
  ASSERT_TRUE(CommitActivation(server, kMasterKey, "server").has_value());
  const Inspection served = InspectActivation(server, kMasterKey, "server").value();
  ASSERT_EQ(served.state, kStateActive);
  const std::string document =
      ExportServerConnectionMode(*served.profile.listener, now, false).value();

  // Resuming the owner must succeed at every stage, including before the first pairing file exists
  // and after activation. A failed ASSERT leaves only this lambda, so the test body goes on to its
  // next line.
  const auto step = [&](std::string_view want) {
    ASSERT_TRUE(ResumePairingAttemptOwner(desk, kMasterKey).has_value());
    auto got = InspectActivation(desk, kMasterKey, "desktop");
    ASSERT_TRUE(got.has_value()) << got.error().Message();
    EXPECT_EQ(got->state, want);
  };
  step(kStateAwaitingChoice);
  PairingInput input;
  input.server_connection = document;
  input.device_name = "Rezeptur";
  input.instance_id = "instance-7";
  input.instance_secret = encoding::kRawURLBase64.Encode(Bytes(32, 0x33));
  input.account_origin = "https://accounts.example.com";
  const PairingPending pending =
      NewPairingPending(input, now, [](std::size_t n) { return ossl::RandomBytes(n); }).value();
  ASSERT_TRUE(CreatePairingPending(desk, kMasterKey, pending).has_value());
  step(kStateAwaitingPairing);
  ASSERT_TRUE(InitializePairingAttempt(desk, kMasterKey, fixtures::CreateOnce()).has_value());
  step(kStateAwaitingPairing);

  const networksetup::CandidateWindow window = fixtures::WindowAt(now);
  const PairingAttempt attempt =
      CreatePairingAttempt(desk, kMasterKey, Stream(Bytes(48, 0x21)), window).value();
  step(kStateAwaitingPairing);
  // The candidate must repeat the attempt's id and expiry and the pending record's device id,
  // instance id and device name, or it is refused. It starts out neither approved nor consumed.
  networksetup::Candidate candidate{
      attempt.current->id, "apotheke-1",        "Apotheke am Markt", "user-9", pending.device_id,
      pending.instance_id, pending.device_name, window.expires_at,   false,    false};
  ASSERT_TRUE(RecordPairingCandidate(desk, kMasterKey, candidate).has_value());
  candidate.approved = true;
  // Recording the same candidate again with a flag raised is how the pairing advances; the id and
  // the identities stay the same.
  ASSERT_TRUE(RecordPairingCandidate(desk, kMasterKey, candidate).has_value());
  step(kStateAwaitingPairing);

  const networksetup::Identity identity{"apotheke-1", pending.device_id, pending.instance_id,
                                        kGeneration};
  ASSERT_TRUE(PrepareNetworkActivation(desk, kMasterKey, identity.tenant, identity.device_id,
                                       identity.instance_id, identity.enrollment_generation)
                  .has_value());
  step(kStateAwaitingPairing);
  // The candidate is marked consumed between Prepare and Commit, so the profile is already on disk
  // by the time the server's side is used up.
  candidate.consumed = true;
  ASSERT_TRUE(RecordPairingCandidate(desk, kMasterKey, candidate).has_value());
  ASSERT_TRUE(CommitNetworkActivation(desk, kMasterKey, identity.tenant, identity.device_id,
                                      identity.instance_id, identity.enrollment_generation)
                  .has_value());
  step(kStateActive);
  EXPECT_EQ(LoadNetworkActivationIdentity(desk, kMasterKey).value(), identity);
  // The origin and CA certificate have travelled from the server's listener through the exported
  // document and the pending record into this profile. Comparing them with the listener covers the
  // whole way.
  const Profile profile = InspectActivation(desk, kMasterKey, "desktop")->profile;
  EXPECT_EQ(profile.connection->origin, served.profile.listener->origin);
  EXPECT_EQ(profile.connection->ca_certificate, served.profile.listener->ca_certificate_pem);
  EXPECT_EQ(profile.connection->device_token, pending.bearer);
}

}  // namespace
}  // namespace kalvento::bootstrap
