#include "internal/platform/logfile/startup_notice.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace kalvento::logfile {
namespace {

// The null device is a character device too; it is told apart by its device
// number, so a redirect to /dev/null counts as no console.
bool IsDevNull(const struct stat& info) {
  struct stat null_info {};
  if (::stat("/dev/null", &null_info) != 0) return false;
  return info.st_rdev == null_info.st_rdev;
}

}  // namespace

std::string StartupFailureText(const errs::Error& err) {
  return "Kalvento konnte nicht gestartet werden.\nKalvento could not be started.\n\n" +
         err.Message();
}

void ReportStartupFailure(std::ostream* out, const NoticeHook& hook, const errs::Error& err) {
  if (!err) return;
  const std::string text = StartupFailureText(err);
  if (out != nullptr) *out << text << '\n' << std::flush;
  if (hook) hook(text);
}

bool ConsoleAttached(std::FILE* file) {
  if (file == nullptr) return false;
  const int fd = ::fileno(file);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) return false;
  return S_ISCHR(info.st_mode) && !IsDevNull(info);
}

NoticeHook PlatformNoticeHook() { return {}; }

}  // namespace kalvento::logfile
