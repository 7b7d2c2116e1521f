#include <optional>
#include <string>
#include <vector>

#include "internal/documents/grams/grams.h"
#include "internal/documents/label/label.h"
#include "internal/documents/label/shared.h"
#include "internal/documents/label/stream.h"
#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/documents/qr/qr.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::label {
namespace {

constexpr double kBatchLeft = 12;
constexpr double kBatchRight = 232;
constexpr double kBatchLeftWidth = kBatchRight - kGutter - kBatchLeft;
// The QR code: 2 x 2 point modules, 8 points from the right edge and 6
// above the bottom.
constexpr double kModule = 2;

// The QR code of the number; none for an empty number or for one longer
// than the code holds (the number itself is printed in full beside it, and
// no reading of the label depends on the code).
errs::Result<std::optional<qr::Code>> QrOf(std::string_view number) {
  if (number.empty()) return std::nullopt;
  // The code carries the number unchanged, and its character set has no
  // lower-case letters (it reads them as upper-case ones). Run numbers have
  // none, so a number with one is no run number, and a code for it would be
  // scanned back as another number.
  if (textfold::Upper(number) != number) {
    return errs::Fail(errs::Errorf("label: batch number %q holds lower-case letters: %w", number,
                                   qr::kErrCharacter));
  }
  errs::Result<qr::Code> code = qr::Encode(qr::BatchProductionPayload(number));
  if (!code && errs::Is(code.error(), qr::kErrTooLong)) return std::nullopt;
  if (!code) return errs::Fail(code.error());
  return std::optional<qr::Code>(std::move(*code));
}

std::string OrQuestionMark(const std::string& v) { return v.empty() ? "?" : v; }

std::string DateOrDash(const pdfwriter::ZonedTime& t) {
  return t.IsZero() ? "\u2013" : pdfwriter::FormatDateOf(t);
}

// 2 x 2 point squares, 8 points from the right edge and 6 above the bottom,
// without a drawn quiet zone.
std::vector<std::string> QrOps(const qr::Code& code) {
  const int s = code.size;
  std::vector<std::string> ops = {"ET 0 0 0 rg"};
  for (int i = 0; i < s; ++i) {
    for (int j = 0; j < s; ++j) {
      if (!code.Dark(i, j)) continue;
      ops.push_back(format::Sprintf("%s %s %d %d re f",
                                    pdfwriter::Coord(kWidth - 2 * s - 8 + 2 * j),
                                    pdfwriter::Coord(2 * (s - 1 - i) + 6), 2, 2));
    }
  }
  ops.push_back("BT");
  return ops;
}

}  // namespace

errs::Result<std::string> BatchProduction(const BatchLabel& l) {
  const bool extract = l.kind == domain::inventory::Kind::kExtract;
  Stream s(&pdfwriter::Escape);
  if (l.sample) s.Op(page::LabelSampleWatermarkOperation());
  s.Txt("Defektur (Vorratsherstellung)", "F1", 11, kBatchLeft, 134);
  s.Txt(
      grams::Format(l.amount_grams) + " g " + (extract ? "Cannabisextrakt" : "Cannabisbl\u00fcten"),
      "F1", 10, kBatchLeft, 121);
  s.TxtFit(Truncate(l.product_name, 40), "F2", 8, kBatchLeft, 109, kBatchLeftWidth, 1,
           kSmallestType, 0);
  s.TxtFit(format::Sprintf("Wirkstoff: %s  THC %s%% / CBD %s%%",
                           extract ? "Cannabisextrakt" : "Cannabis flos", OrQuestionMark(l.thc),
                           OrQuestionMark(l.cbd)),
           "F2", 8, kBatchLeft, 97, kBatchLeftWidth, 1, kSmallestType, 0);
  s.Txt("Herstellungsdatum: " + DateOrDash(l.produced_at), "F2", 8, kBatchLeft, 85);
  s.Txt("Verwendbar bis: " + DateOrDash(l.usable_until), "F1", 8, kBatchLeft, 73);
  // The run number is never cut: one too long for its line takes a second,
  // a little smaller and raised so that it keeps clear of the dosage line.
  const std::string number =
      "Ch.-B. (Defektur-Nr.): " + (l.number.empty() ? std::string("\u2013") : l.number);
  const page::FittedLines one = page::FitLines(number, "F1", 8, kBatchLeftWidth, 1, kSmallestType);
  if (one.lines.size() == 1 && one.lines.front() == number) {
    s.TxtFit(number, "F1", 8, kBatchLeft, 61, kBatchLeftWidth, 1, kSmallestType, 0);
  } else {
    s.TxtFit(number, "F1", kSmallestType, kBatchLeft, 64, kBatchLeftWidth, 2, 6, 7);
  }
  s.Txt("Dosierung gem\u00e4\u00df \u00e4rztlicher Anweisung.", "F2", 7, kBatchLeft, 49);
  s.Txt(extract && l.peroral ? "Peroral einnehmen. Verschreibungspflichtig."
                             : "Verdampfen und inhalieren. Verschreibungspflichtig.",
        "F2", 7, kBatchLeft, 39);
  s.Txt("Dicht verschlossen, lichtgesch\u00fctzt und nicht", "F1", 7, kBatchRight, 134);
  s.Txt("\u00fcber 25 \u00b0C lagern. Vor Kindern unzug\u00e4nglich", "F2", 7, kBatchRight, 124);
  s.Txt("aufbewahren.", "F2", 7, kBatchRight, 114);
  const std::string line = l.pharmacy.LogoLine();
  if (!line.empty()) s.TxtFit(line, "F1", 12, 248, 94, kWidth - kMargin - 248, 1, 8, 0);
  // The sender's lines under the name end before the QR code, which
  // reaches up to 64.
  KV_ASSIGN_OR_RETURN(const std::optional<qr::Code> code, QrOf(l.number));
  const double qr_left = code ? kWidth - kModule * code->size - 8 : kWidth;
  SenderLines(s, l.pharmacy, kBatchRight, kWidth - kMargin - kBatchRight,
              std::min(kWidth - kMargin, qr_left - 4) - kBatchRight);
  if (code) s.Graphics(QrOps(*code));
  return pdfwriter::AssemblePage({kWidth, kHeight, s.Build("")});
}

}  // namespace kalvento::documents::label
