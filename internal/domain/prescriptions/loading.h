#pragma once

// Bounded, page-by-page reading of new prescriptions, of the inbox and of
// the catalogue; the acceptance inputs that fall back to one authoritative
// refresh when the source's cache is cold; the failure that carries the
// outcome reason of a bounded read; and finding one prescription in a list.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/prescriptions/index.h"
#include "internal/domain/prescriptions/model.h"
#include "internal/domain/prescriptions/source.h"

namespace kalvento::domain::prescriptions {

// Bounds of one read: new prescriptions 4 pages of 50, the inbox 240, the
// catalogue 40.
inline constexpr int kPageSize = 50;
inline constexpr int kMaxPrescriptionPages = 4;
inline constexpr int kMaxInboxPages = 240;
inline constexpr int kMaxCatalogPages = 40;

// The failure of a bounded read. Its causes are the underlying error, so a
// cancellation stays recognisable through it.
class BoundaryFailure final : public errs::Node {
 public:
  BoundaryFailure(prescriptions::Reason reason, errs::Error err, std::int64_t pages,
                  std::int64_t rows, std::int64_t limit)
      : reason(std::move(reason)), err(std::move(err)), pages(pages), rows(rows), limit(limit) {}

  // "prescriptions: <reason>", with " (pages P, rows R, limit L)" when a
  // bound was involved and ": <error>" when there is one.
  std::string Message() const override;
  std::span<const errs::Error> Causes() const override;

  prescriptions::Reason reason;
  errs::Error err;
  std::int64_t pages;
  std::int64_t rows;
  // 0: no bound was involved.
  std::int64_t limit;
};

errs::Error NewBoundaryFailure(prescriptions::Reason reason, errs::Error err = {},
                               std::int64_t pages = 0, std::int64_t rows = 0,
                               std::int64_t limit = 0);

// New, not pending, with a canonical id.
errs::Result<std::vector<Prescription>> LoadNewPrescriptions(const ctx::Context& c,
                                                             const tenant::ID& tenant,
                                                             Source& source);
// The inbox in every status when one is named (null: none), else the new
// prescriptions of source with the pending ones kept.
errs::Result<std::vector<Prescription>> LoadPrescriptionInbox(const ctx::Context& c,
                                                              const tenant::ID& tenant,
                                                              Source& source, InboxSource* inbox);
// A read without any row is "catalog_unavailable".
errs::Result<Index> LoadCatalog(const ctx::Context& c, const tenant::ID& tenant, Source& source);

struct AcceptanceInputs {
  std::vector<Prescription> prescriptions{};
  prescriptions::Index index{};
  // Read through an authoritative refresh.
  bool refreshed = false;
};

// The new prescriptions and the catalogue; a cold cache leads to one
// authoritative refresh through refresher (null: none) and one reload.
errs::Result<AcceptanceInputs> LoadAcceptanceInputs(const ctx::Context& c, const tenant::ID& tenant,
                                                    Source& source,
                                                    AuthoritativeAcceptanceRefresher* refresher);
errs::Result<AcceptanceInputs> RefreshAndLoadAcceptanceInputs(
    const ctx::Context& c, const tenant::ID& tenant, Source& source,
    AuthoritativeAcceptanceRefresher* refresher);
// From the source's cache, without refreshing.
errs::Result<AcceptanceInputs> LoadLocalAcceptanceInputs(const ctx::Context& c,
                                                         const tenant::ID& tenant, Source& source);
// Catalogue, then prescriptions; kErrCycleMisconfigured without a refresher.
errs::Result<void> RefreshAuthoritativeAcceptance(const ctx::Context& c, const tenant::ID& tenant,
                                                  AuthoritativeAcceptanceRefresher* refresher);

// The reason of a boundary failure in err's chain; else "cancelled" for a
// cancellation or passed deadline; else "acceptance_failed".
prescriptions::Reason ReasonOf(const errs::Error& err);
// Whether err is a cancellation or a passed deadline.
bool IsCancellation(const errs::Error& err);

// Equal canonical forms, the first not empty; case matters.
bool SamePrescriptionID(std::string_view a, std::string_view b);
// The one row with that id, when it is new and not pending; nullptr when
// there is none, several, or it no longer qualifies.
const Prescription* FindUniqueNew(const std::vector<Prescription>& list, std::string_view id);

}  // namespace kalvento::domain::prescriptions
