#include "internal/protocols/window/window_logger.h"

#include <cstdio>
#include <cstdlib>

namespace kalvento::window {

Logger::Logger(logx::Logger log, EndFunc flush, EndFunc end)
    : log_(std::move(log)), flush_(std::move(flush)), end_(std::move(end)) {}

logx::Logger Logger::Log() const { return log_ ? *log_ : logx::Default(); }

void Logger::Line(logx::Level level, std::string_view message) const {
  Log().Log(ctx::Background(), level, message);
}

void Logger::Print(std::string_view message) const { Line(logx::Level::kInfo, message); }
void Logger::Info(std::string_view message) const { Line(logx::Level::kInfo, message); }
void Logger::Trace(std::string_view message) const { Line(logx::Level::kDebug, message); }
void Logger::Debug(std::string_view message) const { Line(logx::Level::kDebug, message); }
void Logger::Warning(std::string_view message) const { Line(logx::Level::kWarn, message); }
void Logger::Error(std::string_view message) const { Line(logx::Level::kError, message); }

void Logger::Fatal(std::string_view message) const {
  Line(logx::Level::kError, message);
  if (flush_) flush_();
  if (end_) {
    end_();
    return;
  }
  std::fflush(nullptr);
  // Other tasks still run: the process ends without running the static
  // destructors under them.
  std::quick_exit(1);
}

}  // namespace kalvento::window
