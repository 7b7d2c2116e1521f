#pragma once

// What the office cache and the office enrichment share: the optional reads
// an office reader may offer beside its filtered inbox, and the completion
// of one office row from another row of the same order.

#include <vector>

#include "internal/domain/orders/office.h"
#include "internal/domain/orders/services.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::orders {

// Every office row of a pharmacy at the instant, unfiltered; offered by
// office readers that can read the whole list at once.
class OfficeSnapshotReader {
 public:
  virtual ~OfficeSnapshotReader() = default;
  virtual errs::Result<std::vector<OfficeRow>> OfficeSnapshotRows(const ctx::Context& c,
                                                                  const tenant::ID& pharmacy,
                                                                  clock::Instant at) = 0;
};

// The rows of an enriched read beside the display rows they were completed
// from.
struct OfficeDisplayRead {
  std::vector<OfficeRow> rows{};
  std::vector<OfficeRow> display_rows{};
};

// Optional capability of an office reader: the rows with the display rows
// they were completed from.
class OfficeDisplayReader {
 public:
  virtual ~OfficeDisplayReader() = default;
  virtual errs::Result<OfficeDisplayRead> OfficeSnapshotWithDisplay(const ctx::Context& c,
                                                                    const tenant::ID& pharmacy,
                                                                    clock::Instant at) = 0;
};

// The unfiltered rows of snapshot where it is named (usually into reader's
// own object), else reader's office inbox with an empty filter.
errs::Result<std::vector<OfficeRow>> ReadOfficeSnapshotRows(const ctx::Context& c,
                                                            const tenant::ID& pharmacy,
                                                            OfficeReader& reader,
                                                            OfficeSnapshotReader* snapshot,
                                                            clock::Instant at);

// A known status (1 to 12) that is neither complete nor canceled: the rows
// an office list keeps.
bool IsOpenOfficeStatus(Status status);

// The office rows of an open status, in order.
std::vector<OfficeRow> OpenOfficeRows(std::vector<OfficeRow> rows);
// The open rows the filter keeps: FilterOffice over OpenOfficeRows, copying
// only the rows kept.
std::vector<OfficeRow> FilterOpenOffice(const std::vector<OfficeRow>& rows, clock::Instant now,
                                        const OfficeFilter& filter);

// Every member of the two orders alike.
bool SameOrder(const Order& a, const Order& b);
// Every member of the two rows alike, their orders' among them.
bool SameOfficeRow(const OfficeRow& a, const OfficeRow& b);

// The row completed from another row of its order: unless both carry shop
// ids that differ, an unknown value is taken from the supplement when that
// knows one, and a blank payment attribute is the supplement's. Everything
// else stays the row's.
OfficeRow SupplementOfficeDisplay(const OfficeRow& row, const OfficeRow& supplement);

}  // namespace kalvento::domain::orders
