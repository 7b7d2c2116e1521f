/*
 * Hands the console writer and configured log directory to the platform's sink opener.
 */
#include "app/logging/log_sink.h"

#include <utility>

namespace kalvento::app::logging {

LogSink OpenLogSink(logx::WriteFunc console, const startup::Config& config) {
  return logfile::OpenLogSink(std::move(console), config.LogDir());
}

}  // namespace kalvento::app::logging
