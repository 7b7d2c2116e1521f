#pragma once

// The blank working form of an order: the empty filling protocol printed
// before weighing, naming the order, the patient and the positions with
// their target masses, everything else left for handwriting.

#include <optional>
#include <string_view>

#include "internal/documents/renderers/filedprotocol.h"
#include "internal/domain/printing/blank/blank.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::documents::renderers {

class BlankProtocols {
 public:
  // Document: "abfuellprotokoll-blanko-<order>". Print faults for the
  // filling protocol: validation.required for a number that does not parse
  // and for an order without usable positions, order.not_found for an order
  // the source does not know, validation.out_of_range (Max 8) for too many
  // positions or a missing target, internal.not_implemented without a
  // demonstration function or a pharmacy name. Other failures come back
  // unchanged.
  errs::Result<OrderDocument> Document(const ctx::Context& c, const tenant::ID& tenant,
                                       std::string_view order) const;

 private:
  friend std::optional<BlankProtocols> BlankFormsOf(
      std::shared_ptr<const domain::weighing::OrderSource> orders, LetterheadFunc letterhead,
      TemplatesFunc templates, DemoFunc demo, clock::NowFunc now, const date::time_zone* loc);

  std::shared_ptr<const domain::weighing::OrderSource> orders_;
  LetterheadFunc letterhead_;
  DemoFunc demo_;            // may be empty
  TemplatesFunc templates_;  // may be empty
  clock::NowFunc now_;       // may be empty: no print date
  const date::time_zone* loc_ = nullptr;
};

// No source without an order source or a letterhead source; without a
// wording source the source is built and a warning logged. Without the
// pharmacy's zone the forms date in the process's local zone.
std::optional<BlankProtocols> BlankFormsOf(
    std::shared_ptr<const domain::weighing::OrderSource> orders, LetterheadFunc letterhead,
    TemplatesFunc templates, DemoFunc demo, clock::NowFunc now, const date::time_zone* loc);

// The protocol record of a form: the positions' targets, no weighed mass.
documents::protocol::Record BlankRecordOf(const domain::printing::blank::Form& form,
                                          std::string recorded_at);

}  // namespace kalvento::documents::renderers
