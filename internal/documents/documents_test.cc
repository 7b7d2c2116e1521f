/*
 * Tests the clock that ties an instant to the pharmacy's zone, and the check that incoming bytes
 * can be a PDF at all, which looks at length and header only: five bytes of header pass.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/documents/clock.h"
#include "internal/documents/pdfwriter/date.h"

namespace kalvento::documents {
namespace {

TEST(ClockTest, CarriesThePharmacyZone) {
  const date::time_zone* berlin = *clock::LoadZone("Europe/Berlin");
  // The null zone has to throw inside At, before IsZero is asked.
  EXPECT_THROW(errs::Discard(errs::Result<bool>(At(clock::Now(), nullptr).IsZero())), errs::Panic);
  const Clock zero = At(clock::kZeroInstant, berlin);
  EXPECT_TRUE(zero.IsZero());
  EXPECT_EQ(zero.Location(), berlin);
  EXPECT_TRUE(Clock().IsZero());
  // 23:30 UTC on 31 December is 00:30 on 1 January in Berlin.
  const Clock c = At(*clock::ParseRFC3339("2025-12-31T23:30:00Z"), berlin);
  EXPECT_FALSE(c.IsZero());
  EXPECT_EQ(pdfwriter::FormatDateOf(c.Now()), "01.01.2026");
  // The civil time is Berlin's; in UTC the hour would be 23.
  EXPECT_EQ(c.Now().Civil().hour, 0);
  EXPECT_EQ(c.Now().Civil().minute, 30);
}

TEST(CheckIncomingPDFTest, ChecksSizeAndHeader) {
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // "" when it passes
  };
  // One byte over the ceiling of 25 MiB. The header overwrites five blanks and leaves the length
  // as it is, so size is the only reason to refuse it.
  std::string huge(kMaxIncomingPDFBytes + 1, ' ');
  huge.replace(0, 5, "%PDF-");
  const Case cases[] = {
      {"four bytes", "%PDF",
       "documents: the source did not deliver a usable PDF: 4 bytes is shorter than a header"},
      {"header only", "%PDF-", ""},
      {"lower case", "%pdf-1.4",
       "documents: the source did not deliver a usable PDF: the first 5 bytes are not a PDF "
       "header"},
      {"ceiling", huge,
       "documents: the source did not deliver a usable PDF: 26214401 bytes exceeds the ceiling "
       "of 26214400"},
      {"at the ceiling", huge.substr(0, kMaxIncomingPDFBytes), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = CheckIncomingPDF(c.bytes);
    if (std::string(c.message).empty()) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    // The error still matches the general one although its message carries the details of the
    // case.
    EXPECT_TRUE(errs::Is(r.error(), kErrUnusablePDF));
    EXPECT_EQ(r.error().Message(), c.message);
  }
}

}  // namespace
}  // namespace kalvento::documents
