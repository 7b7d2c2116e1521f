#pragma once

// A handler that keeps records in memory, for tests that check what a
// component logged. Handlers derived with WithAttrs and WithGroup keep into the
// same store; the records they keep carry those attributes and groups in
// their attribute list (WithAttrs("a", 1) then WithGroup("g") and a record
// with b=2 is kept with the attributes a=1, g=[b=2]), so a test sees what a
// writing handler would write.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/platform/logx/handler.h"
#include "internal/platform/logx/logger.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::logx {

class CaptureHandler final : public Handler {
 public:
  explicit CaptureHandler(Level level = Level::kDebug);

  bool Enabled(const ctx::Context& c, Level level) const override;
  errs::Result<void> Handle(const ctx::Context& c, const Record& record) const override;
  std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const override;
  std::shared_ptr<Handler> WithGroup(std::string_view name) const override;

  // The records kept so far, oldest first.
  std::vector<Record> Records() const;
  // The same as text lines without time and without the final newline:
  // "level=INFO msg=request status=200".
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  struct Store {
    mutable sync::Mutex mu;
    std::vector<Record> records KV_GUARDED_BY(mu);
  };
  // The attributes added at one group depth; the first scope has no name.
  struct Scope {
    std::string group;
    std::vector<Attr> attrs;
  };

  std::shared_ptr<Store> store_;
  Level level_;
  std::vector<Scope> scopes_;
};

// For tests of code that logs through the process's default logger: makes a
// new CaptureHandler the default for the scope's lifetime and puts the
// previous default back at its end, also when the test stops early. Scopes
// nest when they end in reverse order.
class ScopedDefaultCapture {
 public:
  explicit ScopedDefaultCapture(Level level = Level::kDebug);
  ~ScopedDefaultCapture();
  ScopedDefaultCapture(const ScopedDefaultCapture&) = delete;
  ScopedDefaultCapture& operator=(const ScopedDefaultCapture&) = delete;

  CaptureHandler& handler() const { return *handler_; }
  // The lines captured so far, as CaptureHandler::Lines gives them.
  std::vector<std::string> Lines() const { return handler_->Lines(); }
  void Clear() { handler_->Clear(); }

 private:
  Logger previous_;
  std::shared_ptr<CaptureHandler> handler_;
};

}  // namespace kalvento::logx
