#pragma once

// Where log records go. A Handler decides which levels it takes, writes or
// keeps records, and derives handlers that add attributes or open a group for
// everything logged through them. Handlers are shared between threads and
// must be safe for concurrent use; they can wrap one another (a wrapper that
// inspects every record and forwards it to an inner handler is a Handler too).

#include <memory>
#include <string_view>
#include <vector>

#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/logx/attr_source.h"
#include "internal/platform/logx/level.h"
#include "internal/platform/logx/record.h"
#include "internal/platform/logx/value.h"

namespace kalvento::logx {

class Handler {
 public:
  virtual ~Handler() = default;

  // Whether records of this level are wanted; asked before a record is built,
  // so that a disabled call costs little.
  virtual bool Enabled(const ctx::Context& c, Level level) const = 0;
  // Takes one record the handler is enabled for. A failure (a write that
  // failed) is reported to the caller; the Logger ignores it.
  virtual errs::Result<void> Handle(const ctx::Context& c, const Record& record) const = 0;
  // Takes one record whose attributes come from `attrs`, exactly as Handle
  // takes the Record with AttrsOf(attrs). This one builds that Record; a
  // handler that can write the attributes where they come from overrides it.
  virtual errs::Result<void> HandleAttrs(const ctx::Context& c, clock::Instant time, Level level,
                                         std::string_view message, const AttrSource& attrs) const;
  // A handler like this one whose records also carry `attrs`, placed inside
  // the groups opened so far.
  virtual std::shared_ptr<Handler> WithAttrs(std::vector<Attr> attrs) const = 0;
  // A handler like this one whose later attributes (added ones and the
  // records' own) sit in the group `name`. An empty name opens no group.
  virtual std::shared_ptr<Handler> WithGroup(std::string_view name) const = 0;
};

// A handler that is enabled for nothing and drops every record.
std::unique_ptr<Handler> DiscardHandler();

}  // namespace kalvento::logx
