#pragma once

// The prescription ports a dashboard backend serves (the contract, the
// inbox, the authoritative refresh and the mail templates) as one, and the
// same ports answered by forwarding every call to another backend: the
// adapter's source and the installation's per-pharmacy choice are both such
// forwarders, so the ports are listed once here.

#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/integrations/telemedicine/contract.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::integrations::telemedicine {

class PrescriptionPorts : public domain::prescriptions::Source,
                          public domain::prescriptions::InboxSource,
                          public domain::prescriptions::AuthoritativeAcceptanceRefresher,
                          public MailTemplateSource {};

// Every port but Capabilities, which needs no pharmacy, answered by the
// backend Backend() finds for the call's pharmacy. B is any type with the
// ports' operations under their names.
template <class B>
class ForwardedPorts : public PrescriptionPorts {
 public:
  errs::Result<void> InvalidateOrders(const ctx::Context& c, const tenant::ID& tenant) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->InvalidateOrders(c, tenant);
  }
  errs::Result<domain::prescriptions::CatalogPage> ListInventoryProducts(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::PageRequest& page) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->ListInventoryProducts(c, tenant, page);
  }
  errs::Result<domain::prescriptions::PrescriptionPage> ListPrescriptions(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::PageRequest& page) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->ListPrescriptions(c, tenant, page);
  }
  errs::Result<domain::prescriptions::StatusUpdateResult> UpdatePrescriptionStatus(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::StatusUpdate& update) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->UpdatePrescriptionStatus(c, tenant, update);
  }
  errs::Result<domain::prescriptions::PrescriptionPage> ListPrescriptionInbox(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::prescriptions::PageRequest& page) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->ListPrescriptionInbox(c, tenant, page);
  }
  errs::Result<void> RefreshCatalogue(const ctx::Context& c, const tenant::ID& tenant) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->RefreshCatalogue(c, tenant);
  }
  errs::Result<void> RefreshPrescriptions(const ctx::Context& c,
                                          const tenant::ID& tenant) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->RefreshPrescriptions(c, tenant);
  }
  errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) override {
    KV_ASSIGN_OR_RETURN(B * backend, Backend(c, tenant));
    return backend->MailTemplates(c, tenant, kind);
  }

 protected:
  // The backend that answers for the pharmacy now, or why none does.
  virtual errs::Result<B*> Backend(const ctx::Context& c, const tenant::ID& tenant) = 0;
};

}  // namespace kalvento::integrations::telemedicine
