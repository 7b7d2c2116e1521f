/*
 * Reads the stored label first and takes its creation time as the start from which prints count.
 * Without a label it answers an empty Progress and never asks for prints.
 */
#include "internal/domain/shipping/progress.h"

#include <algorithm>
#include <utility>

namespace kalvento::domain::shipping {

errs::Result<Progress> ShipmentProgress(const ctx::Context& ctx, const tenant::ID& tenant,
                                        LabelRepository& labels, PrintedPapers& printed,
                                        std::string_view order) {
  KV_ASSIGN_OR_RETURN(FoundLabel stored, labels.Label(ctx, tenant, order));
  Progress progress;
  if (!stored.found) return progress;
  progress.label_stored = true;
  progress.label = std::move(stored.label);
  // The label has been moved out of stored by now, so its time is taken from progress.
  KV_ASSIGN_OR_RETURN(std::vector<doctype::Type> types,
                      printed.PrintedSince(ctx, tenant, order, progress.label.created_at));
  static constexpr doctype::Type kPapers[] = {doctype::kShippingLabel, doctype::kInvoice,
                                              doctype::kOrderConfirmation, doctype::kPrescription};
  // Named in the order a shipment prints them, whatever order they came in.
  for (const doctype::Type paper : kPapers) {
    // Types outside kPapers are dropped here.
    if (std::find(types.begin(), types.end(), paper) != types.end()) {
      progress.printed.push_back(paper);
    }
  }
  return progress;
}

}  // namespace kalvento::domain::shipping
