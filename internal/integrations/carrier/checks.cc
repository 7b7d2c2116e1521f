/*
 * Refuses a request before a connection acts on it, and on success tells whether it is express.
 * CheckRequest runs ClassifyRequest first and adds the one rule that depends on its answer. A
 * false value is a success meaning standard, so callers must test the result before reading the
 * bool.
 */
#include "internal/integrations/carrier/checks.h"

#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {

using domain::shipping::ServiceLevel;

errs::Result<bool> ClassifyRequest(const ctx::Context& ctx, const tenant::ID& tenant,
                                   const domain::shipping::CarrierRequest& request) {
  if (errs::Error ended = ctx.Err()) return errs::Fail(ended);
  if (auto valid = tenant.Validate(); !valid) {
    return errs::Fail(errs::Errorf("carrier: %w", valid.error()));
  }
  if (textfold::TrimSpace(request.order).empty()) {
    return errs::Fail(errs::New("carrier: the request names no order"));
  }
  // A level still left open, such as kFromOrder, must be settled before this point. It is refused
  // ahead of the weight, so a request wrong in both reports the level.
  if (request.level != ServiceLevel::kStandard && request.level != ServiceLevel::kExpress) {
    return errs::Fail(errs::New("carrier: nobody decided which service to buy"));
  }
  if (request.weight_grams < 1 || request.weight_grams > 70000) {
    return errs::Fail(errs::New("carrier: the parcel weight is not one a carrier prices"));
  }
  return request.level == ServiceLevel::kExpress;
}

errs::Result<bool> CheckRequest(const ctx::Context& ctx, const tenant::ID& tenant,
                                const domain::shipping::CarrierRequest& request) {
  KV_ASSIGN_OR_RETURN(const bool express, ClassifyRequest(ctx, tenant, request));
  if (express && !request.has_recipient) {
    return errs::Fail(errs::New("carrier: an express shipment needs the recipient's address"));
  }
  return express;
}

}  // namespace kalvento::integrations::carrier
