/*
 * Reads the recovery records in an installation directory and accepts them only if they fit the
 * active installation and one another. Database recoveries form a chain of numbered generations,
 * found by file name and checked from 1 upwards, each against the one below. A server recovery is
 * a pair of files, the fence and its state, which must exist together. Both start from ActiveBase,
 * but the database path goes through DatabaseRecoveryBase, which refuses as soon as a fence file
 * is present. A missing file often has a meaning of its own here, so it is told apart from other
 * read failures.
 */
#include "internal/services/bootstrap/recovery.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/services/bootstrap/activation.h"
#include "internal/services/bootstrap/errors.h"
#include "internal/services/bootstrap/install_paths.h"

namespace kalvento::bootstrap {
namespace {

// The generation a well-formed recovery file name carries; 0 otherwise.
std::uint64_t GenerationOfName(std::string_view name) {
  // The caller must have checked the prefix: substr throws if the name is shorter than it. What
  // follows has to be twenty digits, a kind and "sealed", parted by exactly two dots.
  std::string_view rest = name.substr(kRecoveryFilePrefix.size());
  const std::size_t first = rest.find('.');
  if (first == std::string_view::npos) return 0;
  const std::size_t second = rest.find('.', first + 1);
  if (second == std::string_view::npos || rest.find('.', second + 1) != std::string_view::npos) {
    return 0;
  }
  const std::string_view digits = rest.substr(0, first);
  const std::string_view kind = rest.substr(first + 1, second - first - 1);
  if (digits.size() != 20 || rest.substr(second + 1) != "sealed" ||
      RecoveryKindLabel(kind).empty()) {
    return 0;
  }
  std::uint64_t generation = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), generation);
  // Twenty digits can exceed 64 bits, in which case from_chars reports an error. The digits
  // 00000000000000000007 give 7; building the name again from the number and kind refuses any
  // other spelling. Generation 0 is not allowed, which frees 0 to mean a malformed name.
  if (ec != std::errc() || end != digits.data() + digits.size() || generation < 1 ||
      generation > kMaxRecoveryGeneration || RecoveryFileName(generation, kind) != name) {
    return 0;
  }
  return generation;
}

// The binding of the active installation as set up, for `role`.
errs::Result<RecoveryBase> ActiveBase(std::string_view dir, std::string_view master_key,
                                      std::string_view role) {
  auto inspection = InspectOriginalActivation(dir, master_key, role);
  if (!inspection || inspection->state != kStateActive) return errs::Fail(kErrInvalidProfile);
  // The binding is computed from the sealed bytes of the profile file as stored, not from the
  // decoded profile.
  auto stored = keyvault::ReadCiphertext(InstallPath(dir, kProfileFile), kProfileFileCap);
  if (!stored) return errs::Fail(kErrInvalidProfile);
  return RecoveryBase{std::move(inspection->profile), BindingOf(dir, stored->view())};
}

// Takes a state record back to what its intent must have said. Comparing the result with the
// intent lets only the phase and the target digest differ between the two.
DatabaseRecovery AsPrepared(DatabaseRecovery record) {
  record.phase = std::string(kPhasePrepared);
  record.target_digest = Digest32{};
  return record;
}

// The activation record expected for a state: the same in everything but the phase.
DatabaseRecovery AsActivated(DatabaseRecovery record) {
  record.phase = std::string(kPhaseActivated);
  return record;
}

// One generation of the chain; `previous` is the state record of the one
// below (nullptr for generation 1).
errs::Result<RecoveryChain> ReadGeneration(std::string_view dir, std::string_view master_key,
                                           const RecoveryBase& base, std::uint64_t i, bool latest,
                                           const DatabaseRecovery* previous) {
  // Each generation needs an intent. The number inside the record must equal the one in the file
  // name, so a file copied to another generation is refused.
  auto intent = ReadDatabaseRecoveryRecord(dir, master_key, i, kKindIntent);
  if (!intent || !ValidRecovery(*intent, base.profile, base.binding) || intent->generation != i ||
      intent->phase != kPhasePrepared) {
    return errs::Fail(kErrInvalidProfile);
  }
  // A new generation may start only from a finished one: generation 3 has the target of 2 as its
  // source, keeps the same initial source, carries the digest of 2's state record and has an
  // operation id different from 2's.
  if (previous != nullptr &&
      (previous->phase != kPhaseActivated || intent->source != previous->target ||
       intent->initial_source != previous->initial_source ||
       intent->previous_activation != DatabaseRecoveryDigest(*previous) ||
       intent->evidence.operation_id == previous->evidence.operation_id)) {
    return errs::Fail(kErrInvalidProfile);
  }
  // Read as raw bytes, not through ReadDatabaseRecoveryRecord, because the chain hands the sealed
  // state back along with the record.
  auto state_bytes =
      keyvault::ReadCiphertext(InstallPath(dir, RecoveryFileName(i, kKindState)), kRecoveryFileCap);
  if (!state_bytes) {
    // Only the highest generation may lack its state file. Any other read failure is refused even
    // there, so that an unreadable state is not taken for an absent one.
    if (!latest || !errs::Is(state_bytes.error(), keyvault::kErrKeyMissing)) {
      return errs::Fail(kErrInvalidProfile);
    }
    // Prepared up to its intent: an activation file without a state file
    // is no state any operation leaves.
    auto activation = ReadDatabaseRecoveryRecord(dir, master_key, i, kKindActivation);
    if (activation || !errs::Is(activation.error(), keyvault::kErrKeyMissing)) {
      return errs::Fail(kErrInvalidProfile);
    }
    // No state bytes: the intent itself stands as the record of this generation.
    return RecoveryChain{std::nullopt, std::move(*intent)};
  }
  DatabaseRecovery state;
  if (!OpenRecoveryRecord(master_key, kRecoveryStateLabel, state_bytes->view(), state) ||
      !ValidRecovery(state, base.profile, base.binding) || AsPrepared(state) != *intent) {
    return errs::Fail(kErrInvalidProfile);
  }
  // A prepared state must have no activation file and an activated one must have it. In a phase
  // between the two either is accepted, so the activation may be on disk before the state says
  // activated; the record returned is still the state's.
  auto activation = ReadDatabaseRecoveryRecord(dir, master_key, i, kKindActivation);
  if (activation) {
    if (state.phase == kPhasePrepared || *activation != AsActivated(state)) {
      return errs::Fail(kErrInvalidProfile);
    }
  } else if (!errs::Is(activation.error(), keyvault::kErrKeyMissing) ||
             state.phase == kPhaseActivated) {
    return errs::Fail(kErrInvalidProfile);
  }
  return RecoveryChain{std::move(*state_bytes), std::move(state)};
}

