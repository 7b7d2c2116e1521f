#pragma once

// The front end of logging: a Logger turns a call such as
//   log.Warn("response: request refused", "code", code, Int("status", 409));
// into a Record and hands it to its Handler when the handler is enabled for
// the level. Loggers are cheap to copy and safe to use from any thread.

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/logx/arg.h"
#include "internal/platform/logx/handler.h"
#include "internal/platform/logx/level.h"

namespace kalvento::logx {

class Logger {
 public:
  // A logger that discards everything.
  Logger();
  // Records are stamped by `now` (the system clock when absent). A null
  // handler is a programming error (Panic "no Handler").
  explicit Logger(std::shared_ptr<logx::Handler> handler, clock::NowFunc now = nullptr);

  const std::shared_ptr<logx::Handler>& Handler() const { return handler_; }

  bool Enabled(const ctx::Context& c, Level level) const { return handler_->Enabled(c, level); }

  template <class... A>
  void Log(const ctx::Context& c, Level level, std::string_view msg, const A&... args) const {
    if (!handler_->Enabled(c, level)) return;
    Emit(c, level, msg, ToAttrs(args...));
  }
  template <class... A>
  void Debug(std::string_view msg, const A&... args) const {
    Log(ctx::Background(), Level::kDebug, msg, args...);
  }
  template <class... A>
  void Info(std::string_view msg, const A&... args) const {
    Log(ctx::Background(), Level::kInfo, msg, args...);
  }
  template <class... A>
  void Warn(std::string_view msg, const A&... args) const {
    Log(ctx::Background(), Level::kWarn, msg, args...);
  }
  template <class... A>
  void Error(std::string_view msg, const A&... args) const {
    Log(ctx::Background(), Level::kError, msg, args...);
  }

  // A logger whose records also carry these attributes.
  template <class... A>
  Logger With(const A&... args) const {
    if constexpr (sizeof...(A) == 0) {
      return *this;
    } else {
      return WithAttrs(ToAttrs(args...));
    }
  }
  Logger WithAttrs(std::vector<Attr> attrs) const;
  // A logger whose later attributes sit in the group `name`; an empty name
  // gives this logger.
  Logger WithGroup(std::string_view name) const;

 private:
  void Emit(const ctx::Context& c, Level level, std::string_view msg,
            std::vector<Attr> attrs) const;

  std::shared_ptr<logx::Handler> handler_;
  clock::NowFunc now_;
};

// The process's default logger, for code that is handed none. Until the
// application runtime calls SetDefault it writes text lines of level info and
// above to standard error.
Logger Default();
void SetDefault(Logger logger);

}  // namespace kalvento::logx
