#include "internal/platform/logfile/log_sink.h"

#include "internal/platform/logfile/console_fold.h"

namespace kalvento::logfile {

LogSink OpenLogSink(logx::WriteFunc console, const std::string& log_dir) {
  if (!console) console = [](std::string_view) -> errs::Result<void> { return {}; };
  // With a file that keeps every record, the console is told a repeated
  // failure once per cause (console_fold.h).
  auto file = LogFile::OpenBuffered(log_dir, kProcessLogName, /*strict=*/false, kLogFileLimit,
                                    FoldRepeats(console));
  if (!file)
    return LogSink{
        .Writer = console, .Path = "", .Notice = file.error().Message(), .File = nullptr};
  std::shared_ptr<LogFile> shared = std::move(*file);
  LogSink sink{.Writer = nullptr, .Path = shared->Path(), .Notice = "", .File = shared};
  // The console gets the file's runs (see LogFile); a console that went away
  // (a closed terminal, a broken pipe) never costs the file a record, and
  // its refusal is answered by the next record written.
  // The file keeps lines apart under its own lock, so the text handler
  // takes none of its own.
  sink.Writer = logx::SerializedWriter{[shared](std::string_view line) -> errs::Result<void> {
    return shared->WriteTakingConsoleError(line);
  }};
  return sink;
}

void LogSink::Announce(const logx::Logger* logger) const {
  if (logger == nullptr) return;
  logx::SetDefault(*logger);
  if (!Notice.empty()) {
    logger->Warn("no log file for this run; support has nothing to read afterwards", "reason",
                 Notice);
  } else {
    logger->Info("logging to file", "path", Path);
  }
}

errs::Result<void> LogSink::Close() {
  if (File == nullptr) return {};
  return File->Close();
}

}  // namespace kalvento::logfile
