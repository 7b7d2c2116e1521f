#include "app/logging/log_sink.h"

namespace kalvento::app::logging {

LogSink OpenLogSink(logx::WriteFunc console, const startup::Config& config) {
  if (!console) console = [](std::string_view) -> errs::Result<void> { return {}; };
  auto file = LogFile::OpenBuffered(config.LogDir(), kProcessLogName, /*strict=*/false);
  if (!file)
    return LogSink{
        .Writer = console, .Path = "", .Notice = file.error().Message(), .File = nullptr};
  std::shared_ptr<LogFile> shared = std::move(*file);
  LogSink sink{.Writer = nullptr, .Path = shared->Path(), .Notice = "", .File = shared};
  sink.Writer = [console = std::move(console),
                 shared](std::string_view line) -> errs::Result<void> {
    // The file is what support reads afterwards: a console that went away
    // (a closed terminal, a broken pipe) must not cost it the record.
    auto shown = console(line);
    auto written = shared->Write(line);
    if (!written) return errs::Fail(written.error());
    return shown;
  };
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

}  // namespace kalvento::app::logging
