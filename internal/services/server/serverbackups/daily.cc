#include "internal/services/server/serverbackups/daily.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/format/format.h"
#include "internal/platform/oserror/os_error.h"
#include "internal/services/server/serverbackups/private_dump.h"
#include "internal/store/dump/io.h"
#include "internal/store/dump/read.h"

namespace kalvento::serverbackups {
namespace {

constexpr std::string_view kDateShape = "YYYY-MM-DD";

// Where a replacing export of path is written first: a hidden name in the
// same folder.
std::string TemporaryName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return path.substr(0, slash + 1) + "." + path.substr(slash + 1) + ".new";
}

bool DailyName(std::string_view name) {
  if (!name.starts_with(kDailyPrefix) || !name.ends_with(kExtension)) return false;
  const std::string_view day =
      name.substr(kDailyPrefix.size(), name.size() - kDailyPrefix.size() - kExtension.size());
  if (day.size() != kDateShape.size()) return false;
  for (std::size_t i = 0; i < day.size(); ++i) {
    const bool digit = day[i] >= '0' && day[i] <= '9';
    if (kDateShape[i] == '-' ? day[i] != '-' : !digit) return false;
  }
  return true;
}

}  // namespace

std::string DailyFileName(clock::Instant at, const date::time_zone* zone) {
  const clock::Civil day = clock::ToCivil(at, zone);
  return format::Sprintf("%s%04d-%02d-%02d%s", kDailyPrefix, day.year, day.month, day.day,
                         kExtension);
}

Daily::Daily(DailyOptions options)
    : options_(std::move(options)), log_(options_.log.value_or(logx::Default())) {
  if (options_.zone == nullptr) {
    throw errs::Panic("serverbackups: the daily export needs the pharmacy's time zone");
  }
  if (options_.keys == nullptr) {
    throw errs::Panic("serverbackups: the daily export needs the installation's keys");
  }
}

errs::Result<std::optional<std::string>> Daily::Pass(const ctx::Context& c) {
  if (options_.store == nullptr || options_.folder.empty() || !options_.scopes) {
    return errs::Fail(errs::New("serverbackups: the daily export is not wired"));
  }
  const clock::Instant at = options_.now ? options_.now() : clock::Now();
  const std::string name = DailyFileName(at, options_.zone);
  const std::string path = options_.folder + "/" + name;
  KV_ASSIGN_OR_RETURN(const std::vector<tenant::ID> scopes, options_.scopes(c));
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) {
    // A server bound to its pharmacy after the day's export exported only
    // the platform's data: that day is exported again with the pharmacy.
    KV_ASSIGN_OR_RETURN(const bool complete, Holds(path, scopes));
    if (complete) return std::optional<std::string>();
    KV_TRY(Write(c, path, at, scopes, /*replace=*/true));
    return std::optional<std::string>(name);
  }
  if (errno != ENOENT) return errs::Fail(errs::Errorf("serverbackups: %s cannot be checked", name));
  KV_TRY(Write(c, path, at, scopes, /*replace=*/false));
  Prune();
  return std::optional<std::string>(name);
}

errs::Result<bool> Daily::Holds(const std::string& path, const std::vector<tenant::ID>& scopes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errs::Fail(oserror::OSError("open", path, errno));
  store::dump::FdInput input(fd);
  errs::Result<store::dump::Manifest> head = store::dump::InspectHead(&input);
  ::close(fd);
  // A file this pass cannot read is no export of the day's scopes.
  if (!head) return false;
  for (const tenant::ID& scope : scopes) {
    if (std::find(head->tenants.begin(), head->tenants.end(), scope) == head->tenants.end()) {
      return false;
    }
  }
  return true;
}

errs::Result<void> Daily::Write(const ctx::Context& c, const std::string& path, clock::Instant at,
                                const std::vector<tenant::ID>& scopes, bool replace) {
  const clock::NowFunc taken = [at] { return at; };
  store::dump::Manifest manifest;
  if (options_.private_installation) {
    KV_TRY(keyvault::EnsurePrivateDirectory(options_.folder));
    // A private dump is created once and never replaced: the new one is
    // written beside the old under a name no listing takes for an export,
    // then renamed onto it, so the day always has one whole export.
    const std::string written_at = replace ? TemporaryName(path) : path;
    if (replace) ::unlink(written_at.c_str());
    KV_ASSIGN_OR_RETURN(WrittenDump written, WritePrivateDump(c, *options_.store, written_at,
                                                              scopes, taken, *options_.keys));
    if (replace && ::rename(written_at.c_str(), path.c_str()) != 0) {
      const int failed = errno;
      ::unlink(written_at.c_str());
      return errs::Fail(oserror::OSError("rename", path, failed));
    }
    manifest = std::move(written.manifest);
  } else {
    std::error_code failed;
    std::filesystem::create_directories(options_.folder, failed);
    if (failed || ::chmod(options_.folder.c_str(), 0700) != 0) {
      return errs::Fail(errs::New("serverbackups: the backup folder cannot be made"));
    }
    KV_ASSIGN_OR_RETURN(manifest,
                        WriteDumpFile(c, *options_.store, path, scopes, taken, *options_.keys));
  }
  log_.Info(replace ? "daily backup written again with every scope" : "daily backup written",
            "file", path, "backup", manifest.String());
  return {};
}

void Daily::Prune() {
  std::vector<std::string> names;
  std::error_code failed;
  for (const auto& entry : std::filesystem::directory_iterator(options_.folder, failed)) {
    const std::string name = entry.path().filename().string();
    if (DailyName(name) && entry.is_regular_file(failed)) names.push_back(name);
  }
  if (failed || names.size() <= kDailyKept) return;
  // The names sort by their day.
  std::sort(names.begin(), names.end(), std::greater<>());
  for (std::size_t i = kDailyKept; i < names.size(); ++i) {
    const std::string path = options_.folder + "/" + names[i];
    if (::unlink(path.c_str()) != 0) {
      log_.Warn("an old daily backup could not be removed", "file", path);
    } else {
      log_.Info("old daily backup removed", "file", path);
    }
  }
}

}  // namespace kalvento::serverbackups
