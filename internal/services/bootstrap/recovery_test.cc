#include "internal/services/bootstrap/recovery.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/keyvault_test_support.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/bootstrap_test_support.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/pairing_attempt.h"
#include "internal/services/bootstrap/pairing_pending.h"
#include "internal/services/bootstrap/pairing_progress.h"
#include "internal/services/bootstrap/recovery_transitions.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::bootstrap {
namespace {

using fixtures::DigestOf;
using fixtures::kMasterKey;
using keyvault::fixtures::ReadFile;
using keyvault::fixtures::TempDir;
using keyvault::fixtures::WriteFile;

// Two query parameters: the "&" between them is escaped in the hashed form.
DatabaseTarget Target(int n) {
  return {"postgres", "postgres://kalvento:secret@127.0.0.1:5432/restore_" + std::to_string(n) +
                          "?sslmode=disable&connect_timeout=5"};
}

RecoveryEvidence Evidence(std::string op) {
  return {std::move(op), "backup-1", "safety-1", DigestOf(1), DigestOf(2)};
}

const Digest32 kExpected = DigestOf(7);

std::string Error(const errs::Result<DatabaseRecovery>& r) {
  return r ? "ok " + r->phase : r.error().Message();
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(PrepareActivation(dir, kMasterKey, profile).has_value());
    ASSERT_TRUE(CommitActivation(dir, kMasterKey, "server").has_value());
  }

  DatabaseTarget Initial() const { return {"postgres", profile.postgres->dsn}; }

  errs::Result<DatabaseRecovery> Prepare(const DatabaseTarget& source, int target,
                                         const std::string& op) {
    return PrepareVerifiedDatabaseRecovery(dir, kMasterKey, "server", source, Target(target),
                                           Evidence(op), kExpected);
  }
  // One whole generation: prepare, import, activate.
  errs::Result<DatabaseRecovery> Generation(const DatabaseTarget& source, int target,
                                            const std::string& op) {
    KV_TRY(Prepare(source, target, op));
    KV_TRY(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", op, kExpected));
    return ActivateDatabaseRecovery(dir, kMasterKey, "server", op, kExpected);
  }

  std::string State() {
    auto got = InspectActivation(dir, kMasterKey, "server");
    return got ? got->state : got.error().Message();
  }

  // Every file of the directory with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
      out[e.path().filename().string()] = ReadFile(e.path().string());
    }
    return out;
  }
  std::string File(std::uint64_t generation, std::string_view kind) const {
    return dir + "/" + RecoveryFileName(generation, kind);
  }

  TempDir root;
  std::string dir = root / "install";
  Profile profile = fixtures::ServerProfile();
};

TEST(RecoveryLabels, AreFixedAndDistinct) {
  // A changed label makes every existing file unreadable.
  const std::map<std::string_view, std::string_view> labels = {
      {kRecoveryIntentLabel, "kalvento.bootstrap.database-recovery.intent.v1"},
      {kRecoveryStateLabel, "kalvento.bootstrap.database-recovery.state.v1"},
      {kRecoveryActivationLabel, "kalvento.bootstrap.database-recovery.activation.v1"},
      {kFenceLabel, "kalvento.bootstrap.restore-fence.v1"},
      {kServerRecoveryLabel, "kalvento.bootstrap.server-recovery.v1"},
      {kPairingPendingLabel, "kalvento.bootstrap.pairing-pending.v2."},
      {kAttemptLabel, "kalvento.bootstrap.pairing-attempt.v1.desktop."},
      {kProgressLabel, "kalvento.bootstrap.pairing-progress.v2.desktop."},
      {kProfileLabel, "kalvento.bootstrap.runtime-profile.v1."},
      {kActivationLabel, "kalvento.bootstrap.activation.v1."},
  };
  std::set<std::string_view> seen;
  for (const auto& [label, want] : labels) {
    EXPECT_EQ(label, want);
    EXPECT_TRUE(seen.insert(label).second) << label;
  }
  EXPECT_EQ(labels.size(), 10u);
}

