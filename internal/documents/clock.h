#pragma once

// The moment and the pharmacy's zone that every dated document is printed
// with, and the plausibility check of PDF files received from elsewhere.

#include <string_view>

#include "internal/documents/pdfwriter/date.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/errs/errs.h"

namespace date {
class time_zone;
}

namespace kalvento::documents {

class Clock {
 public:
  // The unset clock: IsZero holds.
  Clock() = default;

  // True when the clock holds no instant or no zone.
  bool IsZero() const { return loc_ == nullptr || clock::IsZero(instant_); }
  const date::time_zone* Location() const { return loc_; }
  // The instant, expressed in the pharmacy's zone.
  pdfwriter::ZonedTime Now() const;

 private:
  friend Clock At(clock::Instant t, const date::time_zone* loc);
  clock::Instant instant_{};
  const date::time_zone* loc_ = nullptr;
};

// A clock at t in the pharmacy's zone; the zero time keeps the zero instant.
// A missing zone is a programming fault: documents never fall back to UTC.
Clock At(clock::Instant t, const date::time_zone* loc);

inline const errs::Error kErrUnusablePDF =
    errs::New("documents: the source did not deliver a usable PDF");
inline constexpr std::size_t kMaxIncomingPDFBytes = 26'214'400;

// At least 5 bytes, at most 25 MiB, starting with "%PDF-"; nothing else is
// inspected. Failures wrap kErrUnusablePDF.
errs::Result<void> CheckIncomingPDF(std::string_view bytes);

}  // namespace kalvento::documents
