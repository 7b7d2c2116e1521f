#pragma once

// The recovery target: a dedicated, empty database on a database server
// into which a backup can be restored. It is found on the server, checked,
// and kept as a sealed record in the installation's recovery folder. The
// connection values carry a database password: the records holding them
// print only a fixed redacted text, and their copies are wiped.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/ossl/secret.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::recoverytarget {

// Every operation's time limit.
inline constexpr std::chrono::seconds kOperationLimit{15};
// The recovery folder below the data directory, and its record.
inline constexpr std::string_view kFolderName = "recovery";
inline constexpr std::string_view kRecordFile = "recovery-target.sealed";
inline constexpr std::string_view kLockFile = "recovery.lock";
// The database every server has, asked for the list of the others.
inline constexpr std::string_view kMaintenanceDatabase = "postgres";

// A connection string of the target: its text forms are redacted, and it is
// wiped when it goes.
struct TargetDSN {
  std::string text;
  TargetDSN() = default;
  explicit TargetDSN(std::string t) : text(std::move(t)) {}
  TargetDSN(const TargetDSN&) = default;
  TargetDSN& operator=(const TargetDSN&) = default;
  ~TargetDSN() { ossl::Wipe(text); }
  std::string String() const { return "recovery target connection (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const TargetDSN& d) { return os << d.String(); }
};

// A database of the server and, when it cannot serve as a target, what it
// is used for (the words of the installation's database step: "live" for
// the database this server runs on, "running", "installation",
// "maintenance"); "" when it is free.
struct Found {
  std::string name{};
  std::string use{};
  friend bool operator==(const Found&, const Found&) = default;
};

// The database server's side, which the composition root fills.
class Databases {
 public:
  virtual ~Databases() = default;
  // The server's databases that take connections, with their use.
  virtual errs::Result<std::vector<Found>> List(const ctx::Context& c,
                                                const TargetDSN& maintenance) = 0;
  // Opens the database with the installation's store key and checks that
  // the runtime's store can live there (prepared, or empty and preparable by
  // this login) and holds no data of the scopes (resource.conflict).
  virtual errs::Result<void> Check(const ctx::Context& c, const TargetDSN& target,
                                   const std::vector<tenant::ID>& foreign_scopes) = 0;
};

// The values carry a database password: their text forms are redacted.
struct Connection {
  std::string host;
  std::string user;
  std::string password;
  std::string String() const { return "recovery database connection (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const Connection& c) {
    return os << c.String();
  }
};
struct Database {
  Connection connection;
  std::string name;
  std::string String() const { return "recovery database (redacted)"; }
  friend std::ostream& operator<<(std::ostream& os, const Database& d) { return os << d.String(); }
};

struct Status {
  bool configured = false;
  std::string database_name;
  clock::Instant verified_at{};
};

// The pharmacy the server is bound to; setup.incomplete while none.
using BoundFunc = std::function<errs::Result<tenant::ID>(const ctx::Context&)>;

struct Options {
  std::shared_ptr<Databases> databases;
  // The installation's master key; 32 bytes.
  std::shared_ptr<const ossl::SecretBytes> master_key;
  // The private recovery folder.
  std::string folder;
  BoundFunc bound;
  clock::NowFunc now;
};

// The recovery target as the console's routes configure it.
class RecoveryTarget {
 public:
  virtual ~RecoveryTarget() = default;
  // The server's databases with their use, never null.
  virtual errs::Result<std::vector<Found>> Discover(const ctx::Context& c,
                                                    const Connection& at) = 0;
  virtual errs::Result<void> Probe(const ctx::Context& c, const Database& database,
                                   bool dedicated) = 0;
  virtual errs::Result<Status> Save(const ctx::Context& c, const Database& database,
                                    bool dedicated) = 0;
  virtual errs::Result<Status> Current(const ctx::Context& c) = 0;
};

class Target final : public RecoveryTarget {
 public:
  explicit Target(Options options);

  // validation.failed for unusable values; database.authentication_failed
  // or database.unreachable from the server.
  errs::Result<std::vector<Found>> Discover(const ctx::Context& c, const Connection& at) override;
  // request.invalid_parameter unless dedicated; the values' and the
  // database's refusals.
  errs::Result<void> Probe(const ctx::Context& c, const Database& database,
                           bool dedicated) override;
  // Probe under the one-at-a-time guard and the folder's lock (each
  // resource.conflict when taken), then the sealed record is written.
  errs::Result<Status> Save(const ctx::Context& c, const Database& database,
                            bool dedicated) override;
  // Not configured without a record; internal.unavailable when it cannot be
  // read.
  errs::Result<Status> Current(const ctx::Context& c) override;
  // The connection string of the recorded target (none without a record),
  // for a restore into it; internal.unavailable when it cannot be read.
  errs::Result<std::optional<TargetDSN>> Stored(const ctx::Context& c);

 private:
  // The common preconditions: bound (setup.incomplete), the master key
  // (internal.unavailable); the bound pharmacy.
  errs::Result<tenant::ID> Ready(const ctx::Context& c) const;
  errs::Result<void> Check(const ctx::Context& c, const Database& database, bool dedicated,
                           const tenant::ID& bound);
  errs::Result<void> WriteRecord(const Database& database, clock::Instant verified);
  // The stored record's fields, or none without a record.
  errs::Result<std::optional<Database>> ReadRecord(const ctx::Context& c, clock::Instant* verified);

  const Options options_;
  sync::Mutex saving_mu_;
  bool saving_ KV_GUARDED_BY(saving_mu_) = false;
};

}  // namespace kalvento::recoverytarget
