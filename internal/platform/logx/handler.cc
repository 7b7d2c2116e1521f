/*
 * Supplies the default path from an attribute source to a full Record, and a handler that drops
 * everything.
 */
#include "internal/platform/logx/handler.h"

#include <string>

namespace kalvento::logx {
namespace {

class Discard final : public Handler {
 public:
  bool Enabled(const ctx::Context&, Level) const override { return false; }
  errs::Result<void> Handle(const ctx::Context&, const Record&) const override { return {}; }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override {
    // There is no state to carry over, so a fresh instance behaves the same.
    return std::make_shared<Discard>();
  }
  std::shared_ptr<Handler> WithGroup(std::string_view) const override {
    return std::make_shared<Discard>();
  }
};

}  // namespace

errs::Result<void> Handler::HandleAttrs(const ctx::Context& c, clock::Instant time, Level level,
                                        std::string_view message, const AttrSource& attrs) const {
  // Handle is virtual, so a handler that overrides only Handle still receives these records.
  return Handle(
      c,
      Record{
          .time = time, .level = level, .message = std::string(message), .attrs = AttrsOf(attrs)});
}

std::unique_ptr<Handler> DiscardHandler() { return std::make_unique<Discard>(); }

}  // namespace kalvento::logx
