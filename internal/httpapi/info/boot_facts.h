#pragma once

// The facts of an installation that is not a native server: its set-up
// record, read once per request, and what the program knew at its start.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "internal/httpapi/info/info.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/services/setup/memo.h"
#include "internal/services/setup/repository.h"

namespace kalvento::httpapi::info {

class BootFacts {
 public:
  // The tenant of the session a request carries, in place; null without one.
  using TenantFunc = std::function<const tenant::ID*(const ctx::Context&)>;

  struct Options {
    std::shared_ptr<const setup::Repository> setup;
    // The public origin the portal is reached at; the record's account
    // address when empty.
    std::string origin;
    std::string source;
    bool inventory_expiry_available = false;
    TenantFunc tenant;
  };

  // What one request's facts are made of.
  struct Inputs {
    std::shared_ptr<const setup::RecordMemo::Entry> record;
    const tenant::ID* tenant = nullptr;  // null without a session
  };

  explicit BootFacts(Options options);

  // One read of the set-up record and the caller's tenant; the record's
  // fault when it is stored but cannot be read.
  errs::Result<Inputs> Read(const ctx::Context& c) const;
  // The facts of what Read found.
  Facts Make(const Inputs& in) const;
  // As Read, then Make.
  errs::Result<Facts> operator()(const ctx::Context& c) const;

  // Names this source among every one the process made: the fixed facts
  // belong to it.
  std::uint64_t serial() const { return serial_; }

 private:
  Options options_;
  std::uint64_t serial_;
};

}  // namespace kalvento::httpapi::info
