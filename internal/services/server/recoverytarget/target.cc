#include "internal/services/server/recoverytarget/target.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <tuple>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/errors.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/jsonx/instant.h"
#include "internal/platform/jsonx/mapping.h"
#include "internal/platform/pgdsn/pgdsn.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/services/bootstrap/sealed_record.h"

namespace kalvento::recoverytarget {
namespace {

// Fixed for good: a changed label makes the stored record unreadable.
constexpr std::string_view kRecordLabel = "kalvento.server.recovery-target.v1";
constexpr std::int64_t kRecordVersion = 1;
constexpr std::int64_t kRecordCap = 65536;

errs::Error Unavailable(const errs::Error& cause = {}) {
  return contextfault::Wrap(apperr::New("internal.unavailable"), cause);
}

// The stored record; it holds the password, so it is wiped when it goes.
struct TargetRecord {
  std::int64_t version = 0;
  std::string host;
  std::string user;
  std::string password;
  std::string name;
  clock::Instant verified_at{};
  ~TargetRecord() { ossl::Wipe(password); }
  static const jsonx::Fields<TargetRecord>& JsonFields() {
    using T = TargetRecord;
    static const jsonx::Fields<T> f{
        jsonx::Field<&T::version>("version"),
        jsonx::Field<&T::host>("host"),
        jsonx::Field<&T::user>("user"),
        jsonx::Field<&T::password>("password"),
        jsonx::Field<&T::name>("name"),
        jsonx::Field<&T::verified_at, jsonx::InstantNano>("verifiedAt"),
    };
    return f;
  }
};

bool Blank(std::string_view text) { return textfold::TrimSpace(text).empty(); }

// The values as database fields: each required, each one that a
// connection string can carry; one fault for all of them.
errs::Result<TargetDSN> TargetDSNOf(const Connection& at, std::string_view name) {
  apperr::ValidationError faults;
  const auto field = [&faults](std::string_view wire, bool missing,
                               const errs::Result<std::string>& built) {
    const std::optional<apperr::Field> named = apperr::FieldByName(wire);
    if (!named) return;
    if (missing) {
      faults.Add(*named, "validation.required");
    } else if (!built) {
      faults.Add(*named, "validation.malformed");
    }
  };
  constexpr std::string_view kHost = "db.invalid", kUser = "check", kSecret = "check",
                             kName = "check";
  field("database.host", Blank(at.host), pgdsn::FromFields(at.host, kUser, kSecret, kName));
  field("database.user", Blank(at.user), pgdsn::FromFields(kHost, at.user, kSecret, kName));
  field("database.password", at.password.empty(),
        pgdsn::FromFields(kHost, kUser, at.password, kName));
  field("database.name", Blank(name), pgdsn::FromFields(kHost, kUser, kSecret, name));
  if (std::optional<apperr::Error> refused = faults.Err()) return errs::Fail(*refused);
  errs::Result<std::string> dsn = pgdsn::FromFields(at.host, at.user, at.password, name);
  if (!dsn) return errs::Fail(apperr::Invalid("validation.failed"));
  TargetDSN out(std::move(*dsn));
  ossl::Wipe(*dsn);
  return out;
}

// The folder's lock file, held while the record is written; another
// process (or task) holding it is resource.conflict.
class FolderLock {
 public:
  static errs::Result<FolderLock> Take(const std::string& folder) {
    const std::string path = folder + "/" + std::string(kLockFile);
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errs::Fail(Unavailable());
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ::close(fd);
      return errs::Fail(apperr::New("resource.conflict"));
    }
    return FolderLock(fd);
  }
  FolderLock(FolderLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  FolderLock& operator=(FolderLock&&) = delete;
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }

 private:
  explicit FolderLock(int fd) : fd_(fd) {}
  int fd_;
};

// The operation's context within its time limit, ended on every way out.
struct Limited {
  explicit Limited(const ctx::Context& c) {
    std::tie(context, cancel) = ctx::WithTimeout(c, kOperationLimit);
  }
  Limited(const Limited&) = delete;
  Limited& operator=(const Limited&) = delete;
  ~Limited() { cancel(); }
  ctx::Context context;
  ctx::CancelFunc cancel;
};

}  // namespace

Target::Target(Options options) : options_(std::move(options)) {}

errs::Result<tenant::ID> Target::Ready(const ctx::Context& c) const {
  if (!options_.bound || options_.databases == nullptr || options_.folder.empty()) {
    return errs::Fail(Unavailable());
  }
  KV_ASSIGN_OR_RETURN(tenant::ID bound, options_.bound(c));
  if (options_.master_key == nullptr || options_.master_key->size() != bootstrap::kMasterKeySize) {
    return errs::Fail(Unavailable());
  }
  return bound;
}

errs::Result<std::vector<Found>> Target::Discover(const ctx::Context& c, const Connection& at) {
  const Limited limit(c);
  const ctx::Context& limited = limit.context;
  KV_TRY(Ready(limited));
  KV_ASSIGN_OR_RETURN(const TargetDSN maintenance, TargetDSNOf(at, kMaintenanceDatabase));
  return options_.databases->List(limited, maintenance);
}

