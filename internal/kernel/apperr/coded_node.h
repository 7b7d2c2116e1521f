#pragma once

// A node of another component that stands for a fault of its code while it
// carries facts of its own (a refusal with the values its answer shows).
// HasCode reads the first such node of a chain as a fault of that code; From
// and StatusOf do not, so the component still turns it into a fault with its
// facts where it answers.

#include "internal/kernel/apperr/codes.h"

namespace kalvento::apperr {

class CodedNode {
 public:
  virtual ~CodedNode() = default;
  virtual Code FaultCode() const = 0;
};

}  // namespace kalvento::apperr