TEST(RecoveryRecords, HaveTheirJsonFormAndRedactedText) {
  DatabaseRecovery r;
  r.version = 1;
  r.role = "server";
  r.generation = 3;
  r.phase = "prepared";
  r.target = {"postgres", "x?a=1&b=<2>"};
  auto json = EncodeRecoveryRecord(r);
  ASSERT_TRUE(json.has_value());
  EXPECT_TRUE(json->starts_with(R"({"Version":1,"Role":"server","Installation":[0,0,)"));
  EXPECT_NE(
      json->find(R"("Generation":3,"Phase":"prepared","InitialSource":{"Driver":"","DSN":""})"),
      std::string::npos);
  EXPECT_NE(json->find(R"("DSN":"x?a=1\u0026b=\u003c2\u003e")"), std::string::npos);
  DatabaseRecovery back;
  ASSERT_TRUE(DecodeRecoveryRecord(*json, back).has_value());
  EXPECT_EQ(back, r);
  // Exact member names, nothing unknown, one value.
  for (const std::string& bad :
       {std::string(R"({"version":1})"), std::string(R"({"Extra":1})"), *json + "{}"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(DecodeRecoveryRecord(bad, back).error(), kErrInvalidProfile);
  }
  std::ostringstream text;
  text << r << " " << r.target << " " << r.evidence << " " << ServerRecovery{};
  EXPECT_EQ(text.str(),
            "database recovery (redacted) database target (redacted) server recovery evidence "
            "(redacted) server recovery state (redacted)");
  EXPECT_EQ(RecoveryFileName(1, "intent"), "database-restore-00000000000000000001.intent.sealed");
}

TEST(RecoveryRecords, CheckEvidence) {
  struct Case {
    const char* name;
    RecoveryEvidence evidence;
    bool valid;
  };
  const std::string id128(128, 'a');
  const Case cases[] = {
      {"plain", Evidence("op-1"), true},
      {"128 characters", {id128, "b", "c", DigestOf(1), DigestOf(1)}, true},
      {"129 characters", {id128 + "a", "b", "c", DigestOf(1), DigestOf(1)}, false},
      {"slash", {"a/b", "b", "c", DigestOf(1), DigestOf(1)}, false},
      {"blank", {"a b", "b", "c", DigestOf(1), DigestOf(1)}, false},
      {"dot", {".", "b", "c", DigestOf(1), DigestOf(1)}, false},
      {"dots", {"a", "..", "c", DigestOf(1), DigestOf(1)}, false},
      {"empty", {"a", "b", "", DigestOf(1), DigestOf(1)}, false},
      {"zero safety digest", {"a", "b", "c", DigestOf(1), DigestOf(0)}, false},
      {"zero backup digest", {"a", "b", "c", DigestOf(0), DigestOf(1)}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ValidRecoveryEvidence(c.evidence), c.valid);
  }
}

TEST_F(Recovery, EmptyDirectoryHasNoGeneration) {
  EXPECT_EQ(DatabaseRecoveryGeneration(dir).value(), 0u);
  EXPECT_EQ(DatabaseRecoveryGeneration(root / "missing").value(), 0u);
  EXPECT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server").value(), DatabaseRecovery{});
  EXPECT_EQ(InspectDatabaseRecoverySource(dir, kMasterKey, "server").error(), kErrInvalidProfile);
  EXPECT_FALSE(RecoveryFootprint(dir).value());
  EXPECT_EQ(InspectServerRecovery(dir, kMasterKey).value(), ServerRecovery{});
  EXPECT_EQ(InspectServerRecoverySource(dir, kMasterKey).error(), kErrInvalidProfile);
  EXPECT_EQ(State(), kStateActive);
}

TEST_F(Recovery, ScanWantsWellFormedNames) {
  struct Case {
    std::string name;
    bool refused;
  };
  const Case cases[] = {
      {"database-restore-0000000000000000001.intent.sealed", true},   // 19 digits
      {"database-restore-00000000000000000000.intent.sealed", true},  // generation 0
      {"database-restore-00000000000000001025.state.sealed", true},
      {"database-restore-00000000000000000001.final.sealed", true},
      {"database-restore-00000000000000000001.intent.seald", true},
      {"database-restore-00000000000000000001.intent.sealed.x", true},
      {"database-restore-+0000000000000000001.intent.sealed", true},
      {"database-restore", false},
      {"database-restore00000000000000000001.intent.sealed", false},  // no dash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(dir + "/" + c.name, "x");
    auto scanned = DatabaseRecoveryGeneration(dir);
    if (c.refused) {
      EXPECT_EQ(scanned.error(), kErrInvalidProfile);
      EXPECT_EQ(State(), kErrInvalidProfile.Message());
    } else {
      EXPECT_EQ(scanned.value(), 0u);
      EXPECT_EQ(State(), kStateActive);
    }
    std::filesystem::remove(dir + "/" + c.name);
  }
  WriteFile(File(1024, "activation"), "x");
  EXPECT_EQ(DatabaseRecoveryGeneration(dir).value(), 1024u);
}

TEST_F(Recovery, GenerationsSwitchTheDatabaseAndChain) {
  const std::string stored = ReadFile(dir + "/runtime.sealed");
  auto prepared = Prepare(Initial(), 1, "op-1");
  ASSERT_TRUE(prepared.has_value()) << prepared.error().Message();
  EXPECT_EQ(prepared->generation, 1u);
  EXPECT_EQ(prepared->phase, kPhasePrepared);
  EXPECT_EQ(State(), kErrRecoveryMaintenance.Message());
  ASSERT_EQ(Error(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected)),
            "ok imported");
  EXPECT_EQ(State(), kErrRecoveryMaintenance.Message());
  auto first = ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected);
  ASSERT_EQ(Error(first), "ok activated");

  auto active = InspectActivation(dir, kMasterKey, "server");
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(active->state, kStateActive);
  EXPECT_EQ(active->profile.postgres->dsn, Target(1).dsn);
  EXPECT_EQ(active->profile.listener, profile.listener);
  EXPECT_EQ(ReadFile(dir + "/runtime.sealed"), stored);
  EXPECT_EQ(InspectOriginalActivation(dir, kMasterKey, "server")->profile, profile);

  // Generation 2 starts from generation 1's target and names its digest;
  // the escaped "&" and "<" are hashed the same way on every reading.
  EXPECT_EQ(Error(Prepare(Initial(), 2, "op-2")), keyvault::kErrReadbackMismatch.Message());
  EXPECT_EQ(Error(Prepare(Target(1), 2, "op-1")), keyvault::kErrReadbackMismatch.Message());
  auto second = Prepare(Target(1), 2, "op-2");
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->generation, 2u);
  EXPECT_EQ(second->previous_activation, DatabaseRecoveryDigest(*first));
  EXPECT_EQ(second->initial_source, Initial());
  auto source = InspectDatabaseRecoverySource(dir, kMasterKey, "server");
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->profile.postgres->dsn, Target(1).dsn);
  ASSERT_EQ(Error(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-2", kExpected)),
            "ok imported");
  ASSERT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-2", kExpected)),
            "ok activated");
  EXPECT_EQ(InspectActivation(dir, kMasterKey, "server")->profile.postgres->dsn, Target(2).dsn);
  EXPECT_EQ(ReadFile(dir + "/runtime.sealed"), stored);
}

