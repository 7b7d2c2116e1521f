#pragma once

// The customer-mail options of one status change, applied alike by manual
// changes and the automatic cycle.

#include <optional>
#include <string>

#include "internal/domain/prescriptions/source.h"

namespace kalvento::domain::prescriptions {

struct MailOptions {
  // Absent: no explicit choice.
  std::optional<MailPolicy> policy{};
  std::string template_id{};
  // Absent: the template's subject and text.
  std::optional<std::string> subject{};
  std::optional<std::string> text{};

  // The update with the mail fields filled when the policy mails anyone (a
  // blind copy alone included); otherwise unchanged.
  StatusUpdate Apply(StatusUpdate update) const;
};

}  // namespace kalvento::domain::prescriptions
