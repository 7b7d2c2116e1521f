#pragma once

// The process log of one run: every record goes to the console writer and
// to "kalvento.log" in the log directory, both in the buffered file's runs
// (at least once a second), the console with its repeated failures folded
// (console_fold.h). The file is written even when the console
// refuses, whose fault is answered by the next record. Without a usable file
// the process still runs and logs to the console only, record by record; the
// announcement says why.

#include <memory>
#include <string>

#include "internal/platform/errs/errs.h"
#include "internal/platform/logfile/log_file.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/logx/text_handler.h"

namespace kalvento::logfile {

inline constexpr std::string_view kProcessLogName = "kalvento.log";

struct LogSink {
  logx::WriteFunc Writer;
  std::string Path;    // empty without a file
  std::string Notice;  // why there is no file; empty with one
  std::shared_ptr<LogFile> File;

  // Makes the logger the process default and says where the log goes.
  void Announce(const logx::Logger* logger) const;
  errs::Result<void> Close();
};

// The sink of "kalvento.log" in log_dir. Never fails; a missing console
// writer discards.
LogSink OpenLogSink(logx::WriteFunc console, const std::string& log_dir);

}  // namespace kalvento::logfile
