/*
 * Runs the acceptance decision over a pharmacy's new prescriptions and reports the result as rows.
 * Prescriptions load first and the catalogue second; each prescription then passes the provider
 * gate before its stock is looked at, so a refused provider's reason hides any stock problem.
 */
#include "internal/domain/prescriptions/preview.h"

#include "internal/domain/prescriptions/availability.h"
#include "internal/domain/prescriptions/loading.h"

namespace kalvento::domain::prescriptions {

const jsonx::Fields<PreviewRow>& PreviewRow::JsonFields() {
  // The keys are the wire names, so provider travels as "telemediziner".
  static const jsonx::Fields<PreviewRow> fields{
      jsonx::Field<&PreviewRow::id>("id"),
      jsonx::Field<&PreviewRow::name>("name"),
      jsonx::Field<&PreviewRow::provider>("telemediziner"),
      jsonx::Field<&PreviewRow::would_accept>("wouldAccept"),
      jsonx::Field<&PreviewRow::reason>("reason"),
  };
  return fields;
}

errs::Result<std::vector<PreviewRow>> Preview(const ctx::Context& c,
                                              const PreviewOptions& options) {
  if (!options.tenant.Validate() || !options.source) return errs::Fail(kErrCycleMisconfigured);
  Source& source = *options.source;
  KV_ASSIGN_OR_RETURN(const std::vector<Prescription> loaded,
                      LoadNewPrescriptions(c, options.tenant, source));
  std::vector<PreviewRow> rows;
  // Returns before the catalogue is read, so a cold catalogue cannot fail a preview with nothing
  // to judge.
  if (loaded.empty()) return rows;
  KV_ASSIGN_OR_RETURN(const Index index, LoadCatalog(c, options.tenant, source));
  // Stays empty: each row is judged against the full stock.
  const Reservations none;
  for (const Prescription& p : loaded) {
    // The row checks take no context, so a cancellation is noticed only here, between rows.
    if (errs::Error done = c.Err()) return errs::Fail(done);
    const ProviderVerdict provider = ProviderAllowed(options.gate, p);
    PreviewRow row{.id = p.id, .name = p.name, .provider = provider.provider};
    if (!provider.allowed) {
      row.reason = provider.reason;
    } else {
      const Availability available = EvaluateAvailability(index, none, false, p);
      row.would_accept = available.ok;
      row.reason = available.reason;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace kalvento::domain::prescriptions