TEST_F(Recovery, RepeatedCallsWriteNothing) {
  auto first = Prepare(Initial(), 1, "op-1");
  ASSERT_TRUE(first.has_value());
  auto files = Files();
  EXPECT_EQ(Prepare(Initial(), 1, "op-1").value(), *first);
  EXPECT_EQ(Files(), files);
  // Another target while generation 1 is still prepared.
  EXPECT_EQ(Error(Prepare(Initial(), 2, "op-9")), keyvault::kErrReadbackMismatch.Message());

  auto imported = RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected);
  ASSERT_TRUE(imported.has_value());
  files = Files();
  EXPECT_EQ(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected).value(),
            *imported);
  EXPECT_EQ(Prepare(Initial(), 1, "op-1").value(), *imported);
  EXPECT_EQ(Files(), files);

  auto activated = ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected);
  ASSERT_TRUE(activated.has_value());
  files = Files();
  EXPECT_EQ(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected).value(),
            *activated);
  EXPECT_EQ(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected).value(),
            *activated);
  EXPECT_EQ(Files(), files);
}

TEST_F(Recovery, RefusesWrongArgumentsWithoutWriting) {
  const auto files = Files();
  struct Case {
    const char* name;
    DatabaseTarget source;
    DatabaseTarget target;
    Digest32 expected;
  };
  const Case cases[] = {
      {"source not the profile's", Target(5), Target(1), kExpected},
      {"source equals target", Initial(), Initial(), kExpected},
      {"zero expected digest", Initial(), Target(1), Digest32{}},
      {"unparsable target", Initial(), {"postgres", "host=a port=x"}, kExpected},
      {"other driver", Initial(), {"mysql", Target(1).dsn}, kExpected},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Error(PrepareVerifiedDatabaseRecovery(dir, kMasterKey, "server", c.source, c.target,
                                                    Evidence("op-1"), c.expected)),
              kErrInvalidProfile.Message());
  }
  EXPECT_EQ(Error(PrepareVerifiedDatabaseRecovery(dir, kMasterKey, "desktop", Initial(), Target(1),
                                                  Evidence("op-1"), kExpected)),
            kErrInvalidProfile.Message());
  EXPECT_EQ(Error(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected)),
            keyvault::kErrReadbackMismatch.Message());
  EXPECT_EQ(Files(), files);

  // Wrong digests and operations leave generation 1 prepared.
  ASSERT_TRUE(Prepare(Initial(), 1, "op-1").has_value());
  for (const auto& [op, digest] : std::vector<std::pair<std::string, Digest32>>{
           {"op-1", DigestOf(8)}, {"op-1", Digest32{}}, {"op-2", kExpected}}) {
    SCOPED_TRACE(op);
    EXPECT_EQ(Error(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", op, digest)),
              keyvault::kErrReadbackMismatch.Message());
    EXPECT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", op, digest)),
              keyvault::kErrReadbackMismatch.Message());
  }
  // The import must be recorded before the activation.
  EXPECT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected)),
            keyvault::kErrReadbackMismatch.Message());
  EXPECT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server")->phase, kPhasePrepared);
}

