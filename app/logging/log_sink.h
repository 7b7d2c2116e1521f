#pragma once

// The process log of a run opened in the configured log directory; the log
// file and its sink are the platform's (internal/platform/logfile).

#include "internal/platform/logfile/log_file.h"
#include "internal/platform/logfile/log_sink.h"
#include "internal/platform/logx/text_handler.h"
#include "internal/services/startup/config.h"

namespace kalvento::app::logging {

using logfile::kErrFileClosed;
using logfile::LogFile;
using logfile::LogSink;

// The sink of the configuration's log directory. Never fails.
LogSink OpenLogSink(logx::WriteFunc console, const startup::Config& config);

}  // namespace kalvento::app::logging
