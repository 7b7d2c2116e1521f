#include "internal/documents/testprint/testprint.h"

#include <vector>

#include "internal/documents/label/label.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/documents/protocol/protocol.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::testprint {

namespace doctype = domain::doctype;
namespace {

struct Size {
  double width;
  double height;
};

struct TextLine {
  std::string_view font;
  double size;
  std::string text;
};

std::string TextOperation(std::string_view font, double size, double x, double y,
                          std::string_view text) {
  return format::Sprintf("/%s %s Tf 1 0 0 1 %s %s Tm (%s) Tj", font, pdfwriter::Coord(size),
                         pdfwriter::Coord(x), pdfwriter::Coord(y), pdfwriter::EscapeMinimal(text));
}

Size PageSize(doctype::Type type) {
  if (type == doctype::kShippingLabel)
    return {283.46456692913387, 425.1968503937008};  // 100 x 150 mm
  if (type == doctype::kPrescription) return {419.5275590551181, 595.2755905511812};  // A5 upright
  return {595, 842};
}

std::string CheckPage(doctype::Type type) {
  const Size size = PageSize(type);
  std::vector<TextLine> lines = {
      {"F1", 15, "[TEST] " + std::string(type.Label())},
      {"F2", 10, "Nur Drucker- und Formatprüfung"},
      {"F2", 10, "Keine echten Bestell- oder Patientendaten"},
      {"F2", 10, "Genau ein Exemplar"},
      {"F2", 10, "Rand und Lesbarkeit kontrollieren"},
  };
  if (type == doctype::kShippingLabel) {
    lines.push_back({"F2", 10, "KEIN VERSANDLABEL - KEIN PORTO"});
    lines.push_back({"F2", 10, "Nicht auf ein Paket kleben"});
  }
  std::string ops =
      format::Sprintf("1 w 0 0 0 RG 12 12 %s %s re S", pdfwriter::Coord(size.width - 24),
                      pdfwriter::Coord(size.height - 24));
  ops += "\nBT";
  for (std::size_t i = 0; i < lines.size(); ++i) {
    ops += '\n';
    ops += TextOperation(lines[i].font, lines[i].size, 22,
                         size.height - 40 - 22 * static_cast<double>(i), lines[i].text);
  }
  ops += "\nET";
  pdfwriter::SinglePage page;
  page.media_box = pdfwriter::MediaBoxOf(size.width, size.height);
  page.resources = std::string(pdfwriter::kFontResources);
  page.content = pdfwriter::EncodeLatin1(ops);
  return pdfwriter::AssembleSinglePage(page);
}

errs::Result<std::string> SampleLabel(clock::Instant now, const date::time_zone* zone) {
  const pdfwriter::ZonedTime at{now, pdfwriter::Zone::Named(zone)};
  label::PatientLabel l;
  l.customer_name = "[TEST] Druckprobe";
  l.product_name = "[TEST] Musterblüte 25/1";
  l.amount_grams = domain::weighing::Mass(5'000);
  l.thc = "25";
  l.cbd = "1";
  l.batch = "[TEST]-DRUCK";
  l.produced_at = at;
  l.zone = zone;
  l.order_number = "[TEST]-DRUCK";
  l.pharmacy.name = "[TEST] Kalvento";
  l.pharmacy.street = "Nicht zur Abgabe";
  l.pharmacy.city = "Nur Druckerprüfung";
  return label::Patient(at, l);
}

}  // namespace

errs::Result<std::string> ForType(doctype::Type type, clock::Instant now,
                                  const date::time_zone* zone) {
  if (zone == nullptr) {
    throw errs::Panic(
        "testprint: ForType needs the pharmacy time zone; an absent zone would silently mean UTC");
  }
  if (!type.Canonical()) {
    return errs::Fail(errs::Errorf("testprint: unsupported type %q", type.String()));
  }
  if (type == doctype::kLabel) return SampleLabel(now, zone);
  if (type == doctype::kProtocol) {
    protocol::Options options;
    options.pharmacy.name = "[TEST] Kalvento - nicht zur Freigabe";
    options.sample = true;
    options.now = now;
    options.location = zone;
    return protocol::Generate(protocol::Record{}, options);
  }
  return CheckPage(type);
}

}  // namespace kalvento::documents::testprint
