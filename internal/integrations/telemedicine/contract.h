#pragma once

// What every prescription source of this package shares: the checks a status
// write passes before it reaches any upstream, the paging of the list
// operations, the customer-mail facet and the pharmacy's time zone.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/domain/prescriptions/source.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}  // namespace date

namespace kalvento::integrations::telemedicine {

// A prescription identifier longer than this many UTF-16 units is refused.
inline constexpr std::size_t kMaxPrescriptionIDUnits = 128;
// A confirming write carries at most this many order references.
inline constexpr std::size_t kMaxOrderReferences = 100;
// The page size of a request that names none.
inline constexpr int kDefaultPageSize = 50;

// The trimmed identifier, or an error wrapping kErrUnusablePrescriptionID:
// blank, too long, a control character or an invisible one (a format
// character, a surrogate or a byte that is not UTF-8).
errs::Result<std::string> NormalizePrescriptionID(std::string_view id);

// The normalised identifier of a write that may reach the upstream: a
// writable status, no order references on a non-confirming write and not
// too many on a confirming one.
errs::Result<std::string> CheckStatusUpdate(const domain::prescriptions::StatusUpdate& update);

// Where one page lies in a list.
struct PageWindow {
  std::size_t from = 0;
  std::size_t to = 0;
  int page_count = 1;
};

// Pages below 1 are page 1, sizes below 1 are kDefaultPageSize; an empty
// list has one (empty) page; a page past the end is empty.
PageWindow WindowOf(std::size_t rows, const domain::prescriptions::PageRequest& page);

// The rows of one page, copied.
template <class T>
std::vector<T> PageRows(const std::vector<T>& rows, const PageWindow& window) {
  return std::vector<T>(rows.begin() + static_cast<std::ptrdiff_t>(window.from),
                        rows.begin() + static_cast<std::ptrdiff_t>(window.to));
}

// Optional facet: the pharmacy's customer mail templates of one kind of mail
// ("reservation" or "partnerprescription").
class MailTemplateSource {
 public:
  virtual ~MailTemplateSource() = default;
  virtual errs::Result<std::vector<domain::customermail::Template>> MailTemplates(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view kind) = 0;
};

// Europe/Berlin, loaded once from the system's zone database. A missing
// zone is a broken installation: throws errs::Panic.
const date::time_zone* PharmacyZone();

// Cookie names that never prove a signed-in dashboard session.
bool IsNonSessionCookie(std::string_view name);
// The cookie name without a trailing dot and digits ("token.1" → "token"),
// so that a split cookie counts under its base name.
std::string CookieBaseName(std::string_view name);
// The text of a dashboard page's embedded page data script; absent when the
// page holds none.
std::optional<std::string> EmbeddedPageData(std::string_view page);

}  // namespace kalvento::integrations::telemedicine
