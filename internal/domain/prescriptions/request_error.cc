/*
 * Builds structured request faults and checks identifier lists with them. The check stops at the
 * first fault, so a caller gets either the whole cleaned list or one error, never a partial list.
 * FindRequestError recovers the code, field, index and limit from an error that was wrapped on its
 * way up.
 */
#include "internal/domain/prescriptions/request_error.h"

#include <set>

#include "internal/domain/prescriptions/text.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::domain::prescriptions {

std::string RequestError::Message() const {
  // A negative index marks a fault of the whole list. Positions count from 0, so the third entry
  // reads "prescriptionIds[2]".
  if (index < 0) {
    return format::Sprintf("prescriptions: %s (%s, limit %d)", code.String(), field, limit);
  }
  return format::Sprintf("prescriptions: %s (%s[%d], limit %d)", code.String(), field, index,
                         limit);
}

errs::Error NewRequestError(apperr::Code code, std::string_view field, std::int64_t index,
                            std::int64_t limit) {
  return errs::Error(std::make_shared<RequestError>(code, std::string(field), index, limit));
}

std::shared_ptr<const RequestError> FindRequestError(const errs::Error& err) {
  return errs::As<RequestError>(err);
}

errs::Result<std::vector<std::string>> NormalizePrescriptionIDs(
    const std::vector<std::string>& ids) {
  const std::string_view field = kFieldPrescriptionIDs;
  if (ids.empty()) return errs::Fail(NewRequestError("validation.required", field, -1, 0));
  // Counts the raw entries, so 21 fail even when some are blank or repeated.
  if (ids.size() > kMaxRequestIDs) {
    return errs::Fail(NewRequestError("validation.out_of_range", field, -1,
                                      static_cast<std::int64_t>(kMaxRequestIDs)));
  }
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    const auto at = static_cast<std::int64_t>(i);
    const std::string_view id = textfold::TrimSpace(ids[i]);
    // Comes before the length and case steps, so those see only valid UTF-8.
    if (id.empty() || !utf8::Valid(id) || HasForbiddenRunes(id)) {
      return errs::Fail(NewRequestError("validation.malformed", field, at, 0));
    }
    if (utf8::UTF16Len(id) > kMaxIdentifierUnits) {
      return errs::Fail(NewRequestError("validation.too_long", field, at,
                                        static_cast<std::int64_t>(kMaxIdentifierUnits)));
    }
    // The set holds lower-cased keys while the result keeps the given case: "Rx1" followed by "
    // rx1" fails at index 1.
    if (!seen.insert(textfold::Lower(id)).second) {
      return errs::Fail(NewRequestError("validation.not_unique", field, at, 0));
    }
    out.emplace_back(id);
  }
  return out;
}

}  // namespace kalvento::domain::prescriptions
