#include "internal/services/server/serverbackups/backups.h"

#include <date/date.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <utility>

#include "internal/kernel/apperr/apperr.h"
#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/contextfault/contextfault.h"
#include "internal/platform/encoding/hex.h"
#include "internal/services/server/serverbackups/private_dump.h"

namespace kalvento::serverbackups {
namespace {

constexpr std::size_t kStampSize = 26;  // YYYYMMDDTHHMMSS.nnnnnnnnnZ
constexpr std::size_t kHexSize = 32;
constexpr std::size_t kRandomBytes = kHexSize / 2;

errs::Error Unavailable(const errs::Error& cause = {}) {
  return contextfault::Wrap(apperr::New("internal.unavailable"), cause);
}

bool Digits(std::string_view text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char ch) { return ch >= '0' && ch <= '9'; });
}

int Number(std::string_view digits) {
  int n = 0;
  for (const char ch : digits) n = n * 10 + (ch - '0');
  return n;
}

bool LowerHex(std::string_view text) {
  return text.size() == kHexSize && std::all_of(text.begin(), text.end(), [](char ch) {
           return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
         });
}

}  // namespace

std::string StampedID(std::string_view prefix, clock::Instant at, std::string_view hex) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(at);
  const auto fraction = std::chrono::duration_cast<std::chrono::nanoseconds>(at - seconds);
  std::string fraction_digits = std::to_string(fraction.count());
  fraction_digits.insert(0, 9 - fraction_digits.size(), '0');
  return std::string(prefix) + date::format("%Y%m%dT%H%M%S", seconds) + "." + fraction_digits +
         "Z-" + std::string(hex);
}

std::optional<clock::Instant> ParseStampedID(std::string_view prefix, std::string_view id) {
  if (prefix.empty() || !id.starts_with(prefix)) return std::nullopt;
  id.remove_prefix(prefix.size());
  if (id.size() != kStampSize + 1 + kHexSize || id[8] != 'T' || id[15] != '.' || id[25] != 'Z' ||
      id[26] != '-' || !LowerHex(id.substr(27))) {
    return std::nullopt;
  }
  const std::string_view ymd = id.substr(0, 8);
  const std::string_view hms = id.substr(9, 6);
  const std::string_view nanos = id.substr(16, 9);
  if (!Digits(ymd) || !Digits(hms) || !Digits(nanos)) return std::nullopt;
  const clock::Civil wall{.year = Number(ymd.substr(0, 4)),
                          .month = Number(ymd.substr(4, 2)),
                          .day = Number(ymd.substr(6, 2)),
                          .hour = Number(hms.substr(0, 2)),
                          .minute = Number(hms.substr(2, 2)),
                          .second = Number(hms.substr(4, 2)),
                          .nanosecond = Number(nanos)};
  const date::year_month_day day{date::year(wall.year),
                                 date::month(static_cast<unsigned>(wall.month)),
                                 date::day(static_cast<unsigned>(wall.day))};
  if (!day.ok() || wall.hour > 23 || wall.minute > 59 || wall.second > 59) return std::nullopt;
  // Four digits of year reach past the last instant: such a name is no stamp
  // of ours.
  auto at = clock::FromCivil(wall, clock::UTC());
  if (!at) return std::nullopt;
  return *at;
}

std::string BackupID(clock::Instant at, std::string_view hex) {
  return StampedID(kIDPrefix, at, hex);
}

std::optional<clock::Instant> ParseBackupID(std::string_view id) {
  return ParseStampedID(kIDPrefix, id);
}

Manual::Manual(std::shared_ptr<store::Store> st, std::string folder, ScopesFunc scopes,
               clock::NowFunc now, EntropyFunc entropy,
               std::shared_ptr<const store::dump::Keys> keys)
    : st_(std::move(st)),
      folder_(std::move(folder)),
      scopes_(std::move(scopes)),
      now_(now ? std::move(now) : clock::NowFunc(clock::Now)),
      entropy_(std::move(entropy)),
      keys_(std::move(keys)) {}

errs::Result<Backup> Manual::Create(const ctx::Context& c) {
  {
    sync::MutexLock lock(mu_);
    if (writing_) return errs::Fail(apperr::New("resource.conflict"));
    writing_ = true;
  }
  errs::Result<Backup> written = Write(c);
  sync::MutexLock lock(mu_);
  writing_ = false;
  return written;
}

errs::Result<Backup> Manual::Write(const ctx::Context& c) {
  if (st_ == nullptr || folder_.empty() || !scopes_ || !entropy_ || keys_ == nullptr) {
    return errs::Fail(Unavailable());
  }
  if (errs::Error ended = c.Err()) return errs::Fail(Unavailable(ended));
  errs::Result<std::vector<tenant::ID>> scopes = scopes_(c);
  if (!scopes) return errs::Fail(Unavailable(scopes.error()));
  errs::Result<std::string> random = entropy_(kRandomBytes);
  if (!random || random->size() != kRandomBytes) return errs::Fail(Unavailable());
  if (auto made = keyvault::EnsurePrivateDirectory(folder_); !made) {
    return errs::Fail(Unavailable(made.error()));
  }
  const clock::Instant at = now_();
  const std::string id = BackupID(at, encoding::EncodeHex(*random));
  const std::string path = folder_ + "/" + id + std::string(kExtension);
  errs::Result<WrittenDump> written = WritePrivateDump(
      c, *st_, path, *scopes, [at] { return at; }, *keys_);
  if (!written) return errs::Fail(Unavailable(written.error()));
  return Backup{id, *ParseBackupID(id), written->size_bytes};
}

errs::Result<std::vector<Backup>> Manual::List(const ctx::Context& c) {
  if (folder_.empty()) return errs::Fail(Unavailable());
  if (errs::Error ended = c.Err()) return errs::Fail(Unavailable(ended));
  struct stat folder {};
  if (::lstat(folder_.c_str(), &folder) != 0) {
    if (errno == ENOENT) return std::vector<Backup>{};
    return errs::Fail(Unavailable());
  }
  if (!S_ISDIR(folder.st_mode)) return errs::Fail(Unavailable());
  std::vector<Backup> found;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(folder_, failed)) {
    const std::string name = entry.path().filename().string();
    if (!name.ends_with(kExtension)) continue;
    const std::string id = name.substr(0, name.size() - kExtension.size());
    const std::optional<clock::Instant> created = ParseBackupID(id);
    if (!created) continue;
    const std::string path = entry.path().string();
    if (!keyvault::ValidatePrivateFile(path)) continue;
    std::error_code size_failed;
    const std::uintmax_t size = std::filesystem::file_size(path, size_failed);
    if (size_failed) continue;
    found.push_back(Backup{id, *created, static_cast<std::int64_t>(size)});
  }
  if (failed) return errs::Fail(Unavailable());
  std::sort(found.begin(), found.end(),
            [](const Backup& a, const Backup& b) { return a.id > b.id; });
  if (found.size() > kMaxListed) found.resize(kMaxListed);
  return found;
}

}  // namespace kalvento::serverbackups
