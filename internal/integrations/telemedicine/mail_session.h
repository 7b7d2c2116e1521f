#pragma once

// Customer mails over a pharmacy's dashboard session: the template
// catalogue and the rendering of a status mail. Not for use outside this
// component (its tests excepted).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/telemedicine/exchange.h"
#include "internal/integrations/telemedicine/mail.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::integrations::telemedicine {

// The caller holds the gate and has signed in. Every refusal is
// MailFault(), dashboard and transport errors are faults.
class Mails {
 public:
  Mails(Session& session, Exchange& exchange) : s_(session), x_(exchange) {}

  struct MailCatalogue {
    std::vector<MailCatalogueRow> rows{};
    jsonx::Value pharmacy{};  // a non-empty object
  };
  errs::Result<MailCatalogue> FetchMailCatalogue(const ctx::Context& c);
  // The mail of the kind about the record (an order by its number or a
  // prescription by its prescription number, each with its dashboard id):
  // the template's subject and text, each replaced by its override when
  // given. Nothing is asked of the dashboard when neither a template nor
  // an override is given: the mail is then empty.
  errs::Result<MailContent> RenderStatusMail(const ctx::Context& c, std::string_view kind,
                                             std::string_view number, std::string_view id,
                                             std::string_view template_id,
                                             const std::optional<std::string>& subject,
                                             const std::optional<std::string>& text);

 private:
  Session& s_;
  Exchange& x_;
};

}  // namespace kalvento::integrations::telemedicine
