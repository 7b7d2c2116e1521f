// The interim transport's office reads: one status at a time from the
// dashboard's order view, newest first, back to the cut-off the pharmacy's
// order-history window gives. Every page is checked for the promises its
// request made; a broken one stops the read with a warning in the process
// log.

#include <set>
#include <string>
#include <utility>

#include "internal/integrations/shop/adapters.h"
#include "internal/integrations/shop/interim.h"
#include "internal/integrations/shop/office.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::integrations::shop {

namespace orders = domain::orders;
using jsonx::Value;

namespace {

// Carries the code order.source_mismatch and wraps kErrRefused, so callers can match on either
// one.
errs::Error OfficeMismatch() { return apperr::New("order.source_mismatch").Wrap(kErrRefused); }

// The same text goes out as the filter value and is compared with each returned row's status.
std::string WireName(orders::Status s) { return std::string(s.String()); }

// The statuses an office read walks, in this order; complete is never read.
std::vector<orders::Status> InterimOfficeStatuses() {
  std::vector<orders::Status> out;
  for (const orders::Status s : OfficeStatuses()) {
    if (s == orders::kStatusComplete) continue;
    out.push_back(s);
  }
  return out;
}

// Rows with a status an office shows: 1 to 6 and 9 to 12.
bool ShownInOffice(orders::Status s) {
  // Canceled rows are part of the snapshot, so this test is what keeps them out of the office
  // list.
  return s.IsKnown() && s != orders::kStatusComplete && s != orders::kStatusCanceled;
}

}  // namespace

// Asks for one page of one status. The row limit has to be checked here because ReadOrdersView
// leaves it to its caller.
errs::Result<Interim::DashboardPage> Interim::OfficePage(const ctx::Context& c,
                                                         orders::Status status, std::int64_t page,
                                                         clock::Instant cutoff) {
  std::vector<Value> filters;
  filters.push_back(DashboardFilter("reservation", "=", WireName(status)));
  // The zero instant means no cut-off; the createdAt filter is then left out and the answer
  // reaches back without limit.
  if (!clock::IsZero(cutoff)) {
    filters.push_back(DashboardFilter("createdAt", "onOrAfter", clock::FormatRFC3339(cutoff)));
  }
  // The final true asks for newest first, the order ReadOffice relies on to stop at the first row
  // older than the cut-off.
  KV_ASSIGN_OR_RETURN(
      DashboardPage answer,
      ReadOrdersView(c, DashboardRequest(page, kInterimPageSize, std::move(filters), true)));
  const auto rows = static_cast<std::int64_t>(answer.rows.size());
  if (rows > kInterimPageSize) {
    logx::Default().Log(c, logx::Level::kWarn, "Vododedi office page exceeds requested size",
                        "requested_status", WireName(status), "page", page, "page_count",
                        answer.page_count, "row_count", rows);
    return errs::Fail(OfficeMismatch());
  }
  return answer;
}

