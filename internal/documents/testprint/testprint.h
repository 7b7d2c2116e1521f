#pragma once

// What a printer test prints for one document type: a sample patient label,
// a sample filling protocol, or a framed check page in the type's paper
// size. No order or patient data is ever on them.

#include <string>

#include "internal/domain/doctype/doctype.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::documents::testprint {

// The PDF of the type's test print, dated with now in the pharmacy's zone.
// A type stations do not print fails with `testprint: unsupported type
// "<wire key>"`. A missing zone is a programming error (throws errs::Panic):
// the page would silently show another day.
errs::Result<std::string> ForType(domain::doctype::Type type, clock::Instant now,
                                  const date::time_zone* zone);

}  // namespace kalvento::documents::testprint
