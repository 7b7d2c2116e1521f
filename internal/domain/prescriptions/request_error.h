#pragma once

// The fault of a request that names prescriptions by identifier, and the
// check of such a list.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/kernel/apperr/codes.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::prescriptions {

// At most this many prescriptions per request.
inline constexpr std::size_t kMaxRequestIDs = 20;
// The request field of identifier lists.
inline constexpr std::string_view kFieldPrescriptionIDs = "prescriptionIds";

// A request fault: a validation code, the request field, the position of
// the offending entry (-1 for the whole list) and the bound exceeded (0 when
// none applies).
class RequestError final : public errs::Node {
 public:
  RequestError(apperr::Code code, std::string field, std::int64_t index, std::int64_t limit)
      : code(code), field(std::move(field)), index(index), limit(limit) {}

  // "prescriptions: <code> (<field>, limit <limit>)", or with the index as
  // "<field>[<index>]".
  std::string Message() const override;

  apperr::Code code;
  std::string field;
  std::int64_t index;
  std::int64_t limit;
};

errs::Error NewRequestError(apperr::Code code, std::string_view field, std::int64_t index,
                            std::int64_t limit);
// The RequestError in err's chain, or nullptr.
std::shared_ptr<const RequestError> FindRequestError(const errs::Error& err);

// The identifiers of a request, trimmed and in their order with their case
// kept; the first fault is a RequestError on kFieldPrescriptionIDs: none
// given (required), more than kMaxRequestIDs (out_of_range), an entry empty,
// with a forbidden character or invalid UTF-8 (malformed), longer than 128
// UTF-16 units (too_long) or equal to an earlier one ignoring case
// (not_unique).
errs::Result<std::vector<std::string>> NormalizePrescriptionIDs(
    const std::vector<std::string>& ids);

}  // namespace kalvento::domain::prescriptions