// The fence's state file bytes and record; an empty record when neither
// file exists.
errs::Result<RecoveryChain> ReadFence(std::string_view dir, std::string_view master_key,
                                      const RecoveryBase& base, ServerRecovery& out) {
  // Both files are read before either is judged, since both missing is a valid answer while one
  // alone is an error.
  auto fence = keyvault::ReadCiphertext(InstallPath(dir, kFenceFile), kRecoveryFileCap);
  auto state = keyvault::ReadCiphertext(InstallPath(dir, kServerRecoveryFile), kRecoveryFileCap);
  const bool fence_missing = !fence && errs::Is(fence.error(), keyvault::kErrKeyMissing);
  const bool state_missing = !state && errs::Is(state.error(), keyvault::kErrKeyMissing);
  if (fence_missing && state_missing) return RecoveryChain{};
  if (!fence || !state) return errs::Fail(kErrInvalidProfile);
  RecoveryBinding binding;
  // The fence holds just the binding, which ties it to this installation's profile file.
  if (!OpenRecoveryRecord(master_key, kFenceLabel, fence->view(), binding) ||
      binding != base.binding) {
    return errs::Fail(kErrInvalidProfile);
  }
  ServerRecovery record;
  if (!OpenRecoveryRecord(master_key, kServerRecoveryLabel, state->view(), record) ||
      !ValidServerRecovery(record, base.profile, base.binding)) {
    return errs::Fail(kErrInvalidProfile);
  }
  // Assigned only when every check has passed. If there is no fence, `out` stays as the caller
  // made it, so callers pass a fresh record.
  out = std::move(record);
  return RecoveryChain{std::move(*state), {}};
}

}  // namespace

// Returns the highest generation found in the file names, or 0 if there is none or the directory
// does not exist. Gaps are not noticed here: names for 1 and 3 give 3, and reading generation 2
// then fails for want of its intent.
errs::Result<std::uint64_t> DatabaseRecoveryGeneration(std::string_view dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(std::filesystem::path(std::string(dir)), ec);
  if (ec == std::errc::no_such_file_or_directory) return std::uint64_t{0};
  if (ec) return errs::Fail(kErrInvalidProfile);
  std::uint64_t highest = 0;
  for (const std::filesystem::directory_iterator end; it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!name.starts_with(kRecoveryFilePrefix)) continue;
    const std::uint64_t generation = GenerationOfName(name);
    // Other files are skipped, but a name that has the prefix and is malformed fails the whole
    // scan instead of being ignored.
    if (generation == 0) return errs::Fail(kErrInvalidProfile);
    highest = std::max(highest, generation);
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops as if it were
  // done; only this check tells the two apart.
  if (ec) return errs::Fail(kErrInvalidProfile);
  return highest;
}

// Tells whether either fence file exists, without a key and without opening its contents. The loop
// goes on after a first hit, so trouble with the second file is still reported.
errs::Result<bool> RecoveryFootprint(std::string_view dir) {
  bool present = false;
  for (std::string_view name : {kFenceFile, kServerRecoveryFile}) {
    auto read = keyvault::ReadCiphertext(InstallPath(dir, name), kRecoveryFileCap);
    if (read) {
      present = true;
    } else if (errs::Is(read.error(), keyvault::kErrStorageUnavailable)) {
      // The directory itself cannot be inspected: reported as such, like
      // every read failure of the base inspection.
      return errs::Fail(read.error());
    } else if (!errs::Is(read.error(), keyvault::kErrKeyMissing)) {
      return errs::Fail(kErrInvalidProfile);
    }
  }
  return present;
}

