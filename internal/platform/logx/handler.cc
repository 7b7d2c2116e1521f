#include "internal/platform/logx/handler.h"

namespace kalvento::logx {
namespace {

class Discard final : public Handler {
 public:
  bool Enabled(const ctx::Context&, Level) const override { return false; }
  errs::Result<void> Handle(const ctx::Context&, const Record&) const override { return {}; }
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr>) const override {
    return std::make_shared<Discard>();
  }
  std::shared_ptr<Handler> WithGroup(std::string_view) const override {
    return std::make_shared<Discard>();
  }
};

}  // namespace

std::unique_ptr<Handler> DiscardHandler() { return std::make_unique<Discard>(); }

}  // namespace kalvento::logx
