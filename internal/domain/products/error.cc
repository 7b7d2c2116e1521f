#include "internal/domain/products/error.h"

#include "internal/platform/format/format.h"

namespace kalvento::domain::products {

std::string Error::Message() const {
  std::string out = fault_.code;
  if (!fault_.key.empty()) out += format::Sprintf(" [key %q]", fault_.key);
  if (!fault_.field.empty()) out += format::Sprintf(" [field %q]", fault_.field);
  if (!fault_.existing_doc_nr.empty()) out += " [document " + fault_.existing_doc_nr + "]";
  if (fault_.cause) out += ": " + fault_.cause.Message();
  return out;
}

std::span<const errs::Error> Error::Causes() const {
  if (!fault_.cause) return {};
  return {&fault_.cause, 1};
}

errs::Error NewError(Fault fault) { return errs::Error(std::make_shared<Error>(std::move(fault))); }

std::string CodeOf(const errs::Error& err) {
  if (auto e = AsError(err)) return e->code();
  return {};
}

}  // namespace kalvento::domain::products
