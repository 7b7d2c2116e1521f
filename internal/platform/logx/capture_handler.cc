/*
 * Keeps records in a mutex-guarded store that derived handlers share, while each handler has its
 * own list of scopes. Handling a record folds those scopes into its attributes first, so reading
 * it back needs no handler. The scoped helper installs such a handler as the process default and
 * later restores the old one.
 */
#include "internal/platform/logx/capture_handler.h"

#include <utility>

#include "internal/platform/logx/text_handler.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logx {

CaptureHandler::CaptureHandler(Level level)
    : store_(std::make_shared<Store>()), level_(level), scopes_(1) {}

bool CaptureHandler::Enabled(const ctx::Context&, Level level) const { return level >= level_; }

errs::Result<void> CaptureHandler::Handle(const ctx::Context&, const Record& record) const {
  Record kept = record;
  // Fold the scopes from the innermost outwards; a group left without
  // members is dropped, as a writing handler would leave it out.
  std::vector<Attr> inner = scopes_.back().attrs;
  inner.insert(inner.end(), record.attrs.begin(), record.attrs.end());
  // With scopes a=1 and g:[b=2] and a record with c=3, inner starts as b=2, c=3 and one turn makes
  // it a=1, g=[b=2, c=3]. Scope 0 has no group to wrap, so the loop stops before it.
  for (std::size_t i = scopes_.size() - 1; i > 0; --i) {
    std::vector<Attr> outer = scopes_[i - 1].attrs;
    if (!inner.empty()) outer.push_back(Group(scopes_[i].group, std::move(inner)));
    inner = std::move(outer);
  }
  kept.attrs = std::move(inner);
  sync::MutexLock lock(store_->mu);
  store_->records.push_back(std::move(kept));
  return {};
}

std::shared_ptr<Handler> CaptureHandler::WithAttrs(std::vector<Attr> attrs) const {
  // The copy shares store_ but owns its scopes_, so this handler's own records do not gain the new
  // attributes.
  auto derived = std::make_shared<CaptureHandler>(*this);
  auto& target = derived->scopes_.back().attrs;
  target.insert(target.end(), attrs.begin(), attrs.end());
  return derived;
}

std::shared_ptr<Handler> CaptureHandler::WithGroup(std::string_view name) const {
  auto derived = std::make_shared<CaptureHandler>(*this);
  if (!name.empty()) derived->scopes_.push_back(Scope{std::string(name), {}});
  return derived;
}

std::vector<Record> CaptureHandler::Records() const {
  sync::MutexLock lock(store_->mu);
  return store_->records;
}

std::vector<std::string> CaptureHandler::Lines() const {
  TextHandler text(nullptr, TextHandlerOptions{.omit_time = true});
  std::vector<std::string> lines;
  // Records() returns a copy, so the lock is not held while formatting.
  for (const Record& r : Records()) {
    std::string line = text.Format(r);
    line.pop_back();
    lines.push_back(std::move(line));
  }
  return lines;
}

void CaptureHandler::Clear() {
  sync::MutexLock lock(store_->mu);
  store_->records.clear();
}

ScopedDefaultCapture::ScopedDefaultCapture(Level level)
    : previous_(Default()), handler_(std::make_shared<CaptureHandler>(level)) {
  SetDefault(Logger(handler_));
}

ScopedDefaultCapture::~ScopedDefaultCapture() { SetDefault(std::move(previous_)); }

}  // namespace kalvento::logx