TEST_F(Recovery, EveryCrashWindowResumes) {
  // Interrupted after the intent file: only the intent is there.
  ASSERT_TRUE(Prepare(Initial(), 1, "op-1").has_value());
  const std::string state_prepared = ReadFile(File(1, "state"));
  std::filesystem::remove(File(1, "state"));
  EXPECT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server")->phase, kPhasePrepared);
  EXPECT_EQ(State(), kErrRecoveryMaintenance.Message());
  EXPECT_EQ(Error(Prepare(Initial(), 2, "op-1")), keyvault::kErrReadbackMismatch.Message());
  ASSERT_EQ(Error(Prepare(Initial(), 1, "op-1")), "ok prepared");
  EXPECT_TRUE(std::filesystem::exists(File(1, "state")));

  // The same window, finished by the import instead.
  std::filesystem::remove(File(1, "state"));
  ASSERT_EQ(Error(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected)),
            "ok imported");

  // Interrupted between the two writes of an activation: the activation
  // file is there, the state still says imported.
  const std::string state_imported = ReadFile(File(1, "state"));
  ASSERT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected)),
            "ok activated");
  WriteFile(File(1, "state"), state_imported);
  EXPECT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server")->phase, kPhaseImported);
  EXPECT_EQ(State(), kErrRecoveryMaintenance.Message());
  ASSERT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected)),
            "ok activated");
  EXPECT_EQ(State(), kStateActive);

  // States no operation leaves are refused.
  const std::string state_activated = ReadFile(File(1, "state"));
  const std::string activation = ReadFile(File(1, "activation"));
  std::filesystem::remove(File(1, "state"));
  EXPECT_EQ(State(), kErrInvalidProfile.Message());  // intent and activation only
  WriteFile(File(1, "state"), state_prepared);
  EXPECT_EQ(State(), kErrInvalidProfile.Message());  // prepared beside an activation
  std::filesystem::remove(File(1, "activation"));
  WriteFile(File(1, "state"), state_activated);
  EXPECT_EQ(State(), kErrInvalidProfile.Message());  // activated without one
  WriteFile(File(1, "activation"), activation);
  EXPECT_EQ(State(), kStateActive);
}

TEST_F(Recovery, AKilledWriterIsFinishedByTheNextCall) {
  for (const int delay_us : {0, 300, 1000, 3000, 6000, 12000, 25000}) {
    SCOPED_TRACE(delay_us);
    dir = root / ("killed-" + std::to_string(delay_us));
    ASSERT_TRUE(PrepareActivation(dir, kMasterKey, profile).has_value());
    ASSERT_TRUE(CommitActivation(dir, kMasterKey, "server").has_value());
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const bool done = Generation(Initial(), 1, "op-1").has_value();
      ::_exit(done ? 0 : 1);
    }
    ::usleep(static_cast<useconds_t>(delay_us));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Wherever the writer stopped, the same calls take it to the end.
    EXPECT_EQ(Error(Generation(Initial(), 1, "op-1")), "ok activated");
    EXPECT_EQ(State(), kStateActive);
  }
}

