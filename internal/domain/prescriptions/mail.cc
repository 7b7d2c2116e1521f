/*
 * Fills an update's mail fields only for a policy with a recipient; the template id is trimmed,
 * while subject and text pass through as given.
 */
#include "internal/domain/prescriptions/mail.h"

#include "internal/platform/textfold/textfold.h"

namespace kalvento::domain::prescriptions {

StatusUpdate MailOptions::Apply(StatusUpdate update) const {
  if (!policy || !(policy->to_customer || policy->bcc_pharmacy)) return update;
  update.mail = *policy;
  update.mail_template_id = std::string(textfold::TrimSpace(template_id));
  update.mail_subject = subject;
  update.mail_text = text;
  return update;
}

}  // namespace kalvento::domain::prescriptions
