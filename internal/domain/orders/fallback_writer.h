#pragma once

// A status writer that tries the platform's partner API first and, for the
// statuses that need it, falls back to the pharmacy dashboard. Customer mails
// always take the dashboard path: the partner API never mails customers.

#include <memory>

#include "internal/domain/orders/source.h"

namespace kalvento::domain::orders {

struct InterimFallback {
  // The order source in use is itself the dashboard.
  bool active_source_is_interim = false;
  // A dashboard writer is configured; never true without one.
  bool has_interim_credentials = false;

  // Whether a write of target that the primary path failed with err may be
  // retried through the dashboard: only for delivered, complete and canceled,
  // only with dashboard credentials and a primary that is not the dashboard,
  // and only when the primary refused before sending or did not know the
  // order.
  bool Allows(Status target, const errs::Error& err) const;
};

class FallbackWriter final : public Writer {
 public:
  // primary is required at write time; interim may be absent.
  FallbackWriter(std::shared_ptr<Writer> primary, std::shared_ptr<Writer> interim,
                 InterimFallback fallback);

  // When both paths fail, the error joins both causes, the primary's first:
  // it matches either and its text holds both, one per line.
  errs::Result<StatusResult> SetStatus(const ctx::Context& c, const tenant::ID& tenant,
                                       const OrderNumber& number, Status target,
                                       const WriteOptions& options) override;

 private:
  std::shared_ptr<Writer> primary_;
  std::shared_ptr<Writer> interim_;
  InterimFallback fallback_;
};

}  // namespace kalvento::domain::orders