// Walks the statuses one after another and answers either the complete list or an error. The
// result is grouped by status in walking order, and within a status it keeps the order of the
// answers.
errs::Result<std::vector<orders::OfficeRow>> Interim::ReadOffice(const ctx::Context& c,
                                                                 OfficeMode mode) {
  std::int64_t days = 0;
  // Without a history function days stays 0, which OfficeCutoff turns into the zero instant.
  if (history_) {
    KV_ASSIGN_OR_RETURN(const OrderHistoryWindow window, history_(c, owner_));
    days = window.days();
  }
  // Computed once per read, so that every page of every status is asked with the same cut-off even
  // if the day changes meanwhile.
  const clock::Instant cutoff = OfficeCutoff(now_(), days, zone_);
  std::vector<orders::OfficeRow> out;
  // Shared by all statuses: an order that turns up again under a later status or page keeps its
  // first row.
  std::set<std::string, std::less<>> seen;
  for (const orders::Status status : InterimOfficeStatuses()) {
    // A display read drops the cut-off for every status but canceled.
    const clock::Instant status_cutoff =
        mode == OfficeMode::kDisplay && status != orders::kStatusCanceled ? clock::Instant{}
                                                                          : cutoff;
    const bool dated = !clock::IsZero(status_cutoff);
    const std::string requested = WireName(status);
    // Starts afresh for each status but carries over from page to page, so the first row of page 2
    // is also compared with the last of page 1.
    clock::Instant previous{};
    for (std::int64_t page = 1;; ++page) {
      KV_ASSIGN_OR_RETURN(DashboardPage answer, OfficePage(c, status, page, status_cutoff));
      const auto rows = static_cast<std::int64_t>(answer.rows.size());
      // A count of 0 would satisfy the stop condition below and pass this page off as the whole
      // status.
      if (answer.page_count == 0 && rows > 0) {
        logx::Default().Log(c, logx::Level::kWarn, "Vododedi office pagination mismatch",
                            "requested_status", requested, "page", page, "page_count",
                            answer.page_count, "row_count", rows);
        return errs::Fail(OfficeMismatch());
      }
      bool passed = false;
      for (const shop::Order& row : answer.rows) {
        if (row.status != requested) {
          logx::Default().Log(c, logx::Level::kWarn, "Vododedi office status filter mismatch",
                              "requested_status", requested, "returned_status", row.status, "page",
                              page, "page_count", answer.page_count, "row_count", rows);
          return errs::Fail(OfficeMismatch());
        }
        if (dated) {
          // Equal instants pass; only a strictly newer row breaks the order. An undated row cannot
          // be placed against the cut-off.
          if (clock::IsZero(row.created_at) ||
              (!clock::IsZero(previous) && previous < row.created_at)) {
            logx::Default().Log(c, logx::Level::kWarn, "Vododedi office date sort mismatch",
                                "requested_status", requested, "requested_cutoff", status_cutoff,
                                "previous_created_at", previous, "returned_created_at",
                                row.created_at, "page", page, "page_count", answer.page_count,
                                "row_count", rows);
            return errs::Fail(OfficeMismatch());
          }
          previous = row.created_at;
          // A row exactly at the cut-off is kept. Continuing instead of leaving the loop keeps the
          // rest of the page under the status and order checks.
          if (row.created_at < status_cutoff) {
            passed = true;
            continue;
          }
        }
        auto office = OfficeRowOf(row);
        if (!office) continue;
        if (seen.contains(office->number.String())) continue;
        seen.insert(office->number.String());
        out.push_back(std::move(*office));
      }
      // Tested before the page limit, so a status that ends on page 60 succeeds, while one that
      // still has a page 61 fails.
      if (passed || page >= answer.page_count || rows < kInterimPageSize) break;
      if (page >= kMaxOfficePages) {
        logx::Default().Log(c, logx::Level::kWarn, "Vododedi office page limit reached",
                            "requested_status", requested, "page", page, "page_count",
                            answer.page_count, "row_count", rows);
        return errs::Fail(OfficeMismatch());
      }
    }
  }
  return out;
}

errs::Result<std::vector<orders::OfficeRow>> Interim::OfficeSnapshotRows(const ctx::Context& c,
                                                                         const tenant::ID& pharmacy,
                                                                         clock::Instant) {
  // Runs before the lock, so a call for another pharmacy does not wait for a running read.
  KV_TRY(RequireTenant(owner_, pharmacy));
  sync::MutexLock lock(office_mu_);
  // The age is measured with the transport's own clock, not with the instant passed in. At 89
  // seconds the snapshot is served, at 90 it is read again.
  if (!clock::IsZero(office_read_at_) && now_() - office_read_at_ < kOfficeSnapshotLifetime) {
    return office_rows_;
  }
  // A failure returns here with rows and read time untouched, so the next call reads again.
  KV_ASSIGN_OR_RETURN(std::vector<orders::OfficeRow> rows, ReadOffice(c, OfficeMode::kSnapshot));
  office_rows_ = std::move(rows);
  // Taken after the read, so a slow crawl does not use up the snapshot's lifetime.
  office_read_at_ = now_();
  return office_rows_;
}

errs::Result<std::vector<orders::OfficeRow>> Interim::OfficeDisplaySnapshotRows(
    const ctx::Context& c, const tenant::ID& pharmacy, clock::Instant) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  return ReadOffice(c, OfficeMode::kDisplay);
}

errs::Result<void> Interim::InvalidateOffice(const ctx::Context&, const tenant::ID& pharmacy) {
  KV_TRY(RequireTenant(owner_, pharmacy));
  // Waits for a running snapshot read, so that read cannot store its rows after the invalidation.
  sync::MutexLock lock(office_mu_);
  office_rows_.clear();
  // The zero read time is what forces the next read; clearing the rows alone would serve an empty
  // office until the 90 seconds ran out.
  office_read_at_ = {};
  return {};
}

errs::Result<std::vector<orders::OfficeRow>> Interim::OfficeOrders(
    const ctx::Context& c, const tenant::ID& pharmacy, const orders::OfficeFilter& filter,
    clock::Instant now) {
  KV_ASSIGN_OR_RETURN(std::vector<orders::OfficeRow> rows, OfficeSnapshotRows(c, pharmacy, now));
  // Works on the caller's copy; the held snapshot keeps its canceled rows for OfficeSnapshotRows.
  std::erase_if(rows, [](const orders::OfficeRow& r) { return !ShownInOffice(r.status); });
  return orders::FilterOffice(rows, now, filter);
}

}  // namespace kalvento::integrations::shop
