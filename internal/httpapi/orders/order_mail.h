#pragma once

// The customer-mail members that order writes carry (send a mail, a blind
// copy, template, subject and text), their bounds, and the mail part of a
// status write; and the check of a delivery filter value.

#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/orders/bulk_status.h"
#include "internal/domain/orders/office_inbox.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/jsonx/mapping.h"

namespace kalvento::httpapi {

inline constexpr std::size_t kMaxMailTemplateIDBytes = 256;
inline constexpr std::size_t kMaxMailSubjectBytes = 1000;
inline constexpr std::size_t kMaxMailTextBytes = 100000;

// Absent members are told apart from false and empty ones.
struct MailRequest {
  std::optional<bool> send_mail;
  std::optional<bool> send_bcc;
  std::string mail_template_id;
  std::optional<std::string> mail_subject;
  std::optional<std::string> mail_text;

  // The members of a request body that embeds them.
  static const jsonx::Fields<MailRequest>& JsonFields();

  // Nothing within the bounds; otherwise request.invalid_parameter.
  errs::Result<void> Check() const;
  // The mail part of a status write for shop_id: the blind copy follows the
  // mail unless given; template (trimmed), subject and text only when either
  // is sent.
  domain::orders::StatusWrite OrderWrite(std::string_view shop_id) const;
};

// The rule of a delivery value the office is filtered by.
using domain::orders::ValidDeliveryFilter;

}  // namespace kalvento::httpapi
