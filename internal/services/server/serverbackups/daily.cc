#include "internal/services/server/serverbackups/daily.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "internal/kernel/keyvault/private_files.h"
#include "internal/platform/format/format.h"
#include "internal/services/server/serverbackups/private_dump.h"

namespace kalvento::serverbackups {
namespace {

constexpr std::string_view kDateShape = "YYYY-MM-DD";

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
  struct stat existing {};
  if (::lstat(path.c_str(), &existing) == 0) return std::optional<std::string>();
  if (errno != ENOENT) return errs::Fail(errs::Errorf("serverbackups: %s cannot be checked", name));
  KV_TRY(Write(c, path, at));
  Prune();
  return std::optional<std::string>(name);
}

errs::Result<void> Daily::Write(const ctx::Context& c, const std::string& path, clock::Instant at) {
  KV_ASSIGN_OR_RETURN(const std::vector<tenant::ID> scopes, options_.scopes(c));
  const clock::NowFunc taken = [at] { return at; };
  store::dump::Manifest manifest;
  if (options_.private_installation) {
    KV_TRY(keyvault::EnsurePrivateDirectory(options_.folder));
    KV_ASSIGN_OR_RETURN(WrittenDump written,
                        WritePrivateDump(c, *options_.store, path, scopes, taken, *options_.keys));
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
  log_.Info("daily backup written", "file", path, "backup", manifest.String());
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
