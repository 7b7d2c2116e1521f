/*
 * Turns one label address into a single bounded GET and returns the body unexamined, so checking
 * that it is a PDF is left to the caller.
 */
#include "internal/integrations/carrier/fetcher.h"

#include <utility>

#include "internal/domain/shipping/model.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {

errs::Result<std::string> LabelFetcher::FetchLabel(const ctx::Context& ctx, std::string_view url) {
  transport::Request request;
  request.url = std::string(textfold::TrimSpace(url));
  request.header.Set("Accept", "application/pdf");
  request.allow_cross_origin_redirects = true;
  request.max_redirects = 5;
  request.max_response_bytes = static_cast<std::int64_t>(domain::shipping::kMaxLabelPDFBytes);
  KV_ASSIGN_OR_RETURN(transport::Response response, client_.Do(ctx, request));
  // An exact match: a 206 with part of a document fails too.
  if (response.status != 200) {
    return errs::Fail(
        errs::Errorf("%w: the carrier answered %d", kErrLabelNotServed, response.status));
  }
  return std::move(response.body);
}

}  // namespace kalvento::integrations::carrier
