#include <utility>

#include "internal/documents/extract/extract.h"
#include "internal/documents/extract/layout.h"
#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::extract {
namespace {

constexpr FieldColumns kInstructionColumns{50, 230, 0, 0};
constexpr FieldColumns kProtocolColumns{50, 250, 340, 470};
constexpr double kGridRules[] = {50, 90, 230, 315, 400, 470, 545};

// The weighing grid from its top; returns the following baseline.
double WeighingGrid(page::Builder& b, const Printed& p, double y) {
  b.Txt("Wäge- und Abfüllprotokoll", "F1", 50, y - 6, 10);
  // The header box hangs under the heading's descenders, not through them.
  const double head_top = y - 12;
  const double body_top = head_top - 22;
  const double body_bottom = body_top - 120;
  b.Rect(50, body_top, 495, 22, 0.7);
  b.Rect(50, body_bottom, 495, 120, 0.7);
  for (std::size_t i = 1; i + 1 < std::size(kGridRules); ++i) {
    b.Line(kGridRules[i], head_top, kGridRules[i], body_bottom, 0.7);
  }
  static constexpr std::string_view kHeaders[] = {"Nr.",          "Bezeichnung",  "Soll-Einwaage",
                                                  "Soll (korr.)", "Ist-Einwaage", "Waage / NZ"};
  for (std::size_t i = 0; i < std::size(kHeaders); ++i) {
    b.Txt(kHeaders[i], "F1", kGridRules[i] + 3, head_top - 9, 6.6);
  }
  for (int row = 0; row < 6; ++row) {
    const double top = body_top - 20.0 * row;
    if (row > 0) b.Line(50, top, 545, top, 0.7);
    b.Txt(std::to_string(row + 1) + ".", "F2", 53, top - 13, 7.5);
  }
  b.TxtIn(p.run.name, "F2", 93, body_top - 13, 7, kGridRules[2] - kGridRules[1] - 7);
  b.Txt(grams::Format(p.run.fill_weight) + " g", "F2", 233, body_top - 13, 7.5);
  b.Txt(CorrectedWeight(p.run), "F2", 318, body_top - 13, 7.5);
  return body_bottom - 4;
}

void ReleaseBlock(page::Builder& b, const Printed& p, double y) {
  b.Txt("Hergestellt durch:", "F1", 50, y, 8);
  b.Txt(p.run.operator_name, "F2", 50, y - 12, 9);
  b.Line(50, y - 16, 250, y - 16, 0.5);
  b.GrayTxt("Datum " + p.Date(p.run.produced_at) + " · Name, Unterschrift", "F2", 50, y - 25, 6.5);
  b.Txt("Freigabe Apotheker:", "F1", 320, y, 8);
  std::string release_date;
  if (p.run.release) {
    const Release& r = *p.run.release;
    b.Txt(r.signed_by.empty() ? p.options.pharmacist : r.signed_by, "F2", 320, y - 12, 9);
    release_date = p.Date(r.signed_at);
    if (!r.image_png.empty() && b.PNG(r.image_png, 320, y - 45, 200, 25)) {
      b.Line(320, y - 46, 520, y - 46, 0.5);
      b.GrayTxt("Datum " + release_date + " · gezeichnete Unterschrift", "F2", 320, y - 55, 6.5);
      return;
    }
    b.GrayTxt((r.type == "qes-hba" ? "QES (eHBA)" : "interne Freigabe") + std::string(" · ") +
                  r.algorithm,
              "F2", 320, y - 34, 6.5);
  }
  b.Line(320, y - 16, 520, y - 16, 0.5);
  b.GrayTxt("Datum " + release_date + " · Name, Unterschrift", "F2", 320, y - 25, 6.5);
}

}  // namespace

std::string ProductionInstruction(const Run& given, const Options& options) {
  const Run run = RunFor(given, options);
  const Printed p{run, options, Location(options)};
  const Templates& t = options.templates;
  const std::string route = ApplicationRoute(run, t);
  page::Builder b = page::Builder::New(options.sample);
  b.Head(options.pharmacy, "Zubereitungsspezifische", "Herstellungsanweisung für Extrakte",
         "nach § 8 Abs. 1 ApBetrO");
  if (const std::string_view number = textfold::TrimSpace(options.document_number);
      !number.empty()) {
    b.Txt("Dokument-Nr.:", "F1", 380, 715, 8.5);
    b.Txt(number, "F2", 452, 715, 9);
  }
  Field(b, kInstructionColumns, 715, "Interne Bezeichnung:", p.OrDash(run.nr));
  Field(b, kInstructionColumns, 698, "Bezeichnung auf Etikett:", p.OrDash(Truncate(run.name, 42)));
  Field(b, kInstructionColumns, 681,
        "Darreichungsform:", RouteText(t.dosage_form, route, DosageFormTexts(), run));
  Field(b, kInstructionColumns, 664, "Wirkstoffgehalt (Soll):", p.Content("Δ9-THC "));
  Field(b, kInstructionColumns, 647, "Korrekturfaktor:", p.Factor());
  Field(b, kInstructionColumns, 630, "Gültig ab:", p.Date(run.produced_at));

  const bool released = options.release.has_value();
  const auto pick = [&](const std::string& own, std::string fallback) {
    if (released || !own.empty()) return own;
    return fallback;
  };
  const std::pair<std::string_view, std::string> sections[] = {
      {"Arbeitsplatzvorbereitung:",
       pick(options.workplace, ProductionText(t.workplace, route, WorkplaceTexts(), run))},
      {"Herstellungsanweisung:",
       pick(options.instruction,
            ProductionText(t.production_instruction, route, InstructionTexts(), run))},
      {"Herstellungsschritte:",
       pick(options.steps, ProductionText(t.production_steps, route, StepsTexts(), run))},
      {"Aufbewahrung:",
       pick(options.storage,
            t.storage.empty() ? "Dicht verschlossen und vor Licht geschützt bei unter 25 °C lagern."
                              : t.storage)},
      {"Warnhinweis:",
       pick(options.warning,
            t.warning.empty() ? "Für Kinder unzugänglich aufbewahren." : t.warning)},
      {"Gebrauchsanweisung:",
       pick(options.directions, RouteText(t.directions_for_use, route, DirectionsTexts(), run))},
  };
  double y = 607;
  for (const auto& [heading, text] : sections) {
    b.Txt(heading, "F1", 50, y, 10);
    y = b.Para(text, "F2", 50, y - 13, 9, 495) - 8;
  }
  y = y + 8 - 14;
  if (released) {
    const Release& r = *options.release;
    b.Txt("Freigegeben durch:", "F1", 50, y, 8.5);
    b.Txt(p.OrDash(r.signed_by), "F2", 50, y - 12, 9);
    b.GrayTxt("am " + p.OrDash(r.signed_at) + " · " + (r.type.empty() ? r.algorithm : r.type), "F2",
              50, y - 24, 6.5);
  } else {
    b.Txt("Erstellt/geprüft durch Apotheker:", "F1", 50, y, 8.5);
    std::string name = options.pharmacist;
    if (name.empty() && run.release) name = run.release->signed_by;
    b.Txt(name, "F2", 50, y - 12, 9);
    b.Line(50, y - 22, 270, y - 22, 0.5);
    b.GrayTxt("Datum, Name, Unterschrift", "F2", 50, y - 31, 6.5);
  }
  b.Line(50, 58, 545, 58, 0.5);
  b.GrayTxt("Kalvento Tarn — Herstellungsanweisung Extrakt (§ 8 Abs. 1 ApBetrO)", "F2", 50, 48, 7);
  return AssembleBuilders({b});
}

