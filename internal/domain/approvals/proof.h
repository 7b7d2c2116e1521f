#pragma once

// What a release's request must prove, by its method: a password for an
// internal or qualified release (the qualified one only where the family
// offers it), a drawn signature and no password for a drawn one.

#include <optional>
#include <string>
#include <string_view>

#include "internal/domain/approvals/approvals.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::domain::approvals {

// The method of a request and its proof; method is zero when the word was
// refused, drawing is set only for a parsed drawn signature.
struct Proof {
  Method method{};
  std::optional<signatures::Drawing> drawing;
};

// Reads the method (absent is internal; "qes" only where allow_qes) and its
// proof, adding the field faults without parameters to faults: a method
// word refused, a password beside a drawing, a drawing missing or
// unreadable, a password blank or a drawing beside it.
Proof ReadProof(const std::optional<std::string>& method, std::string_view password,
                std::string_view signature_image, bool allow_qes, apperr::ValidationError& faults);

}  // namespace kalvento::domain::approvals
