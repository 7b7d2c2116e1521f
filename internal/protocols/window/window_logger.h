#pragma once

// The window logger: the window shell's own log lines go into the process
// log, each at the level its method names.

#include <functional>
#include <optional>
#include <string_view>

#include "internal/platform/logx/logger.h"

namespace kalvento::window {

class Logger {
 public:
  // Ends the process after a fatal line; `flush` (when given) runs first so
  // the line reaches the log file.
  using EndFunc = std::function<void()>;

  // The process default logger.
  Logger() = default;
  explicit Logger(logx::Logger log, EndFunc flush = nullptr, EndFunc end = nullptr);

  // Information.
  void Print(std::string_view message) const;
  void Info(std::string_view message) const;
  // Debug.
  void Trace(std::string_view message) const;
  void Debug(std::string_view message) const;
  void Warning(std::string_view message) const;
  void Error(std::string_view message) const;
  // Error, then the process ends with status 1.
  void Fatal(std::string_view message) const;

  // The process logger the lines go to.
  logx::Logger Log() const;

 private:
  void Line(logx::Level level, std::string_view message) const;

  std::optional<logx::Logger> log_;
  EndFunc flush_;
  EndFunc end_;
};

}  // namespace kalvento::window