TEST_F(Recovery, ADifferentActivationFileIsRefused) {
  ASSERT_TRUE(Prepare(Initial(), 1, "op-1").has_value());
  auto imported = RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected);
  ASSERT_TRUE(imported.has_value());
  DatabaseRecovery other = *imported;
  other.phase = std::string(kPhaseActivated);
  other.evidence.backup_id = "backup-2";
  auto sealed = SealRecoveryRecord(kMasterKey, kRecoveryActivationLabel, other);
  ASSERT_TRUE(keyvault::CreateCiphertext(File(1, "activation"), *sealed, kRecoveryFileCap));
  EXPECT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected)),
            keyvault::kErrReadbackMismatch.Message());
}

TEST_F(Recovery, BrokenChainsAndBindingsAreRefused) {
  ASSERT_TRUE(Generation(Initial(), 1, "op-1").has_value());
  ASSERT_TRUE(Generation(Target(1), 2, "op-2").has_value());
  ASSERT_EQ(State(), kStateActive);

  // A gap: generation 2's files under the name of generation 3.
  for (std::string_view kind : {kKindIntent, kKindState, kKindActivation}) {
    std::filesystem::rename(File(2, kind), File(3, kind));
  }
  EXPECT_EQ(DatabaseRecoveryGeneration(dir).value(), 3u);
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
  for (std::string_view kind : {kKindIntent, kKindState, kKindActivation}) {
    std::filesystem::rename(File(3, kind), File(2, kind));
  }
  ASSERT_EQ(State(), kStateActive);

  // A state file copied in from generation 1 opens but does not match.
  const std::string state2 = ReadFile(File(2, "state"));
  WriteFile(File(2, "state"), ReadFile(File(1, "state")));
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
  WriteFile(File(2, "state"), state2);

  // A new sealing of the same profile breaks every binding.
  const std::string stored = ReadFile(dir + "/runtime.sealed");
  const std::string resealed = *Seal(kMasterKey, profile);
  WriteFile(dir + "/runtime.sealed", resealed);
  WriteFile(dir + "/activation.sealed", *SealActivation(kMasterKey, "server", resealed));
  EXPECT_EQ(InspectOriginalActivation(dir, kMasterKey, "server")->state, kStateActive);
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
  WriteFile(dir + "/runtime.sealed", stored);
  WriteFile(dir + "/activation.sealed", *SealActivation(kMasterKey, "server", stored));
  ASSERT_EQ(State(), kStateActive);

  // So does moving the directory.
  const std::string moved = root / "moved";
  std::filesystem::rename(dir, moved);
  auto there = InspectActivation(moved, kMasterKey, "server");
  EXPECT_EQ(there.error(), kErrInvalidProfile);
}

TEST_F(Recovery, StateRecordsMayDifferFromTheirIntentOnlyInPhaseAndDigest) {
  ASSERT_TRUE(Prepare(Initial(), 1, "op-1").has_value());
  DatabaseRecovery state = InspectDatabaseRecovery(dir, kMasterKey, "server").value();
  state.evidence.operation_id = "op-x";
  WriteFile(File(1, "state"), *SealRecoveryRecord(kMasterKey, kRecoveryStateLabel, state));
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
  state.evidence.operation_id = "op-1";
  state.phase = std::string(kPhaseImported);
  state.target_digest = kExpected;
  WriteFile(File(1, "state"), *SealRecoveryRecord(kMasterKey, kRecoveryStateLabel, state));
  EXPECT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server")->phase, kPhaseImported);
  // Activated with a target digest other than the expected one.
  state.phase = std::string(kPhaseActivated);
  state.target_digest = DigestOf(9);
  EXPECT_FALSE(ValidRecovery(state, profile, BindingOf(dir, ReadFile(dir + "/runtime.sealed"))));
  // Sealed under another kind's label, the state does not open.
  state.target_digest = kExpected;
  state.phase = std::string(kPhaseImported);
  WriteFile(File(1, "state"), *SealRecoveryRecord(kMasterKey, kRecoveryIntentLabel, state));
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
}

