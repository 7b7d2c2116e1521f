#pragma once

// Where the installation keeps its idle timeout of sessions.

#include <cstdint>

#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::sessionpolicy {

// The installation's stored idle timeout of sessions, in whole seconds.
class SessionPolicy {
 public:
  virtual ~SessionPolicy() = default;
  virtual errs::Result<std::int64_t> Load(const ctx::Context& c) = 0;
  virtual errs::Result<void> Save(const ctx::Context& c, std::int64_t seconds) = 0;
};

// Optional capability of a SessionPolicy, named beside the policy by whoever
// builds the handler: whether Load would now answer from memory, without
// reading the store.
class MemoryAnswers {
 public:
  virtual ~MemoryAnswers() = default;
  virtual bool AnswersFromMemory() const = 0;
};

}  // namespace kalvento::sessionpolicy
