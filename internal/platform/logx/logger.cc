#include "internal/platform/logx/logger.h"

#include <mutex>

#include "internal/platform/logx/text_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logx {

Logger::Logger() : handler_(DiscardHandler()) {}

Logger::Logger(std::shared_ptr<logx::Handler> handler, clock::NowFunc now)
    : handler_(std::move(handler)), now_(std::move(now)) {
  if (handler_ == nullptr) throw errs::Panic("no Handler");
}

Logger Logger::WithAttrs(std::vector<Attr> attrs) const {
  if (attrs.empty()) return *this;
  Logger out = *this;
  out.handler_ = handler_->WithAttrs(std::move(attrs));
  return out;
}

Logger Logger::WithGroup(std::string_view name) const {
  if (name.empty()) return *this;
  Logger out = *this;
  out.handler_ = handler_->WithGroup(name);
  return out;
}

void Logger::Emit(const ctx::Context& c, Level level, std::string_view msg,
                  std::vector<Attr> attrs) const {
  Record record{now_ ? now_() : clock::Now(), level, std::string(msg), std::move(attrs)};
  // A log call never fails for its caller; a handler that cannot write has
  // nobody better to tell.
  errs::Discard(handler_->Handle(c, record));
}

namespace {
// The process's default logger is the one piece of shared logging state: code
// that is handed no logger (answer writers, recovery paths) logs through it,
// and the application runtime replaces it once at start-up.
struct DefaultSlot {
  sync::Mutex mu;
  Logger logger KV_GUARDED_BY(mu){std::make_shared<TextHandler>(StderrWriter())};
};
DefaultSlot& Slot() {
  static DefaultSlot slot;
  return slot;
}
}  // namespace

Logger Default() {
  DefaultSlot& slot = Slot();
  sync::MutexLock lock(slot.mu);
  return slot.logger;
}

void SetDefault(Logger logger) {
  DefaultSlot& slot = Slot();
  sync::MutexLock lock(slot.mu);
  slot.logger = std::move(logger);
}

}  // namespace kalvento::logx
