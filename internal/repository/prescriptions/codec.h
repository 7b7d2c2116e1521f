#pragma once

// The stored form of a pharmacy's acceptance audit: one JSON object whose
// member "entries" lists records {"at", "found", "accepted", "reasons"},
// oldest first.

#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/audit.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::repository::prescriptions {

// Read leniently: a payload that is not a JSON object fails; otherwise
// members of the wrong type count as absent, a record whose "at" is no RFC
// 3339 instant is skipped, and every entry is cleaned. The entries come
// back sorted by instant, oldest first, stably.
errs::Result<std::vector<domain::prescriptions::AuditEntry>> DecodeAudit(std::string_view payload);

// Instants in UTC with a fraction of up to nine digits, trailing zeros
// dropped; "reasons" left out when there are none.
errs::Result<std::string> EncodeAudit(
    const std::vector<domain::prescriptions::AuditEntry>& entries);

}  // namespace kalvento::repository::prescriptions
