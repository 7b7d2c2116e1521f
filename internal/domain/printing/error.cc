#include "internal/domain/printing/error.h"

#include <memory>

#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::domain::printing {

std::string Error::Message() const {
  if (code == apperr::Code("batch.run_too_large")) {
    return format::Sprintf("printing: a batch run takes at most %d orders", max);
  }
  if (code == apperr::Code("validation.required")) {
    return format::Sprintf("printing: document %q needs an order number", doc.String());
  }
  if (code == apperr::Code("print.station_unknown")) {
    return "printing: a print job has no workstation";
  }
  if (code == apperr::Code("validation.out_of_range")) {
    return format::Sprintf("printing: copies outside %d..%d", min, max);
  }
  if (code == apperr::Code("document.unsupported_type")) {
    if (doc.value() == 0)
      return "printing: this document may not be printed the way it was asked for";
    return format::Sprintf("printing: document %q cannot be printed here", doc.String());
  }
  if (code == apperr::Code("print.agent_not_configured")) {
    return "printing: this installation has no device seam";
  }
  if (code == apperr::Code("request.method_not_allowed")) {
    return "printing: paper may not be asked for by a safe request";
  }
  return "printing: " + std::string(code.String());
}

bool Error::Matches(const errs::Error& target) const {
  if (const auto* other = dynamic_cast<const Error*>(target.node())) return other->code == code;
  if (const auto* fault = dynamic_cast<const apperr::Fault*>(target.node())) {
    return fault->code() == code;
  }
  return false;
}

errs::Error Refuse(apperr::Code code, doctype::Type doc) {
  auto e = std::make_shared<Error>();
  e->code = code;
  e->doc = doc;
  return errs::Error(std::move(e));
}

errs::Error RefuseOutOfRange(apperr::Code code, doctype::Type doc, std::int64_t max) {
  auto e = std::make_shared<Error>();
  e->code = code;
  e->doc = doc;
  e->max = max;
  return errs::Error(std::move(e));
}

errs::Error RefuseRange(apperr::Code code, doctype::Type doc, std::int64_t min, std::int64_t max) {
  auto e = std::make_shared<Error>();
  e->code = code;
  e->doc = doc;
  e->min = min;
  e->max = max;
  return errs::Error(std::move(e));
}

std::shared_ptr<const Error> AsError(const errs::Error& err) { return errs::As<Error>(err); }

}  // namespace kalvento::domain::printing
