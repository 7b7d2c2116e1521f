#include "internal/services/server/servermanagement/service.h"

#include <utility>

#include "internal/kernel/apperr/apperr.h"

namespace kalvento::servermanagement {

errs::Result<std::unique_ptr<Service>> New(store::Store& st, serveradmin::Entropy entropy,
                                           clock::NowFunc clock,
                                           std::shared_ptr<setup::PartnerVerification> partner,
                                           networkpairing::BoundTenantReader bound) {
  if (entropy == nullptr || clock == nullptr || partner == nullptr) {
    return errs::Fail(Unavailable());
  }
  KV_ASSIGN_OR_RETURN(std::shared_ptr<networkpairing::Clients> clients,
                      networkpairing::NewClients(st, clock, entropy, std::move(bound)));
  return std::unique_ptr<Service>(new Service(st, std::move(entropy), std::move(clock),
                                              std::move(partner), std::move(clients)));
}

void Service::SetDataGate(std::shared_ptr<DataGate> gate) {
  sync::MutexLock lock(gate_mu_);
  gate_ = std::move(gate);
}

std::shared_ptr<DataGate> Service::data_gate() const {
  sync::MutexLock lock(gate_mu_);
  return gate_;
}

errs::Result<bool> Service::Required(const ctx::Context& c) const {
  return ReadRepository(st_).Required(c);
}

errs::Result<Configuration> Service::Load(const ctx::Context& c) const {
  return ReadRepository(st_).Load(c);
}

errs::Result<void> Service::Authenticate(const ctx::Context& c, std::string_view user,
                                         std::string_view password) {
  sync::MutexLock lock(mu_);
  return AuthenticateLocked(c, user, password);
}

errs::Result<void> Service::AuthenticateLocked(const ctx::Context& c, std::string_view user,
                                               std::string_view password) {
  KV_ASSIGN_OR_RETURN(const bool required, Required(c));
  if (required) return errs::Fail(apperr::New("setup.incomplete"));
  serveradmin::Credentials credentials(&st_, entropy_);
  return credentials.Verify(c, user, password);
}

errs::Result<std::string> Service::Login(const ctx::Context& c, std::string_view user,
                                         std::string_view password,
                                         serveradmin::Sessions* sessions) {
  if (sessions == nullptr) return errs::Fail(Unavailable());
  sync::MutexLock lock(mu_);
  KV_TRY(AuthenticateLocked(c, user, password));
  return sessions->Issue();
}

errs::Result<void> Service::ChangePassword(const ctx::Context& c, std::string_view current,
                                           std::string_view next, serveradmin::Sessions* sessions) {
  if (sessions == nullptr) return errs::Fail(Unavailable());
  sync::MutexLock lock(mu_);
  serveradmin::Credentials credentials(&st_, entropy_);
  KV_TRY(credentials.Change(c, current, next));
  // Only once the new credential is stored: a refused change keeps every
  // session.
  sessions->InvalidateAll();
  return {};
}

}  // namespace kalvento::servermanagement
