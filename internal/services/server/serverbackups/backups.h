#pragma once

// The server's manual backups: a consistent dump of the installation's
// scopes (payloads stay sealed, so a dump opens only under the keys that
// wrote it) written as a private file into the backup folder, and the list
// of those files. One backup is written at a time.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/sync/sync.h"
#include "internal/store/dump/keys.h"
#include "internal/store/store.h"

namespace kalvento::serverbackups {

inline constexpr std::string_view kIDPrefix = "manual-";
inline constexpr std::string_view kExtension = ".dump";
inline constexpr std::size_t kMaxListed = 100;
// The backups folder below the data directory.
inline constexpr std::string_view kFolderName = "backups";
// The backup folder of a data directory; none without a data directory.
inline std::string BackupDir(std::string_view data_dir) {
  if (data_dir.empty()) return {};
  return std::string(data_dir) + "/" + std::string(kFolderName);
}

struct Backup {
  std::string id;
  clock::Instant created_at{};
  std::int64_t size_bytes = 0;
  friend bool operator==(const Backup&, const Backup&) = default;
};

// The prefix + the UTC time as YYYYMMDDTHHMMSS.nnnnnnnnnZ + "-" + the 32
// lower-case hexadecimal digits: the ids of the backups a server writes on
// demand (manual ones, the safety backup before a restore, a chosen backup
// file staged for its restore).
std::string StampedID(std::string_view prefix, clock::Instant at, std::string_view hex);
// The creation time such an id names; none for anything but an id of that
// form with that prefix.
std::optional<clock::Instant> ParseStampedID(std::string_view prefix, std::string_view id);

// The id of a manual backup: StampedID with "manual-".
std::string BackupID(clock::Instant at, std::string_view hex);
std::optional<clock::Instant> ParseBackupID(std::string_view id);

// The scopes a backup holds, read at the time of the backup.
using ScopesFunc = std::function<errs::Result<std::vector<tenant::ID>>(const ctx::Context&)>;
// n secure random bytes.
using EntropyFunc = std::function<errs::Result<std::string>(std::size_t n)>;

// The manual backups as the console's page works with them.
class Backups {
 public:
  virtual ~Backups() = default;
  // resource.conflict while another backup is written.
  virtual errs::Result<Backup> Create(const ctx::Context& c) = 0;
  // Newest first, at most kMaxListed; empty without a backup folder.
  virtual errs::Result<std::vector<Backup>> List(const ctx::Context& c) = 0;
};

class Manual final : public Backups {
 public:
  // keys: the installation's, whose mac every backup carries.
  Manual(std::shared_ptr<store::Store> st, std::string folder, ScopesFunc scopes,
         clock::NowFunc now, EntropyFunc entropy, std::shared_ptr<const store::dump::Keys> keys);

  // resource.conflict while another backup is written; internal.unavailable
  // for every failure (a partly written file never stays behind), still
  // showing a cancellation or deadline of the context.
  errs::Result<Backup> Create(const ctx::Context& c) override;
  // The folder's backups whose file is private, newest first, at most
  // kMaxListed; empty while the folder does not exist; internal.unavailable
  // when it cannot be read.
  errs::Result<std::vector<Backup>> List(const ctx::Context& c) override;

 private:
  errs::Result<Backup> Write(const ctx::Context& c);

  const std::shared_ptr<store::Store> st_;
  const std::string folder_;
  const ScopesFunc scopes_;
  const clock::NowFunc now_;
  const EntropyFunc entropy_;
  const std::shared_ptr<const store::dump::Keys> keys_;
  sync::Mutex mu_;
  bool writing_ KV_GUARDED_BY(mu_) = false;
};

}  // namespace kalvento::serverbackups
