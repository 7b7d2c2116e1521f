#pragma once

// The pharmacy an installation works for: the configured one, or the one the
// set-up record names. On a native server the set-up record is
// authoritative.

#include <functional>
#include <optional>
#include <vector>

#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::app::installation {

// No pharmacy yet: the set-up names it (or KALVENTO_PHARMACY does).
inline const errs::Error kErrNoPharmacy =
    errs::New("app: the installation names no pharmacy until its set-up is completed");

class InstallationPharmacies {
 public:
  // The set-up record's pharmacy and whether there is one.
  using Resolver = std::function<errs::Result<std::optional<tenant::ID>>(const ctx::Context&)>;

  InstallationPharmacies() = default;
  InstallationPharmacies(tenant::ID configured, bool authoritative, Resolver resolve)
      : configured_(std::move(configured)),
        authoritative_(authoritative),
        resolve_(std::move(resolve)) {}

  // Whether the installation names a pharmacy at all (configured or
  // resolvable).
  bool Named() const { return !configured_.IsZero() || static_cast<bool>(resolve_); }
  // The current pharmacy, or kErrNoPharmacy.
  errs::Result<tenant::ID> Current(const ctx::Context& c) const;
  // The current pharmacy as a one-element list.
  errs::Result<std::vector<tenant::ID>> Pharmacies(const ctx::Context& c) const;

 private:
  tenant::ID configured_;
  bool authoritative_ = false;
  Resolver resolve_;
};

}  // namespace kalvento::app::installation
