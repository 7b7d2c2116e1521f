/*
 * Reads paged lists completely into memory within fixed bounds and reports a read that cannot
 * finish as a BoundaryFailure with a reason. LoadBounded does the paging for prescriptions, inbox
 * and catalogue; the public loaders supply the fetch call and then filter or index the rows.
 * LoadAcceptanceInputs combines prescriptions and catalogue and, when either read meets a cold
 * cache, refreshes and loads both again once. ReasonOf later recovers the reason from the error.
 */
#include "internal/domain/prescriptions/loading.h"

#include <utility>

#include "internal/domain/prescriptions/text.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::prescriptions {
namespace {

// The reasons that differ by kind of list. Cancellation is missing because LoadBounded reports it
// alike for all of them.
struct Reasons {
  std::string_view unavailable;
  std::string_view invalid;
  std::string_view limit;
};

// Prescriptions use one reason for a failed fetch and for a bad page count; the catalogue tells
// the two apart.
constexpr Reasons kPrescriptionReasons{kReasonPrescriptionListUnavailable,
                                       kReasonPrescriptionListUnavailable,
                                       kReasonPrescriptionLimitExceeded};
constexpr Reasons kCatalogReasons{kReasonCatalogUnavailable, kReasonCatalogInvalid,
                                  kReasonCatalogLimitExceeded};

// The common shape into which prescription and catalogue pages are moved, so that one loop can
// serve both.
template <class Row>
struct Fetched {
  std::vector<Row> rows;
  int page_count = 0;
};

// Reads pages 1 to the page count that page 1 announces, refusing more
// pages than max_pages and more rows than max_pages full pages.
template <class Row, class Fetch>
errs::Result<std::vector<Row>> LoadBounded(const ctx::Context& c, int max_pages,
                                           const Reasons& reasons, const Fetch& fetch) {
  // Widened before multiplying. The bounds come to 200 rows for new prescriptions, 12000 for the
  // inbox and 2000 for the catalogue.
  const std::int64_t max_rows = std::int64_t{kPageSize} * max_pages;
  std::vector<Row> rows;
  // One page is assumed until page 1 has announced the real count.
  int expected = 1;
  for (int page = 1; page <= expected; ++page) {
    // Checked before each fetch, the first included, so a cancelled context starts no further
    // page.
    if (errs::Error done = c.Err()) return errs::Fail(NewBoundaryFailure(kReasonCancelled, done));
    errs::Result<Fetched<Row>> got = fetch(PageRequest{.page = page, .page_size = kPageSize});
    if (!got) {
      const std::string_view reason =
          IsCancellation(got.error()) ? kReasonCancelled : reasons.unavailable;
      // The source's error stays attached as the cause; LoadAcceptanceInputs needs it to recognise
      // a cold cache behind this failure.
      return errs::Fail(NewBoundaryFailure(reason, got.error()));
    }
    // Only the count of page 1 is used. Later pages cannot extend the loop, even if they announce
    // more.
    if (page == 1) {
      // An empty list must still announce one page; a count of 0 is a failure, not an empty
      // result.
      if (got->page_count <= 0) {
        return errs::Fail(NewBoundaryFailure(reasons.invalid, {}, got->page_count));
      }
      if (got->page_count > max_pages) {
        // The limit here is in pages, while the check below reports one in rows. Five announced
        // pages with a full first page give "(pages 5, rows 50, limit 4)" for new prescriptions.
        return errs::Fail(NewBoundaryFailure(reasons.limit, {}, got->page_count,
                                             static_cast<std::int64_t>(got->rows.size()),
                                             max_pages));
      }
      expected = got->page_count;
    }
    for (Row& row : got->rows) rows.push_back(std::move(row));
    // The page count is already bounded, so this catches pages longer than requested: four pages
    // of 51 rows make 204, above 200. Exactly 200 rows pass.
    if (static_cast<std::int64_t>(rows.size()) > max_rows) {
      return errs::Fail(NewBoundaryFailure(reasons.limit, {}, expected,
                                           static_cast<std::int64_t>(rows.size()), max_rows));
    }
  }
  return rows;
}

template <class List>
errs::Result<std::vector<Prescription>> LoadPrescriptionPages(const ctx::Context& c, int max_pages,
                                                              const List& list) {
  return LoadBounded<Prescription>(
      c, max_pages, kPrescriptionReasons,
      [&](const PageRequest& req) -> errs::Result<Fetched<Prescription>> {
        KV_ASSIGN_OR_RETURN(PrescriptionPage p, list(req));
        return Fetched<Prescription>{std::move(p.rows), p.page_count};
      });
}

// Consumes the rows and keeps their order. A row without a canonical id is dropped whatever keep
// says, since SamePrescriptionID could never find it again.
template <class Keep>
std::vector<Prescription> Filter(std::vector<Prescription> rows, const Keep& keep) {
  std::vector<Prescription> out;
  for (Prescription& p : rows) {
    if (!BoundedIdentity(p.id).empty() && keep(p)) out.push_back(std::move(p));
  }
  return out;
}

// The one error code that leads to a refresh; other failures go back to the caller unchanged.
bool IsCold(const errs::Error& err) { return apperr::HasCode(err, "data.snapshot_cold"); }

}  // namespace

