/*
 * Passes the record's shop and traffic into the opening and spreads what was opened over the
 * record. The record is written only after the opening has succeeded, so a failure leaves its
 * fields as they were.
 */
#include "app/connections/telemedicine_wiring.h"

#include <utility>

#include "internal/services/partnerfreshness/refresh_parts.h"

namespace kalvento::app::connections {

namespace partnerconnections = services::partnerconnections;
namespace partnerfreshness = services::partnerfreshness;

errs::Result<void> OpenTelemedicine(Integrations& record,
                                    partnerconnections::TelemedicineOpening in) {
  in.traffic = record.traffic;
  in.shop_pool = record.shop_pool;
  in.shop_mode = record.shop_mode;
  KV_ASSIGN_OR_RETURN(partnerconnections::OpenedTelemedicine opened,
                      partnerconnections::OpenTelemedicine(in));
  record.rx_source = std::move(opened.rx_source);
  record.rx_refresher = opened.rx_refresher;
  record.rx_assignments = opened.rx_assignments;
  if (opened.rx_mail_templates != nullptr) {
    // This pointer shares ownership with the source but points at its template side, so it keeps
    // the source alive. The source must therefore be in the record first.
    record.mail_templates = std::shared_ptr<integrations::telemedicine::MailTemplateSource>(
        record.rx_source, opened.rx_mail_templates);
  }
  record.vododedi = std::move(opened.vododedi);
  // Reads the adapter from the record, so it has to follow the move above.
  record.rx_freshness = partnerfreshness::FreshnessOf(record.vododedi);
  record.provider = std::move(opened.provider);
  record.rx_credentials = std::move(opened.rx_credentials);
  record.leases = std::move(opened.leases);
  record.rx_lease = std::move(opened.rx_lease);
  record.inbox = std::move(opened.inbox);
  return {};
}

}  // namespace kalvento::app::connections
