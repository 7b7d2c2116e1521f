#include "internal/services/server/serverinstallation/installation_identity.h"

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/setup/repository.h"

namespace kalvento::app::installation {

errs::Result<FoundIdentity> InstallationIdentitySource::Load(const ctx::Context& c) {
  if (native_) {
    if (bound_ == nullptr) return errs::Fail(apperr::New("internal.unavailable"));
    auto read = bound_->LoadBound(c);
    if (!read) {
      if (apperr::HasCode(read.error(), "setup.incomplete")) return FoundIdentity{};
      return errs::Fail(read.error());
    }
    if (!read->bound) return FoundIdentity{};
    InstallationIdentity identity{read->tenant, read->name,     read->account_origin,
                                  "",           read->language, read->demo};
    sync::MutexLock lock(mu_);
    if (accepted_.has_value() && *accepted_ != identity) {
      // A binding that changed under a running process is never served.
      return errs::Fail(apperr::New("internal.unavailable"));
    }
    if (!accepted_.has_value()) accepted_ = identity;
    return FoundIdentity{std::move(identity), true};
  }
  if (!legacy_) return FoundIdentity{};
  auto current = legacy_->Current(c);
  if (!current) {
    if (apperr::HasCode(current.error(), "setup.incomplete")) return FoundIdentity{};
    return errs::Fail(current.error());
  }
  const setup::Config& record = **current;
  InstallationIdentity identity{record.identity.tenant,  record.identity.name,
                                record.account.base_url, record.account.instance_id,
                                record.language,         record.demo};
  return FoundIdentity{std::move(identity), true};
}

errs::Result<bool> InstallationIdentitySource::Required(const ctx::Context& c) {
  KV_ASSIGN_OR_RETURN(const FoundIdentity found, Load(c));
  return !found.found;
}

std::string InstallationIdentitySource::Language(const ctx::Context& c) {
  // Every session view asks: the set-up record's language is read in place
  // rather than through a whole identity.
  if (!native_) {
    if (!legacy_) return {};
    auto current = legacy_->Current(c);
    if (!current) return {};
    return (*current)->language;
  }
  auto found = Load(c);
  if (!found || !found->found) return {};
  return found->identity.language;
}

bool InstallationIdentitySource::HealthyUnbound(const ctx::Context& c) {
  if (!native_ || bound_ == nullptr) return false;
  sync::MutexLock lock(mu_);
  if (accepted_.has_value()) return false;
  auto read = bound_->LoadBound(c);
  return read.has_value() && !read->bound;
}

}  // namespace kalvento::app::installation
