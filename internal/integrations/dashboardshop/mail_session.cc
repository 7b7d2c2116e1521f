/*
 * Renders the mail of one shop order by opening a session for the calling context, passing the
 * arguments through unchanged and moving the rendered subject and text into the shop's own mail
 * type; an error from either step is returned as it came.
 */
#include <optional>
#include <string>
#include <string_view>

#include "internal/integrations/dashboardshop/interim.h"

namespace kalvento::integrations::dashboardshop {

errs::Result<shop::OrderMail> DashboardSession::RenderOrderMail(
    const ctx::Context& c, std::string_view number, std::string_view shop_id,
    std::string_view template_id, const std::optional<std::string>& subject,
    const std::optional<std::string>& text) {
  KV_ASSIGN_OR_RETURN(telemedicine::DashboardSession session, Session(c));
  KV_ASSIGN_OR_RETURN(telemedicine::MailContent mail,
                      session.RenderOrderMail(c, number, shop_id, template_id, subject, text));
  return shop::OrderMail{.subject = std::move(mail.subject), .text = std::move(mail.text)};
}

}  // namespace kalvento::integrations::dashboardshop
