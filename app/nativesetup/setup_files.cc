/*
 * Lets the native dialog pick one file and hands back its name and text. ChooseSetupFile admits
 * one call at a time, runs the dialog and passes the path to ReadSetupFile, which opens the file,
 * checks its type, reads it up to a limit and checks its encoding. Two atomic flags carry the
 * state: a dialog is open, and the window has stopped.
 */
#include "app/nativesetup/setup_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::app::nativesetup {

namespace {

errs::Error Unreadable() { return apperr::New("setup.file_unreadable"); }

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

errs::Result<SetupFileChoice> ReadSetupFile(const std::string& path) {
  // Non-blocking, so that opening a FIFO cannot hang the window; the check
  // below refuses it anyway.
  Descriptor file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK)};
  if (file.fd < 0) return errs::Fail(Unreadable());
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return errs::Fail(Unreadable());
  // One byte more than the limit, so that a longer file shows itself: 65536 bytes pass, 65537 fill
  // the buffer and are refused.
  std::string contents(kSetupFileLimit + 1, '\0');
  std::size_t got = 0;
  while (got < contents.size()) {
    const ssize_t n = ::read(file.fd, contents.data() + got, contents.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errs::Fail(Unreadable());
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kSetupFileLimit) return errs::Fail(apperr::New("setup.file_too_large"));
  contents.resize(got);
  if (!utf8::Valid(contents)) return errs::Fail(Unreadable());
  SetupFileChoice choice;
  const std::size_t slash = path.rfind('/');
  choice.name = slash == std::string::npos ? path : path.substr(slash + 1);
  choice.contents = std::move(contents);
  return choice;
}

errs::Result<SetupFileChoice> SetupFiles::ChooseSetupFile(const ctx::Context& c) {
  if (stopped_.load() || dialog_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
  if (open_.exchange(true)) return errs::Fail(apperr::New("resource.locked"));
  // Set up only after the exchange succeeded, so a refused call cannot clear the flag of the
  // running one.
  struct Close {
    std::atomic<bool>& flag;
    ~Close() { flag.store(false); }
  } close{open_};
  auto chosen = dialog_->OpenFile(c, "Serververbindung auswählen",
                                  FileFilter{"Serververbindung (*.json)", "*.json"});
  // Checked again, since Stop may have run while the dialog was open.
  if (!chosen || stopped_.load()) return errs::Fail(apperr::New("internal.unavailable"));
  if (!*chosen) return SetupFileChoice{.canceled = true};
  return ReadSetupFile(**chosen);
}

}  // namespace kalvento::app::nativesetup
