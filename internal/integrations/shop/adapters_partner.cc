// The partner integration as a shop order source: its reads, and its status
// write in the shop's own request and outcome records, so that the pharmacy
// surfaces can put it behind the domain order adapter or the test-mode
// wrapper like any source.

#include <vector>

#include "internal/integrations/shop/order_cache.h"
#include "internal/integrations/shop/partner_client.h"
#include "internal/integrations/shop/partner_source.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;

errs::Result<shop::Order> PartnerOrderSource::Order(const ctx::Context& c,
                                                    const tenant::ID& pharmacy,
                                                    std::string_view number) {
  return client_.Order(c, pharmacy, number);
}

errs::Result<std::vector<shop::Order>> PartnerOrderSource::OrdersByStatus(
    const ctx::Context& c, const tenant::ID& pharmacy, orders::Status status,
    const ListQuery& query) {
  return cache_.OrdersByStatus(c, pharmacy, status, query);
}

errs::Result<StatusOutcome> PartnerOrderSource::SetStatus(const ctx::Context& c,
                                                          const tenant::ID& pharmacy,
                                                          std::string_view number,
                                                          const StatusWrite& write) {
  KV_TRY(RequireTenant(client_.owner(), pharmacy));
  KV_ASSIGN_OR_RETURN(const orders::OrderNumber parsed, orders::ParseOrderNumber(number));
  orders::WriteOptions options;
  options.shop_id = write.id;
  options.send_mail = write.send_mail;
  options.send_bcc = write.send_bcc;
  options.mail_template_id = write.mail_template_id;
  options.mail_subject = write.mail_subject;
  options.mail_text = write.mail_text;
  options.from = write.from;
  KV_ASSIGN_OR_RETURN(const orders::StatusResult result,
                      SetStatus(c, pharmacy, parsed, write.to, options));
  return StatusOutcome{.cache_pending = result.cache_pending,
                       .updated = result.updated,
                       .via_dashboard = result.via_dashboard,
                       .simulated = result.simulated};
}

}  // namespace kalvento::integrations::shop