errs::Result<void> Target::Check(const ctx::Context& c, const Database& database, bool dedicated,
                                 const tenant::ID& bound) {
  if (!dedicated) return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  KV_ASSIGN_OR_RETURN(const TargetDSN target, TargetDSNOf(database.connection, database.name));
  return options_.databases->Check(c, target, {tenant::Platform(), bound});
}

errs::Result<void> Target::Probe(const ctx::Context& c, const Database& database, bool dedicated) {
  if (!dedicated) return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  const Limited limit(c);
  const ctx::Context& limited = limit.context;
  KV_ASSIGN_OR_RETURN(const tenant::ID bound, Ready(limited));
  return Check(limited, database, dedicated, bound);
}

errs::Result<Status> Target::Save(const ctx::Context& c, const Database& database, bool dedicated) {
  if (!dedicated) return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  {
    sync::MutexLock lock(saving_mu_);
    if (saving_) return errs::Fail(apperr::New("resource.conflict"));
    saving_ = true;
  }
  struct DoneSaving {
    Target& target;
    ~DoneSaving() {
      sync::MutexLock lock(target.saving_mu_);
      target.saving_ = false;
    }
  } done{*this};
  const Limited limit(c);
  const ctx::Context& limited = limit.context;
  KV_ASSIGN_OR_RETURN(const tenant::ID bound, Ready(limited));
  if (auto made = keyvault::EnsurePrivateDirectory(options_.folder); !made) {
    return errs::Fail(Unavailable(made.error()));
  }
  KV_ASSIGN_OR_RETURN(const FolderLock held, FolderLock::Take(options_.folder));
  KV_TRY(Check(limited, database, dedicated, bound));
  if (errs::Error ended = limited.Err()) return errs::Fail(Unavailable(ended));
  const clock::Instant verified =
      std::chrono::floor<std::chrono::seconds>(options_.now ? options_.now() : clock::Now());
  KV_TRY(WriteRecord(database, verified));
  return Status{.configured = true, .database_name = database.name, .verified_at = verified};
}

errs::Result<void> Target::WriteRecord(const Database& database, clock::Instant verified) {
  TargetRecord record;
  record.version = kRecordVersion;
  record.host = database.connection.host;
  record.user = database.connection.user;
  record.password = database.connection.password;
  record.name = database.name;
  record.verified_at = verified;
  errs::Result<std::string> plain = jsonx::Encode(record);
  if (!plain) return errs::Fail(Unavailable());
  errs::Result<std::string> sealed =
      bootstrap::SealRecord(options_.master_key->view(), kRecordLabel, *plain);
  ossl::Wipe(*plain);
  if (!sealed) return errs::Fail(Unavailable());
  const std::string path = options_.folder + "/" + std::string(kRecordFile);
  errs::Result<ossl::SecretBytes> old = keyvault::ReadCiphertext(path, kRecordCap);
  errs::Result<void> written;
  if (!old && errs::Is(old.error(), keyvault::kErrKeyMissing)) {
    written = keyvault::CreateCiphertext(path, *sealed, kRecordCap);
  } else if (old) {
    written = keyvault::ReplaceCiphertextWith(path, old->view(), *sealed, kRecordCap,
                                              keyvault::ReplacePrivateFile);
  } else {
    written = errs::Fail(old.error());
  }
  if (!written) return errs::Fail(Unavailable());
  return {};
}

errs::Result<std::optional<Database>> Target::ReadRecord(const ctx::Context& c,
                                                         clock::Instant* verified) {
  const Limited limit(c);
  KV_TRY(Ready(limit.context));
  const std::string path = options_.folder + "/" + std::string(kRecordFile);
  errs::Result<ossl::SecretBytes> sealed = keyvault::ReadCiphertext(path, kRecordCap);
  if (!sealed) {
    if (errs::Is(sealed.error(), keyvault::kErrKeyMissing)) return std::optional<Database>();
    return errs::Fail(Unavailable());
  }
  errs::Result<ossl::SecretBytes> plain =
      bootstrap::OpenRecord(options_.master_key->view(), kRecordLabel, sealed->view());
  if (!plain) return errs::Fail(Unavailable());
  TargetRecord record;
  if (!jsonx::Decode(plain->view(), record, jsonx::DecodeOptions::Strict()) ||
      record.version != kRecordVersion) {
    return errs::Fail(Unavailable());
  }
  if (verified != nullptr) *verified = record.verified_at;
  return std::optional<Database>(
      Database{{record.host, record.user, record.password}, record.name});
}

errs::Result<Status> Target::Current(const ctx::Context& c) {
  clock::Instant verified{};
  KV_ASSIGN_OR_RETURN(std::optional<Database> stored, ReadRecord(c, &verified));
  if (!stored) return Status{};
  ossl::Wipe(stored->connection.password);
  return Status{.configured = true, .database_name = stored->name, .verified_at = verified};
}

errs::Result<std::optional<TargetDSN>> Target::Stored(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(std::optional<Database> stored, ReadRecord(c, nullptr));
  if (!stored) return std::optional<TargetDSN>();
  errs::Result<TargetDSN> dsn = TargetDSNOf(stored->connection, stored->name);
  ossl::Wipe(stored->connection.password);
  if (!dsn) return errs::Fail(Unavailable());
  return std::optional<TargetDSN>(std::move(*dsn));
}

}  // namespace kalvento::recoverytarget