std::string BoundaryFailure::Message() const {
  // Pages and rows appear only together with a limit. A rejected page count is therefore kept in
  // the pages field but does not show in the text.
  const std::string suffix =
      limit > 0 ? format::Sprintf(" (pages %d, rows %d, limit %d)", pages, rows, limit) : "";
  if (!err) return "prescriptions: " + reason.String() + suffix;
  return format::Sprintf("prescriptions: %s%s: %v", reason.String(), suffix, err);
}

// The span points at the err member and is valid only while this failure lives. Without an error
// it is empty, not a span holding one empty error.
std::span<const errs::Error> BoundaryFailure::Causes() const {
  if (!err) return {};
  return {&err, 1};
}

errs::Error NewBoundaryFailure(prescriptions::Reason reason, errs::Error err, std::int64_t pages,
                               std::int64_t rows, std::int64_t limit) {
  return errs::Error(
      std::make_shared<BoundaryFailure>(std::move(reason), std::move(err), pages, rows, limit));
}

errs::Result<std::vector<Prescription>> LoadNewPrescriptions(const ctx::Context& c,
                                                             const tenant::ID& tenant,
                                                             Source& source) {
  KV_ASSIGN_OR_RETURN(std::vector<Prescription> rows,
                      LoadPrescriptionPages(c, kMaxPrescriptionPages, [&](const PageRequest& req) {
                        return source.ListPrescriptions(c, tenant, req);
                      }));
  // Filtering follows the complete read, so the bounds apply to what the source lists: five pages
  // fail even if only one row in them is new.
  return Filter(std::move(rows),
                [](const Prescription& p) { return p.status.IsNew() && !p.status_pending; });
}

errs::Result<std::vector<Prescription>> LoadPrescriptionInbox(const ctx::Context& c,
                                                              const tenant::ID& tenant,
                                                              Source& source, InboxSource* inbox) {
  if (inbox != nullptr) {
    KV_ASSIGN_OR_RETURN(std::vector<Prescription> rows,
                        LoadPrescriptionPages(c, kMaxInboxPages, [&](const PageRequest& req) {
                          return inbox->ListPrescriptionInbox(c, tenant, req);
                        }));
    // No status is excluded here, but rows without a canonical id are still dropped by Filter.
    return Filter(std::move(rows), [](const Prescription&) { return true; });
  }
  KV_ASSIGN_OR_RETURN(std::vector<Prescription> rows,
                      LoadPrescriptionPages(c, kMaxPrescriptionPages, [&](const PageRequest& req) {
                        return source.ListPrescriptions(c, tenant, req);
                      }));
  // Unlike LoadNewPrescriptions, this keeps pending rows, so its result must not be taken as ready
  // for acceptance.
  return Filter(std::move(rows), [](const Prescription& p) { return p.status.IsNew(); });
}

errs::Result<Index> LoadCatalog(const ctx::Context& c, const tenant::ID& tenant, Source& source) {
  KV_ASSIGN_OR_RETURN(std::vector<CatalogProduct> rows,
                      LoadBounded<CatalogProduct>(
                          c, kMaxCatalogPages, kCatalogReasons,
                          [&](const PageRequest& req) -> errs::Result<Fetched<CatalogProduct>> {
                            KV_ASSIGN_OR_RETURN(CatalogPage p,
                                                source.ListInventoryProducts(c, tenant, req));
                            return Fetched<CatalogProduct>{std::move(p.rows), p.page_count};
                          }));
  // An empty catalogue would leave every line unmatched, so it is reported as a failed read. No
  // cause is attached, hence nothing marks it as a cold cache.
  if (rows.empty()) return errs::Fail(NewBoundaryFailure(kReasonCatalogUnavailable));
  // The index stores its own copies of the rows, so the local vector may go.
  return BuildIndex(rows);
}

