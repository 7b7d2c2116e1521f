/*
 * Answers carrier label purchases without a carrier. CreateLabel checks the request, asks the
 * fault function what to do with the order, draws a serial, builds the tracking number from it and
 * then attaches a generated PDF, a URL or nothing. SimulatedLabelPDF writes the PDF's content
 * stream by hand, one text operation per line, and leaves the file around it to the pdfwriter.
 * Faults act at different points, so the order of the steps in CreateLabel decides which label
 * fields are filled.
 */
#include "internal/integrations/carrier/simulator.h"

#include <utility>
#include <vector>

#include "internal/documents/page/page.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/pdfwriter/text.h"
#include "internal/integrations/carrier/checks.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/format/format.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::integrations::carrier {
namespace {

using domain::shipping::CarrierRequest;
using domain::shipping::Label;

constexpr double kLabelWidth = 420;
constexpr double kLabelHeight = 150;
constexpr double kTextX = 18;
// Detail baselines run down from here by kDetailStep: six lines sit at 84, 71, 58, 45, 32 and 19.
// A seventh would land at 6, close to the page's lower edge.
constexpr double kFirstDetailY = 84;
constexpr double kDetailStep = 13;

constexpr std::string_view kUnprintablePage =
    "<html><body>Ihre Sitzung ist abgelaufen.</body></html>";

std::string TextLine(std::string_view font, double size, double y, std::string_view text) {
  namespace pw = documents::pdfwriter;
  // The matrix 1 0 0 1 x y sets an absolute position, so no line depends on the one before it.
  // Escaping keeps a lone closing parenthesis in an address from ending the PDF string early.
  return format::Sprintf("/%s %s Tf 1 0 0 1 %s %s Tm (%s) Tj", font, pw::Coord(size),
                         pw::Coord(kTextX), pw::Coord(y), pw::EscapeMinimal(text));
}

std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

constexpr auto kFaults = enumtable::Of<Fault>({
    {Fault::kNone, "none"},
    {Fault::kRefused, "refused"},
    {Fault::kAnswerLost, "answer_lost"},
    {Fault::kNoDocument, "no_document"},
    {Fault::kUnprintableDocument, "unprintable_document"},
    {Fault::kDocumentElsewhere, "document_elsewhere"},
});

}  // namespace

std::string_view String(Fault f) { return kFaults.NameOr(f, "none"); }

std::string SimulatedLabelPDF(const CarrierRequest& request, std::string_view tracking) {
  namespace pw = documents::pdfwriter;
  const bool express = request.level == domain::shipping::ServiceLevel::kExpress;
  std::vector<std::string> details = {
      "Bestellung: " + request.order,
      "Sendungsnummer: " + std::string(tracking),
      format::Sprintf("Versandart: %s · Gewicht: %d g", express ? "Express" : "Standard",
                      request.weight_grams),
  };
  if (request.has_recipient) {
    const auto& r = request.recipient;
    details.push_back("Empfänger: " + r.name);
    details.push_back(r.street);
    // Trimming drops the joining space when the postal code or the city is empty.
    details.push_back(Trimmed(r.postal_code + " " + r.city));
  }
  // The watermark operation closes the open text object and opens a new one, so this BT and the ET
  // at the end stay balanced. Drawn first, it lies beneath the text.
  std::string content = "BT\n" + documents::page::SampleWatermarkOperation(44, 90, 40);
  content += "\n" + TextLine("F1", 13, 120, "SIMULIERTES VERSANDLABEL");
  content += "\n" + TextLine("F2", 8, 104, "Kein DHL-Etikett. Nicht auf ein Paket kleben.");
  double y = kFirstDetailY;
  for (const std::string& line : details) {
    content += "\n" + TextLine("F2", 9, y, line);
    y -= kDetailStep;
  }
  content += "\nET";
  // Encoding comes last because the pieces are joined as UTF-8; an umlaut then becomes one Latin-1
  // byte, such as E4 for ä.
  return pw::AssembleSinglePage(
      pw::SinglePage{.media_box = pw::MediaBoxOf(kLabelWidth, kLabelHeight),
                     .resources = std::string(pw::kFontResources),
                     .content = pw::EncodeLatin1(content),
                     .objects = {}});
}

errs::Result<std::unique_ptr<Simulator>> NewSimulator(clock::NowFunc now, SerialFunc serial,
                                                      FaultFunc fault) {
  if (!now) return errs::Fail(errs::New("carrier: the simulator needs a clock"));
  return std::unique_ptr<Simulator>(
      new Simulator(std::move(now), std::move(serial), std::move(fault)));
}

Simulator::Simulator(clock::NowFunc now, SerialFunc serial, FaultFunc fault)
    : now_(std::move(now)), serial_(std::move(serial)), fault_(std::move(fault)) {}

errs::Result<Label> Simulator::CreateLabel(const ctx::Context& ctx, const tenant::ID& tenant,
                                           const CarrierRequest& request) {
  KV_TRY(CheckRequest(ctx, tenant, request));
  const Fault fault = fault_ ? fault_(request.order) : Fault::kNone;
  if (fault == Fault::kRefused) {
    return errs::Fail(errs::New("carrier: the shop refused the request; nothing was created"));
  }
  // Drawn after the refusal check, so a refused order uses up no number. The atomic pre-increment
  // makes the first serial 1 and gives concurrent calls distinct values.
  const std::uint64_t serial = serial_ ? serial_() : ++counter_;
  // Serial 1 and order A-1 give SIM-000000001-A-1.
  const std::string tracking = domain::shipping::NormalizeTracking(
      format::Sprintf("%s%09d-%s", "SIM-", serial, request.order));
  Label label{.order = request.order, .created_at = now_(), .simulated = true};
  if (fault == Fault::kAnswerLost) {
    // The purchase may have happened; the coordinator keeps the label and
    // reports it as not confirmed.
    label.unconfirmed = true;
    return label;
  }
  // Set only after the lost-answer return, so an unconfirmed label carries no tracking number.
  label.tracking = tracking;
  switch (fault) {
    case Fault::kNoDocument:
      return label;
    case Fault::kUnprintableDocument:
      // The page passes through the same check as the generated PDF and is attached only if
      // accepted.
      if (domain::shipping::ValidateLabelPDF(kUnprintablePage)) label.pdf = kUnprintablePage;
      return label;
    case Fault::kDocumentElsewhere:
      label.url = "https://" + std::string(kSimulatedDocumentHost) + "/labels/" + tracking + ".pdf";
      return label;
    case Fault::kNone:
    case Fault::kRefused:
    case Fault::kAnswerLost:
      break;
  }
  // No fault, and a value outside the enum, get the simulated label.
  if (std::string pdf = SimulatedLabelPDF(request, tracking);
      domain::shipping::ValidateLabelPDF(pdf)) {
    label.pdf = std::move(pdf);
  }
  return label;
}

}  // namespace kalvento::integrations::carrier
