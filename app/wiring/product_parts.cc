#include "app/wiring/product_parts.h"

#include <string>
#include <utility>

#include "internal/documents/printdocuments/product_type_documents.h"
#include "internal/domain/stations/station_id.h"
#include "internal/integrations/release/approver.h"
#include "internal/integrations/release/product_type_verifier.h"
#include "internal/platform/clock/clock.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/products/requirement.h"

namespace kalvento::app::wiring {

namespace printdocuments = ::kalvento::documents::printdocuments;
namespace {

// One-off documents sent to the printer the asking station's profile plans.
class PrintServiceSender final : public domain::products::DocumentSender {
 public:
  explicit PrintServiceSender(std::shared_ptr<const domain::printing::Service> service)
      : service_(std::move(service)) {}

  errs::Result<domain::products::PrintOutcome> Send(
      const ctx::Context& c, const tenant::ID& tenant,
      const domain::products::PrintRequest& request,
      const domain::products::PrintDocument& document,
      const domain::printing::Intent& intent) override {
    KV_ASSIGN_OR_RETURN(domain::stations::StationID station,
                        domain::stations::ParseStationID(request.station));
    KV_ASSIGN_OR_RETURN(
        const domain::printing::Outcome outcome,
        service_->Send(
            c, tenant, intent,
            domain::printing::Request{.doc = request.doc, .station = std::move(station)},
            domain::printing::Document{
                .name = document.name, .format = document.format, .bytes = document.bytes}));
    return domain::products::PrintOutcome{.printer = outcome.plan.printer,
                                          .copies = outcome.plan.copies,
                                          .printed = outcome.printed,
                                          .pending = outcome.pending,
                                          .deduplicated = outcome.deduplicated,
                                          .simulated = outcome.simulated};
  }

 private:
  const std::shared_ptr<const domain::printing::Service> service_;
};

}  // namespace

errs::Result<ProductParts> BuildProductParts(
    std::shared_ptr<store::Store> st, std::shared_ptr<repository::settings::Repository> settings,
    const integrations::release::Adapters& release, const date::time_zone* location) {
  std::shared_ptr<const integrations::release::Signer> releases = release.signer;
  KV_ASSIGN_OR_RETURN(std::shared_ptr<const integrations::release::ProductTypeVerifier> verifier,
                      integrations::release::NewProductTypeVerifier(releases));
  // The release's own qualified verifier: simulated values are judged only
  // on a demonstration, card values only under the card authorities, as for
  // the batch runs.
  const domain::products::Verifiers verifiers{.internal = std::move(verifier),
                                              .qes = release.product_type_qes};
  ProductParts parts;
  parts.verifiers = verifiers;
  KV_ASSIGN_OR_RETURN(parts.types, domain::products::NewTypeService(
                                       repository::products::NewProductTypeRepository(*st),
                                       std::move(releases), verifiers, location));
  KV_ASSIGN_OR_RETURN(parts.gate,
                      domain::products::NewGate(
                          parts.types, std::make_unique<repository::products::SettingsRequirement>(
                                           std::move(settings))));
  return parts;
}

httpapi::producttypes::ProductTypeDeps ProductTypeDepsOf(
    const ProductParts& parts, const httpapi::releases::ReleaseAuthority& authority,
    std::shared_ptr<const domain::products::DocumentRenderer> documents) {
  return httpapi::producttypes::ProductTypeDeps{
      .types = parts.types.get(),
      .approvals = authority.reauth,
      .throttle = authority.approvals,
      .documents = std::move(documents),
      .printer = nullptr,
      .now = clock::Now,
      .identify = authority.identify,
      .qes = {},
  };
}

std::shared_ptr<const domain::products::DocumentRenderer> ProductTypeRendererOf(
    const ProductParts& parts, std::shared_ptr<repository::settings::Repository> settings,
    const date::time_zone* location, const logx::Logger& log) {
  return printdocuments::ProductTypeDocumentsOf(
      [settings](const ctx::Context& c, const tenant::ID& t) { return settings->Letterhead(c, t); },
      [settings](const ctx::Context& c, const tenant::ID& t) {
        return settings->ProtocolTemplates(c, t);
      },
      parts.verifiers, location, log);
}

std::shared_ptr<domain::products::DocumentSender> ProductTypePrinterOf(
    std::shared_ptr<const domain::printing::Service> service) {
  if (!service) return nullptr;
  return std::make_shared<PrintServiceSender>(std::move(service));
}

}  // namespace kalvento::app::wiring
