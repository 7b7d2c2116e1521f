#pragma once

// The workstation window's set-up file chooser: the pairing flow asks the
// staff member for the server connection file, which the window's native
// dialog picks and this object reads. The file is opened once and checked
// on its descriptor, so what is read is the regular file that was checked.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/protocols/workstationforms/setup_file_choice.h"

namespace kalvento::app::nativesetup {

inline constexpr std::size_t kSetupFileLimit = 65536;

// The file filter the dialog offers.
struct FileFilter {
  std::string display_name;
  std::string pattern;
};

// The window's open-file dialog; the window shell implements it.
class FileDialog {
 public:
  virtual ~FileDialog() = default;
  // The chosen path; none when the staff member cancelled. Fails when the
  // window can show no dialog (it has stopped).
  virtual errs::Result<std::optional<std::string>> OpenFile(const ctx::Context& c,
                                                            std::string_view title,
                                                            const FileFilter& filter) = 0;
};

using SetupFileChoice = workstationforms::SetupFileChoice;

// Reads a chosen file: a regular file of at most 64 KiB of valid UTF-8,
// else setup.file_too_large or setup.file_unreadable.
errs::Result<SetupFileChoice> ReadSetupFile(const std::string& path);

// The window binding "SetupFiles".
class SetupFiles {
 public:
  explicit SetupFiles(std::shared_ptr<FileDialog> dialog) : dialog_(std::move(dialog)) {}

  // resource.locked while a dialog is open; internal.unavailable once the
  // window has stopped or when its dialog fails.
  errs::Result<SetupFileChoice> ChooseSetupFile(const ctx::Context& c);
  // The window stopped: no further dialog.
  void Stop() { stopped_.store(true); }

 private:
  std::shared_ptr<FileDialog> dialog_;
  std::atomic<bool> open_{false};
  std::atomic<bool> stopped_{false};
};

}  // namespace kalvento::app::nativesetup