errs::Result<RecoveryBase> DatabaseRecoveryBase(std::string_view dir, std::string_view master_key,
                                                std::string_view role) {
  KV_ASSIGN_OR_RETURN(RecoveryBase base, ActiveBase(dir, master_key, role));
  // The role comes from the caller, and a desktop installation can be active too, but it has no
  // database to recover.
  if (base.profile.role != kRoleServer) return errs::Fail(kErrInvalidProfile);
  auto fenced = RecoveryFootprint(dir);
  // Failing to find out counts the same as finding a fence.
  if (!fenced || *fenced) return errs::Fail(kErrInvalidProfile);
  return base;
}

errs::Result<DatabaseRecovery> ReadDatabaseRecoveryRecord(std::string_view dir,
                                                          std::string_view master_key,
                                                          std::uint64_t generation,
                                                          std::string_view kind) {
  const std::string_view label = RecoveryKindLabel(kind);
  if (label.empty()) return errs::Fail(kErrInvalidProfile);
  // A read error is passed on unchanged; ReadGeneration relies on this to recognise
  // kErrKeyMissing.
  KV_ASSIGN_OR_RETURN(const ossl::SecretBytes sealed,
                      keyvault::ReadCiphertext(InstallPath(dir, RecoveryFileName(generation, kind)),
                                               kRecoveryFileCap));
  DatabaseRecovery record;
  KV_TRY(OpenRecoveryRecord(master_key, label, sealed.view(), record));
  return record;
}

// Walks the generations from 1 to the highest and returns the last one. With no recovery files the
// loop does not run and the chain comes back empty, which is not an error.
errs::Result<RecoveryChain> ReadDatabaseRecovery(std::string_view dir, std::string_view master_key,
                                                 const RecoveryBase& base) {
  KV_ASSIGN_OR_RETURN(const std::uint64_t highest, DatabaseRecoveryGeneration(dir));
  RecoveryChain chain;
  for (std::uint64_t i = 1; i <= highest; ++i) {
    // Moved out before `chain` is overwritten, because ReadGeneration compares the new intent with
    // this record through the pointer.
    const DatabaseRecovery previous = std::move(chain.record);
    KV_ASSIGN_OR_RETURN(chain, ReadGeneration(dir, master_key, base, i, i == highest,
                                              i == 1 ? nullptr : &previous));
  }
  return chain;
}

errs::Result<DatabaseRecovery> InspectDatabaseRecovery(std::string_view dir,
                                                       std::string_view master_key,
                                                       std::string_view role) {
  auto base = DatabaseRecoveryBase(dir, master_key, role);
  if (!base) return errs::Fail(kErrInvalidProfile);
  auto chain = ReadDatabaseRecovery(dir, master_key, *base);
  if (!chain) return errs::Fail(kErrInvalidProfile);
  // If there was no recovery this is an empty record, so callers must look at its version;
  // InspectDatabaseRecoverySource below treats 0 as none.
  return std::move(chain->record);
}

errs::Result<DatabaseRecoverySource> InspectDatabaseRecoverySource(std::string_view dir,
                                                                   std::string_view master_key,
                                                                   std::string_view role) {
  auto base = DatabaseRecoveryBase(dir, master_key, role);
  if (!base) return errs::Fail(kErrInvalidProfile);
  auto chain = ReadDatabaseRecovery(dir, master_key, *base);
  if (!chain || chain->record.version == 0) return errs::Fail(kErrInvalidProfile);
  Profile profile = std::move(base->profile);
  // The profile is returned with the database that the latest recovery started from in place of
  // the configured one; its other parts stay. The DSN is copied here, before the record is moved
  // out on the next line.
  profile.postgres = PostgresConnection{chain->record.source.dsn};
  return DatabaseRecoverySource{std::move(profile), std::move(chain->record)};
}

errs::Result<ServerRecovery> InspectServerRecovery(std::string_view dir,
                                                   std::string_view master_key) {
  // ActiveBase is used directly, since DatabaseRecoveryBase would refuse the very fence that is to
  // be read.
  auto base = ActiveBase(dir, master_key, kRoleServer);
  if (!base) return errs::Fail(kErrInvalidProfile);
  ServerRecovery record;
  KV_TRY(ReadFence(dir, master_key, *base, record));
  return record;
}

errs::Result<ServerRecoverySource> InspectServerRecoverySource(std::string_view dir,
                                                               std::string_view master_key) {
  auto base = ActiveBase(dir, master_key, kRoleServer);
  if (!base) return errs::Fail(kErrInvalidProfile);
  ServerRecovery record;
  auto read = ReadFence(dir, master_key, *base, record);
  // ReadFence succeeds without a fence too, leaving version 0, but a source needs a real record
  // and so that is refused here.
  if (!read || record.version == 0) return errs::Fail(kErrInvalidProfile);
  return ServerRecoverySource{std::move(base->profile), std::move(record)};
}

}  // namespace kalvento::bootstrap