errs::Result<AcceptanceInputs> LoadAcceptanceInputs(const ctx::Context& c, const tenant::ID& tenant,
                                                    Source& source,
                                                    AuthoritativeAcceptanceRefresher* refresher) {
  auto prescriptions = LoadNewPrescriptions(c, tenant, source);
  if (!prescriptions) {
    if (IsCold(prescriptions.error())) {
      return RefreshAndLoadAcceptanceInputs(c, tenant, source, refresher);
    }
    return errs::Fail(prescriptions.error());
  }
  auto index = LoadCatalog(c, tenant, source);
  if (!index) {
    // The prescriptions already read are discarded and loaded again, so both parts of the result
    // are read after the refresh.
    if (IsCold(index.error())) return RefreshAndLoadAcceptanceInputs(c, tenant, source, refresher);
    return errs::Fail(index.error());
  }
  return AcceptanceInputs{
      .prescriptions = std::move(*prescriptions), .index = std::move(*index), .refreshed = false};
}

errs::Result<AcceptanceInputs> RefreshAndLoadAcceptanceInputs(
    const ctx::Context& c, const tenant::ID& tenant, Source& source,
    AuthoritativeAcceptanceRefresher* refresher) {
  KV_TRY(RefreshAuthoritativeAcceptance(c, tenant, refresher));
  // The local loader never refreshes. A cache that is still cold comes back as an error instead of
  // starting another round.
  KV_ASSIGN_OR_RETURN(AcceptanceInputs inputs, LoadLocalAcceptanceInputs(c, tenant, source));
  inputs.refreshed = true;
  return inputs;
}

errs::Result<AcceptanceInputs> LoadLocalAcceptanceInputs(const ctx::Context& c,
                                                         const tenant::ID& tenant, Source& source) {
  KV_ASSIGN_OR_RETURN(std::vector<Prescription> prescriptions,
                      LoadNewPrescriptions(c, tenant, source));
  KV_ASSIGN_OR_RETURN(Index index, LoadCatalog(c, tenant, source));
  return AcceptanceInputs{
      .prescriptions = std::move(prescriptions), .index = std::move(index), .refreshed = false};
}

errs::Result<void> RefreshAuthoritativeAcceptance(const ctx::Context& c, const tenant::ID& tenant,
                                                  AuthoritativeAcceptanceRefresher* refresher) {
  if (refresher == nullptr) return errs::Fail(kErrCycleMisconfigured);
  // If the catalogue refresh fails, this returns its error and the prescriptions are not
  // refreshed.
  KV_TRY(refresher->RefreshCatalogue(c, tenant));
  return refresher->RefreshPrescriptions(c, tenant);
}

bool IsCancellation(const errs::Error& err) {
  return errs::Is(err, ctx::kCanceled) || errs::Is(err, ctx::kDeadlineExceeded);
}

// The boundary failure goes first because it names the most specific reason. The cancellation
// check is still needed for errors that reach the caller without such a wrapper, such as those
// from the refresher.
prescriptions::Reason ReasonOf(const errs::Error& err) {
  if (auto failure = errs::As<BoundaryFailure>(err)) return failure->reason;
  if (IsCancellation(err)) return kReasonCancelled;
  return kReasonAcceptanceFailed;
}

bool SamePrescriptionID(std::string_view a, std::string_view b) {
  const std::string left = BoundedIdentity(a);
  // Two ids without a canonical form would compare equal, so an empty left side is refused first.
  return !left.empty() && left == BoundedIdentity(b);
}

// The result points into list, which must outlive it and stay unmodified.
const Prescription* FindUniqueNew(const std::vector<Prescription>& list, std::string_view id) {
  const Prescription* found = nullptr;
  for (const Prescription& p : list) {
    if (!SamePrescriptionID(id, p.id)) continue;
    // Uniqueness is judged before status: a new row and an already handled one with the same id
    // give nullptr, not the new row.
    if (found != nullptr) return nullptr;
    found = &p;
  }
  if (found == nullptr || !found->status.IsNew() || found->status_pending) return nullptr;
  return found;
}

}  // namespace kalvento::domain::prescriptions
