#pragma once

// How far an order's shipment got, as the records show it: whether its
// label is stored, and which shipping papers printed since the label was
// bought. A shipment whose page went away mid-way (a reload, a closed
// window) is finished from this, without printing a paper a second time.

#include <string_view>
#include <vector>

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::domain::shipping {

// The print attempts of an order that reached paper.
class PrintedPapers {
 public:
  virtual ~PrintedPapers() = default;
  // The document types of the order's attempts recorded at or after since
  // that a printer confirmed (a simulator's job is none), each type once.
  virtual errs::Result<std::vector<doctype::Type>> PrintedSince(const ctx::Context& ctx,
                                                                const tenant::ID& tenant,
                                                                std::string_view order,
                                                                clock::Instant since) = 0;
};

struct Progress {
  // The order's label is stored; without one nothing of a shipment is
  // known and printed stays empty.
  bool label_stored = false;
  Label label{};
  // The shipping papers (the carrier label, invoice, order confirmation,
  // prescription) printed since the label was bought.
  std::vector<doctype::Type> printed{};
};

// The stored label first: a label is bought before anything of a shipment
// prints, so its time of purchase starts the shipment. A label whose time is
// unknown counts every recorded print of the order.
errs::Result<Progress> ShipmentProgress(const ctx::Context& ctx, const tenant::ID& tenant,
                                        LabelRepository& labels, PrintedPapers& printed,
                                        std::string_view order);

}  // namespace kalvento::domain::shipping
