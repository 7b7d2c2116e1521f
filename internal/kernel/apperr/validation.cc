/*
 * Collects field errors one at a time and turns them into a single validation.failed fault, with a
 * broken or surplus entry panicking at the call that adds it.
 */
#include "internal/kernel/apperr/apperr.h"
#include "internal/platform/format/format.h"

namespace kalvento::apperr {

ValidationError& ValidationError::AddWithParams(const Field& field, Code code,
                                                std::optional<Params> params) {
  FieldError entry{field, code, std::move(params)};
  // Validated as a list of one, so an index in the message is 0 whatever the entry's place in
  // fields_.
  if (errs::Error err = ValidateFields(Fields{entry})) {
    throw errs::Panic("apperr.ValidationError.Add: " + err.Message());
  }
  // Tested before the push, so a panic leaves the entries collected so far unchanged.
  if (fields_.size() >= kMaxFieldErrors) {
    throw errs::Panic(
        format::Sprintf("apperr.ValidationError.Add: more than %d field errors", kMaxFieldErrors));
  }
  fields_.push_back(std::move(entry));
  return *this;
}

ValidationError& ValidationError::Add(const Field& field, Code code) {
  return AddWithParams(field, code, std::nullopt);
}

std::optional<Error> ValidationError::Err() const {
  if (fields_.empty()) return std::nullopt;
  return New("validation.failed").WithParams(MustParams({{"fields", fields_}}));
}

ValidationError NewValidation() { return ValidationError(); }

}  // namespace kalvento::apperr
