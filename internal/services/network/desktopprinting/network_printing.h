#pragma once

// The workstation's print flow: each print runs in step with the server's
// network printing route. The workstation opens a preparation there with
// its own print profile, takes the prepared documents one at a time,
// checks each against the digest the server named, hands it to its own
// printers and reports the outcome, which the server records for the
// receipt. A document prepared for a rehearsal is reported and not printed.
// One flow runs at a time, kept in the print-flow journal from its begin to
// its end, so that a crash or a lost answer never prints a document twice:
// a document is journaled as uncertain before a printer sees it. An
// interrupted flow is settled with the server before the next one begins
// (the journaled outcomes reported again, the documents no printer saw
// cancelled), and a flow the server cannot settle now keeps the next print
// from starting.
// A specimen is only shown, so the server renders it; a batch's progress is
// the workstation's own, since the workstation prints it.

#include <functional>
#include <memory>
#include <string>

#include "internal/domain/printing/batch.h"
#include "internal/domain/printing/ports.h"
#include "internal/domain/printing/station_ports.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/sync/sync.h"
#include "internal/services/localhardware/print_journal.h"
#include "internal/services/network/desktopprinting/server_exchange.h"
#include "internal/services/network/networkprinting/local_print_service.h"
#include "internal/services/network/networkprinting/records.h"

namespace kalvento::desktopprinting {

inline constexpr std::string_view kNetworkPrintPath = "/api/v1/print/local";

// The station a request speaks for, as the request's context carries it; ""
// when none.
using StationOf = std::function<std::string(const ctx::Context&)>;

class NetworkDesktopPrinting final : public networkprinting::LocalPrintService {
 public:
  // The profiles, printers and journal are the workstation's and outlive
  // the printing. Without profiles or printers every print is unavailable;
  // without a journal no flow is kept.
  NetworkDesktopPrinting(std::shared_ptr<const ServerExchange> client, StationOf station_of,
                         domain::printing::LocalPrintProfiles* profiles,
                         domain::printing::Dispatcher* printers,
                         services::localhardware::PrintFlowJournal* journal = nullptr,
                         clock::NowFunc now = clock::Now)
      : client_(std::move(client)),
        station_of_(std::move(station_of)),
        profiles_(profiles),
        printers_(printers),
        journal_(journal),
        now_(std::move(now)),
        runs_(domain::printing::NewRunBoard()) {}

  // Settles an interrupted flow of the journal with the server and ends it.
  // Without a signed-in session (auth.required), or with the server ended
  // or out of reach, the flow stays for the next attempt and that is the
  // error; the server's refusal of the flow itself (another user's, unknown
  // to it) ends the flow here with that code.
  errs::Result<void> Recover(const ctx::Context& c) const;

  errs::Result<domain::printing::Outcome> Do(
      const ctx::Context& c, const tenant::ID& tenant, const domain::printing::Intent& intent,
      const domain::printing::Request& request) const override;
  errs::Result<domain::printing::BatchRun> Batch(
      const ctx::Context& c, const tenant::ID& tenant, const domain::printing::Intent& intent,
      const domain::printing::BatchRequest& request) const override;
  // The server's rendering of the sample.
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
  // `printed`, when given, hears of each document once it is settled.
  errs::Result<std::vector<Printed>> Run(
      const ctx::Context& c, const tenant::ID& tenant, networkprinting::Call begin,
      const std::function<void(const networkprinting::Answer& begun, const Printed&)>& printed =
          nullptr) const;

 private:
  // A print of one document (single, reprint, product): its outcome.
  errs::Result<domain::printing::Outcome> RunOne(const ctx::Context& c, const tenant::ID& tenant,
                                                 networkprinting::Call begin) const;
  errs::Result<networkprinting::Answer> Call(const ctx::Context& c,
                                             const networkprinting::Call& call) const;
  errs::Result<std::vector<Printed>> RunHeld(
      const ctx::Context& c, const tenant::ID& tenant, networkprinting::Call begin,
      const std::function<void(const networkprinting::Answer& begun, const Printed&)>& printed)
      const KV_REQUIRES(print_mu_);
  errs::Result<void> RecoverHeld(const ctx::Context& c) const KV_REQUIRES(print_mu_);

  std::shared_ptr<const ServerExchange> client_;
  StationOf station_of_;
  domain::printing::LocalPrintProfiles* const profiles_;
  domain::printing::Dispatcher* const printers_;
  services::localhardware::PrintFlowJournal* const journal_;
  clock::NowFunc now_;
  // One flow at a time: the journal keeps only the last.
  mutable sync::Mutex print_mu_ KV_GUARDS_OPERATION("one print flow at a time, begin to end");
  // The batches this workstation is printing now.
  std::unique_ptr<domain::printing::RunBoard> runs_;
};

}  // namespace kalvento::desktopprinting
