/*
 * Names the mail members in JSON, bounds their sizes and turns them into the mail part of a status
 * write. OrderWrite does not look at the bounds, so Check has to come first.
 */
#include "internal/httpapi/orders/order_routes.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::httpapi::orders {

const jsonx::Fields<MailRequest>& MailRequest::JsonFields() {
  static const jsonx::Fields<MailRequest> fields{
      jsonx::Field<&MailRequest::send_mail>("sendMail"),
      jsonx::Field<&MailRequest::send_bcc>("sendBcc"),
      jsonx::Field<&MailRequest::mail_template_id>("mailTemplateId", jsonx::kOmitEmpty),
      jsonx::Field<&MailRequest::mail_subject>("mailSubject"),
      jsonx::Field<&MailRequest::mail_text>("mailText"),
  };
  return fields;
}

errs::Result<void> MailRequest::Check() const {
  // Sizes count bytes before any trimming, so 257 spaces are refused as a template; absent subject
  // and text pass.
  const bool valid = mail_template_id.size() <= kMaxMailTemplateIDBytes &&
                     (!mail_subject || mail_subject->size() <= kMaxMailSubjectBytes) &&
                     (!mail_text || mail_text->size() <= kMaxMailTextBytes);
  if (!valid) return errs::Fail(apperr::Invalid("request.invalid_parameter"));
  return {};
}

domain::orders::StatusWrite MailRequest::OrderWrite(std::string_view shop_id) const {
  domain::orders::StatusWrite write;
  write.shop_id = std::string(shop_id);
  write.send_mail = send_mail.value_or(false);
  // Reads the value resolved just above, so the order matters: mail true without a copy flag gives
  // true, both absent gives false.
  write.send_bcc = send_bcc.value_or(write.send_mail);
  if (write.send_mail || write.send_bcc) {
    write.mail_template_id = std::string(textfold::TrimSpace(mail_template_id));
    write.mail_subject = mail_subject;
    write.mail_text = mail_text;
  }
  return write;
}

}  // namespace kalvento::httpapi::orders