TEST_F(Recovery, TheLastGenerationIs1024) {
  // Generations 1 to 1023 written directly, chained as the operations
  // chain them; the operations then take the chain to its end.
  const RecoveryBinding binding = BindingOf(dir, ReadFile(dir + "/runtime.sealed"));
  DatabaseRecovery previous;
  for (std::uint64_t g = 1; g <= 1023; ++g) {
    DatabaseRecovery r;
    r.version = 1;
    r.role = "server";
    r.installation = binding.installation;
    r.activation = binding.activation;
    r.generation = g;
    r.phase = std::string(kPhasePrepared);
    r.initial_source = Initial();
    r.source = g == 1 ? Initial() : Target(static_cast<int>(g - 1));
    r.target = Target(static_cast<int>(g));
    if (g > 1) r.previous_activation = DatabaseRecoveryDigest(previous);
    r.evidence = Evidence("op-" + std::to_string(g));
    r.expected_target_digest = kExpected;
    // Plain writes: the chain is read as it is; flushing adds nothing here.
    WriteFile(File(g, kKindIntent), *SealRecoveryRecord(kMasterKey, kRecoveryIntentLabel, r));
    r.phase = std::string(kPhaseActivated);
    r.target_digest = kExpected;
    WriteFile(File(g, kKindState), *SealRecoveryRecord(kMasterKey, kRecoveryStateLabel, r));
    WriteFile(File(g, kKindActivation),
              *SealRecoveryRecord(kMasterKey, kRecoveryActivationLabel, r));
    previous = r;
  }
  ASSERT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server")->generation, 1023u);
  auto last = Generation(Target(1023), 1024, "op-1024");
  ASSERT_EQ(Error(last), "ok activated");
  EXPECT_EQ(last->generation, 1024u);
  const auto files = Files();
  EXPECT_EQ(Error(Prepare(Target(1024), 1025, "op-1025")), kErrInvalidProfile.Message());
  EXPECT_EQ(Files(), files);
  EXPECT_EQ(InspectActivation(dir, kMasterKey, "server")->profile.postgres->dsn, Target(1024).dsn);
}

// The server recovery fence.

class Fence : public Recovery {
 protected:
  ServerRecovery Pending() const {
    const RecoveryBinding b = BindingOf(dir, ReadFile(dir + "/runtime.sealed"));
    return ServerRecovery{1,
                          b.installation,
                          b.activation,
                          1,
                          std::string(kPhasePrepared),
                          profile.postgres->dsn,
                          Target(1).dsn,
                          Evidence("op-1"),
                          {}};
  }
  RecoveryBinding Binding() const { return BindingOf(dir, ReadFile(dir + "/runtime.sealed")); }
};

TEST_F(Fence, APendingRecoveryStopsTheRuntimeAndEveryTransition) {
  ASSERT_TRUE(fixtures::WriteFence(dir, kMasterKey, Binding(), Pending()).has_value());
  EXPECT_TRUE(RecoveryFootprint(dir).value());
  EXPECT_EQ(State(), kErrRecoveryMaintenance.Message());
  EXPECT_EQ(InspectServerRecovery(dir, kMasterKey).value(), Pending());
  auto source = InspectServerRecoverySource(dir, kMasterKey);
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->profile, profile);
  EXPECT_EQ(source->record, Pending());

  const auto files = Files();
  EXPECT_EQ(Error(Prepare(Initial(), 1, "op-1")), kErrInvalidProfile.Message());
  EXPECT_EQ(Error(RecordDatabaseRecoveryImport(dir, kMasterKey, "server", "op-1", kExpected)),
            kErrInvalidProfile.Message());
  EXPECT_EQ(Error(ActivateDatabaseRecovery(dir, kMasterKey, "server", "op-1", kExpected)),
            kErrInvalidProfile.Message());
  EXPECT_EQ(InspectDatabaseRecovery(dir, kMasterKey, "server").error(), kErrInvalidProfile);
  EXPECT_EQ(Files(), files);
}

