#include "internal/documents/clock.h"

namespace kalvento::documents {

pdfwriter::ZonedTime Clock::Now() const {
  pdfwriter::ZonedTime t;
  t.instant = instant_;
  if (loc_ != nullptr) t.zone = pdfwriter::Zone::Named(loc_);
  return t;
}

Clock At(clock::Instant t, const date::time_zone* loc) {
  if (loc == nullptr) {
    throw errs::Panic(
        "documents: At needs the pharmacy time zone; an absent zone would silently mean UTC");
  }
  Clock c;
  c.instant_ = t;
  c.loc_ = loc;
  return c;
}

errs::Result<void> CheckIncomingPDF(std::string_view bytes) {
  if (bytes.size() < 5) {
    return errs::Fail(
        errs::Errorf("%w: %d bytes is shorter than a header", kErrUnusablePDF, bytes.size()));
  }
  if (bytes.size() > kMaxIncomingPDFBytes) {
    return errs::Fail(errs::Errorf("%w: %d bytes exceeds the ceiling of %d", kErrUnusablePDF,
                                   bytes.size(), kMaxIncomingPDFBytes));
  }
  if (!bytes.starts_with("%PDF-")) {
    return errs::Fail(
        errs::Errorf("%w: the first %d bytes are not a PDF header", kErrUnusablePDF, 5));
  }
  return {};
}

}  // namespace kalvento::documents
