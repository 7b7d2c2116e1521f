#pragma once

// The workstation's print flow: each print runs in step with the server's
// network printing route. The workstation opens a preparation there with
// its own print profile, takes the prepared documents one at a time,
// checks each against the digest the server named, hands it to its own
// printers and reports the outcome, which the server records for the
// receipt. A document prepared for a rehearsal is reported and not printed.

#include <memory>

#include "app/networkclient/client.h"
#include "internal/domain/printing/ports.h"
#include "internal/httpapi/local_printer_routes.h"
#include "internal/services/network/networkprinting/local_print_service.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::app::networkclient {

inline constexpr std::string_view kNetworkPrintPath = "/api/v1/print/local";

class NetworkDesktopPrinting final : public networkprinting::LocalPrintService {
 public:
  NetworkDesktopPrinting(std::shared_ptr<const Client> client,
                         std::shared_ptr<httpapi::LocalPrintProfiles> profiles,
                         std::shared_ptr<domain::printing::Dispatcher> printers)
      : client_(std::move(client)),
        profiles_(std::move(profiles)),
        printers_(std::move(printers)) {}

  errs::Result<domain::printing::Outcome> Do(
      const ctx::Context& c, const tenant::ID& tenant, const domain::printing::Intent& intent,
      const domain::printing::Request& request) const override;
  errs::Result<domain::printing::BatchRun> Batch(
      const ctx::Context& c, const tenant::ID& tenant, const domain::printing::Intent& intent,
      const domain::printing::BatchRequest& request) const override;
  // Not yet run through the server here: internal.unavailable.
  errs::Result<domain::printing::Document> Specimen(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view key,
      const domain::printing::Intent& intent) const override;
  std::pair<domain::printing::RunProgress, bool> BatchProgress(
      const tenant::ID& tenant, const std::string& run_id) const override;
  errs::Result<domain::printing::Outcome> Reprint(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view id,
      const domain::printing::Intent& intent) const override;
  errs::Result<domain::printing::Outcome> ProductTypeDocument(
      const ctx::Context& c, const tenant::ID& tenant, const domain::products::Key& key,
      domain::products::DocumentKind document, const domain::stations::StationID& station,
      const domain::printing::Intent& intent) const override;

  // One document's round: what was prepared and how the printer took it.
  struct Printed {
    domain::printing::PreparedDocument prepared{};
    networkprinting::Result result{};
    domain::printing::Dispatch dispatch{};
  };
  // Begins the call, prints every prepared document and completes each;
  // the documents in plan order.
  errs::Result<std::vector<Printed>> Run(const ctx::Context& c, const tenant::ID& tenant,
                                         networkprinting::Call begin) const;

 private:
  errs::Result<networkprinting::Answer> Call(const ctx::Context& c,
                                             const networkprinting::Call& call) const;

  std::shared_ptr<const Client> client_;
  std::shared_ptr<httpapi::LocalPrintProfiles> profiles_;
  std::shared_ptr<domain::printing::Dispatcher> printers_;
};

}  // namespace kalvento::app::networkclient