TEST_F(Fence, InvalidFencesAreRefused) {
  struct Case {
    const char* name;
    std::function<void(RecoveryBinding&, ServerRecovery&)> change;
  };
  const Case cases[] = {
      {"generation 2", [](RecoveryBinding&, ServerRecovery& s) { s.generation = 2; }},
      {"activated",
       [](RecoveryBinding&, ServerRecovery& s) {
         s.phase = std::string(kPhaseActivated);
         s.target_digest = DigestOf(3);
       }},
      {"target is the source",
       [](RecoveryBinding&, ServerRecovery& s) { s.target_dsn = s.source_dsn; }},
      {"source not the profile's",
       [](RecoveryBinding&, ServerRecovery& s) { s.source_dsn = Target(4).dsn; }},
      {"imported with zero digest",
       [](RecoveryBinding&, ServerRecovery& s) { s.phase = std::string(kPhaseImported); }},
      {"fence of another directory",
       [](RecoveryBinding& b, ServerRecovery&) { b.installation = DigestOf(5); }},
      {"fence of another profile",
       [](RecoveryBinding& b, ServerRecovery&) { b.activation = DigestOf(5); }},
      {"state of another directory",
       [](RecoveryBinding&, ServerRecovery& s) { s.installation = DigestOf(5); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecoveryBinding binding = Binding();
    ServerRecovery state = Pending();
    c.change(binding, state);
    ASSERT_TRUE(fixtures::WriteFence(dir, kMasterKey, binding, state).has_value());
    EXPECT_EQ(State(), kErrInvalidProfile.Message());
    EXPECT_EQ(InspectServerRecovery(dir, kMasterKey).error(), kErrInvalidProfile);
    std::filesystem::remove(dir + "/restore-fence.sealed");
    std::filesystem::remove(dir + "/restore-state.sealed");
  }
  // Imported with a digest is a valid pending recovery.
  ServerRecovery imported = Pending();
  imported.phase = std::string(kPhaseImported);
  imported.target_digest = DigestOf(3);
  ASSERT_TRUE(fixtures::WriteFence(dir, kMasterKey, Binding(), imported).has_value());
  EXPECT_EQ(State(), kErrRecoveryMaintenance.Message());
}

TEST_F(Fence, FootprintsAloneOrOversizedAreRefused) {
  const auto fence = *SealRecoveryRecord(kMasterKey, kFenceLabel, Binding());
  WriteFile(dir + "/restore-fence.sealed", fence);
  EXPECT_TRUE(RecoveryFootprint(dir).value());
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
  EXPECT_EQ(InspectServerRecoverySource(dir, kMasterKey).error(), kErrInvalidProfile);
  WriteFile(dir + "/restore-fence.sealed", std::string(65537, 'x'));
  EXPECT_EQ(RecoveryFootprint(dir).error(), kErrInvalidProfile);
  std::filesystem::remove(dir + "/restore-fence.sealed");
  WriteFile(dir + "/restore-state.sealed", "");
  EXPECT_EQ(RecoveryFootprint(dir).error(), kErrInvalidProfile);
}

TEST_F(Fence, OnlyAnActiveServerMayCarryRecoveryFiles) {
  // Not yet active: no activation record beside a valid fence.
  ASSERT_TRUE(fixtures::WriteFence(dir, kMasterKey, Binding(), Pending()).has_value());
  const std::string activation = ReadFile(dir + "/activation.sealed");
  std::filesystem::remove(dir + "/activation.sealed");
  EXPECT_EQ(State(), kErrInvalidProfile.Message());
  EXPECT_EQ(InspectServerRecovery(dir, kMasterKey).error(), kErrInvalidProfile);
  EXPECT_EQ(InspectServerRecoverySource(dir, kMasterKey).error(), kErrInvalidProfile);
  // A generation beside an installation that is not active.
  std::filesystem::remove(dir + "/restore-fence.sealed");
  std::filesystem::remove(dir + "/restore-state.sealed");
  WriteFile(dir + "/activation.sealed", activation);
  ASSERT_TRUE(Prepare(Initial(), 1, "op-1").has_value());
  std::filesystem::remove(dir + "/activation.sealed");
  EXPECT_EQ(State(), kErrInvalidProfile.Message());

  // A workstation directory holding a fence file.
  const std::string desk = root / "desk";
  ASSERT_TRUE(PrepareActivation(desk, kMasterKey, fixtures::DesktopProfile()).has_value());
  ASSERT_TRUE(CommitActivation(desk, kMasterKey, "desktop").has_value());
  WriteFile(desk + "/restore-fence.sealed", "x");
  EXPECT_EQ(InspectActivation(desk, kMasterKey, "desktop").error(), kErrInvalidProfile);
}

}  // namespace
}  // namespace kalvento::bootstrap
