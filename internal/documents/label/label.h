#pragma once

// The two label documents on a 420 x 150 point page: the patient label on a
// dispensed preparation (logo, order barcode) and the batch production
// ("Defektur") label on a container produced in advance (the QR code the
// weighing stations scan back). Pure functions of their records.

#include <memory>
#include <span>
#include <string>

#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pngdecode/pngdecode.h"
#include "internal/domain/inventory/kind.h"
#include "internal/domain/weighing/values.h"
#include "internal/platform/errs/errs.h"

namespace kalvento::documents::label {

// The sender block. `city` carries the whole place line (postcode and town).
struct Pharmacy {
  std::string name;
  std::string official_name;
  std::string street;
  std::string city;
  std::string phone;
  std::string logo_text;

  // logo_text, else official_name, else name up to its first "(", trimmed
  // and cut to 18 characters.
  std::string LogoLine() const;
};

// A logo ready to be drawn: its size and its two planes already compressed.
// Compressing the planes is most of what a label with a logo costs, so a
// stored logo is prepared once and the same Logo is handed to every label.
struct Logo {
  int width = 0;
  int height = 0;
  std::string rgb_stream;    // the RGB plane, compressed
  std::string alpha_stream;  // the alpha plane, compressed; empty when opaque
};

// The picture as a logo; a picture without pixels is no logo (null). Fails
// with the compressor's error.
errs::Result<std::shared_ptr<const Logo>> PrepareLogo(const pngdecode::Image& picture);

struct PatientLabel {
  std::string customer_name;  // "—" when empty
  std::string product_name;
  domain::weighing::Mass amount_grams{};  // printed in grams
  std::string thc;                        // percent, as text
  std::string cbd;
  std::string batch;                 // trimmed; no line when empty
  pdfwriter::ZonedTime produced_at;  // zero: the call's instant
  // The pharmacy's zone, in which the use-by day of the filling is counted
  // from the production day; required (a label without one is refused).
  const date::time_zone* zone = nullptr;
  std::string order_number;  // printed as a Code 128 barcode
  bool no_barcode = false;
  domain::inventory::Kind kind = domain::inventory::Kind::kUndeclared;
  // Taken by mouth; honoured only when the designation is an extract.
  bool peroral = false;
  Pharmacy pharmacy;
  std::shared_ptr<const Logo> logo;  // may be absent
};

struct BatchLabel {
  domain::inventory::Kind kind = domain::inventory::Kind::kUndeclared;  // 2 extract, else flower
  bool peroral = false;  // honoured only for extracts
  std::string number;    // batch production number, also the QR payload's tail
  std::string product_name;
  domain::weighing::Mass amount_grams{};  // printed in grams
  std::string thc;
  std::string cbd;
  pdfwriter::ZonedTime produced_at;   // printed in its own zone; zero prints "–"
  pdfwriter::ZonedTime usable_until;  // likewise
  Pharmacy pharmacy;
  bool sample = false;  // adds the "MUSTER" watermark
};

inline constexpr double kWidth = 420;
inline constexpr double kHeight = 150;

inline const errs::Error kErrNoPatientLabels = errs::New("label: no patient labels");
inline const errs::Error kErrNoZone = errs::New("label: the patient label names no zone");

// One batch label page. Fails with the QR encoder's error.
errs::Result<std::string> BatchProduction(const BatchLabel& label);

// One patient label page; the logo objects, when present, are objects 5 and
// 6. Fails with the barcode encoder's error, and for a label without a zone.
errs::Result<std::string> Patient(pdfwriter::ZonedTime now, const PatientLabel& label);

// One page per label in order, all sharing the first label's logo.
errs::Result<std::string> Patients(std::span<const PatientLabel> labels, pdfwriter::ZonedTime now);

// The patient page as a page record (media box, resources, content, logo
// objects), open to tests.
errs::Result<pdfwriter::SinglePage> PatientPage(const PatientLabel& label,
                                                pdfwriter::ZonedTime now);

}  // namespace kalvento::documents::label