std::string ProductionProtocol(const Run& given, const Options& options) {
  const Run run = RunFor(given, options);
  const Printed p{run, options, Location(options)};
  const std::string route = ApplicationRoute(run, options.templates);
  const bool defektur = run.defektur || run.product_type.has_value();
  page::Builder b = page::Builder::New(options.sample);
  b.Head(options.pharmacy, "Zubereitungsspezifisches",
         defektur ? "Abfüllprotokoll für Defekturarzneimittel"
                  : "Abfüllprotokoll für Rezepturarzneimittel",
         defektur ? "Wäge-/Abfüllprotokoll nach § 8 Abs. 2 ApBetrO"
                  : "Wäge-/Abfüllprotokoll nach § 7 Abs. 1 ApBetrO");
  const std::string underscores(12, '_');
  double y = 715;
  Field(b, kProtocolColumns, y, "Datum der Herstellung:", p.Date(run.produced_at),
        "Chargenbez.:", p.OrDash(run.nr));
  y -= 17;
  // The name fills the line to the margin, shrunk or over two lines when
  // long, never cut to a stump.
  Field(b, kProtocolColumns, y, "Bezeichnung:", "");
  b.TxtIn(p.OrDash(run.name), "F2", kProtocolColumns.value_x, y, 9, 545 - kProtocolColumns.value_x);
  y -= 17;
  Field(b, kProtocolColumns, y, "Wirkstoffgehalt (Soll):", p.Content("THC "));
  y -= 17;
  Field(b, kProtocolColumns, y, "Korrekturfaktor (KF):", p.Factor(), "Trägeröl:", underscores);
  y -= 17;
  y = WeighingGrid(b, p, y) - 12;
  Field(b, kProtocolColumns, y, "Portionsgröße:", grams::Format(run.fill_weight) + " g",
        "Anzahl:", run.package_count ? std::to_string(*run.package_count) : "");
  y -= 17;
  Field(b, kProtocolColumns, y, "Geplante Gesamtmenge:", grams::Format(run.total_weight) + " g",
        "Verwendbar bis:", p.Date(run.usable_until));
  y -= 17;
  Field(b, kProtocolColumns, y, "Verwendetes Packmittel:", underscores,
        "Ausbeute (ist):", underscores);
  y -= 17;
  if (!run.weights_note.empty()) {
    Field(b, kProtocolColumns, y, "Packungsgewichte:", run.weights_note);
    y -= 17;
  } else if (!run.actual_weights.empty()) {
    // The weights as recorded, every package in filling order.
    std::string weights;
    for (const domain::weighing::Mass w : run.actual_weights) {
      weights += (weights.empty() ? "" : " · ") + grams::Format(w);
    }
    b.Txt("Packungsgewichte (g):", "F1", kProtocolColumns.label_x, y, 8.5);
    y = b.Para(weights, "F2", kProtocolColumns.value_x, y, 9, 545 - kProtocolColumns.value_x) - 6;
  }
  // The controls are the built-in text of the route, not what was checked
  // on this run: the heading says so.
  b.Txt("Inprozesskontrolle(n) (laut Vorlage):", "F1", 50, y - 4, 9);
  y = b.Para(InProcessControlTexts().Of(route), "F2", 50, y - 17, 8.5, 495);
  ReleaseBlock(b, p, y - 12);
  b.Line(50, 58, 545, 58, 0.5);
  b.GrayTxt(ReleaseFootnote(
                defektur ? "Vorlage — Freigabe durch Apotheker erforderlich (§ 8 Abs. 2 ApBetrO)."
                         : "Vorlage — Freigabe durch Apotheker erforderlich (§ 7 Abs. 1 ApBetrO).",
                run, options),
            "F2", 50, 48, 6.5);
  return AssembleBuilders({b});
}

}  // namespace kalvento::documents::extract
