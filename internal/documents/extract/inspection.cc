#include <string>

#include "internal/documents/docnum/docnum.h"
#include "internal/documents/extract/extract.h"
#include "internal/documents/extract/layout.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::extract {
namespace {

constexpr FieldColumns kInspectionColumns{50, 210, 360, 435};
constexpr double kTableRules[] = {25, 105, 150, 210, 300, 400, 435, 570};
constexpr double kTableTop = 714;
constexpr double kRowHeight = 22;

struct TableRow {
  std::string_view criterion;
  int suitable;  // 0 a tick, else an open box
  std::string_view sampling;
  std::string_view method;
  std::string target;
  int tested;
  std::string_view result;
};

docnum::Batch Numbers(const Run& run, const date::time_zone* zone) {
  docnum::Batch n;
  n.number = run.nr;
  if (const auto parsed = pdfwriter::ParseDateIn(run.produced_at, zone)) {
    n.date = parsed->instant;
  } else {
    n.date_unusable = !run.produced_at.empty();
  }
  return n;
}

double RiskTable(page::Builder& b, std::string_view route, double y) {
  const std::string_view rows[][3] = {
      {"Kriterium", "Einstufung", "Faktor"},
      {"Inhärentes Risiko der Wirkstoffe", "Standardisierte Ermittlung", "5"},
      {"Jährliche Produktionsmenge", "> 3.000 Packungseinheiten", "5"},
      {"Applikationsart/Darreichungsform", route == "peroral" ? "peroral" : "Inhalanda", "4"},
      {"Herstellungsprozess", "Abfüllen nicht steriler Zubereitungen", "1"},
      {"Abgabe", "hauptsächlich in der herstellenden Apotheke", "1"},
  };
  double top = y - 6;
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    b.Rect(50, top - 15, 495, 15, 0.7);
    b.Line(300, top, 300, top - 15, 0.7);
    b.Line(500, top, 500, top - 15, 0.7);
    const std::string_view font = i == 0 ? "F1" : "F2";
    b.Txt(rows[i][0], font, 54, top - 11, 8);
    b.Txt(rows[i][1], font, 304, top - 11, 8);
    b.Txt(rows[i][2], font, 504, top - 11, 8);
    top -= 15;
  }
  return top - 14;
}

page::Builder InspectionInstruction(const Run& run, const Options& options, const Printed& p) {
  const Templates& t = options.templates;
  const std::string route = ApplicationRoute(run, t);
  page::Builder b = page::Builder::New(options.sample);
  b.Head(options.pharmacy, "Zubereitungsspezifische", "Prüfanweisung für Extrakte",
         "nach § 8 Abs. 3 ApBetrO");
  const std::string fa = docnum::ExtractInspectionInstructionNumber(
      Numbers(run, p.zone), options.clock.Now().instant, p.zone);
  Field(b, kInspectionColumns, 715, "Interne Defekturbezeichnung:", p.OrDash(run.nr));
  Field(b, kInspectionColumns, 697, "Bezeichnung auf Etikett:", p.OrDash(Truncate(run.name, 40)));
  Field(b, kInspectionColumns, 679, "Prüfanweisung Dokument-Nr.:", fa,
        "Gültig ab:", p.Date(run.produced_at));
  Field(b, kInspectionColumns, 661, "Applikationsart:", route);
  Field(b, kInspectionColumns, 643,
        "Darreichungsform:", RouteText(t.dosage_form, route, DosageFormTexts(), run));
  double y = 625 - 2;
  b.Txt("Risikoklasse: " + (t.risk_class.empty() ? std::string("mittel") : t.risk_class), "F2", 50,
        y, 9);
  y = b.Para("Berechneter Risikoscore: " + std::to_string(t.risk_score == 0 ? 100 : t.risk_score) +
                 ", ermittelt in Anlehnung an Resolution CM/ResAP(2016)1 des Europarats.",
             "F2", 50, y - 13, 9, 495);
  y = RiskTable(b, route, y);
  const std::pair<std::string_view, std::string> sections[] = {
      {"Probennahme:", t.sampling.empty()
                           ? "Stichproben zufällig wählen; jede Stichprobe dem Gebinde zuordenbar "
                             "halten. Entnahme nur mit frisch gereinigten Geräten. Auf "
                             "einheitliches Erscheinungsbild achten (Farbe, Konsistenz, "
                             "Homogenität)."
                           : t.sampling},
      {"Organoleptische Eigenschaften:",
       t.organoleptic.empty() ? "- keine Angabe -" : t.organoleptic},
      {"Prüfmethode:", t.inspection_method.empty()
                           ? "Identität und Gehaltsbestimmung Δ9-THC/CBD nach DAB/DAC (HPLC bzw. "
                             "NIR-Spektroskopie)"
                           : t.inspection_method},
      {"Probenanzahl:", t.sample_count.empty()
                            ? "Bei 1–14 Packungen 1 Probe. Bei 15–39 Packungen 2 Proben, bei "
                              "40–76 Packungen 3 Proben, bei 77–100 Packungen 4 Proben."
                            : t.sample_count},
      {"Prüfbedingungen und -parameter — Notwendige Messwerte:",
       t.inspection_conditions.empty() ? "- Chromatogramm/Spektrum, Abgleich mit Referenz"
                                       : t.inspection_conditions},
  };
  for (const auto& [heading, text] : sections) {
    b.Txt(heading, "F1", 50, y, 9.5);
    y = b.Para(text, "F2", 50, y - 12, 8.5, 495) - 7;
  }
  b.Txt("Durchführung:", "F1", 50, y, 9.5);
  std::vector<std::string> steps;
  for (const std::string& step : t.procedure) {
    if (!textfold::TrimSpace(step).empty()) steps.push_back(step);
  }
  if (steps.empty()) {
    steps = {
        "Gerät/Trennsäule kalibrieren bzw. konditionieren; Referenzdaten (Identität, Rohdaten) "
        "zugänglich halten.",
        "Probe injizieren bzw. im Strahlengang positionieren, Identität und Wirkstoffgehalt "
        "(Δ9-THC/CBD) bestimmen und mit der Referenz abgleichen."};
  }
  y -= 12;
  for (const std::string& step : steps) {
    b.Txt("-", "F2", 50, y, 8.5);
    y = b.Para(step, "F2", 60, y, 8.5, 485) - 2;
  }
  b.Line(50, 58, 545, 58, 0.5);
  b.GrayTxt("Kalvento Tarn — Prüfanweisung für Extrakte (§ 8 Abs. 3 ApBetrO)", "F2", 50, 48, 7);
  b.GrayTxt("Seite 1 von 2", "F2", 505, 48, 7);
  return b;
}

void InspectionTable(page::Builder& b, const Templates& t) {
  const TableRow rows[] = {
      {"Farbe", 0, "nicht notwendig", "Organoleptisch",
       t.color_target.empty() ? "Klares bis goldbraunes Öl" : t.color_target, 0,
       "Entspricht den Anforderungen"},
      {"Geruch", 0, "nicht notwendig", "Organoleptisch",
       t.odor_target.empty() ? "Spezifischer Cannabisgeruch" : t.odor_target, 0,
       "Entspricht den Anforderungen"},
      {"Konsistenz", 0, "nicht notwendig", "Organoleptisch", "Dickflüssige Suspension", 0,
       "Entspricht den Anforderungen"},
      {"Identität THC/CBD", 0, "notwendig", "Kombitest", "Δ9-THC/CBD lt. Deklaration", 1, ""},
      {"Wirkstoffgehalt", 1, "notwendig", "DAB/DAC", "± 10 % vom Sollgehalt", 1, ""},
      {"", 1, "", "", "", 1, ""},
  };
  static constexpr std::string_view kHeaders[] = {
      "Prüfkriterium",    "geeignet", "Probenahme",          "Prüfmethode",
      "Soll-/Grenzwerte", "geprüft",  "Ergebnis der Prüfung"};
  const double bottom = kTableTop - kRowHeight * std::size(rows);
  // The header ends where the identification box above begins (734): any
  // higher, its border and column rules ran through that box's last line.
  constexpr double kHeaderHeight = 20;
  b.Rect(25, kTableTop, 545, kHeaderHeight, 0.7);
  b.Rect(25, bottom, 545, kTableTop - bottom, 0.7);
  for (std::size_t i = 1; i + 1 < std::size(kTableRules); ++i) {
    b.Line(kTableRules[i], kTableTop + kHeaderHeight, kTableRules[i], bottom, 0.7);
  }
  for (std::size_t i = 0; i < std::size(kHeaders); ++i) {
    double y = kTableTop + kHeaderHeight - 7;
    for (const std::string& line :
         page::WrapCell(kHeaders[i], kTableRules[i + 1] - kTableRules[i] - 4, 6.5)) {
      b.Txt(line, "F1", kTableRules[i] + 2, y, 6.5);
      y -= 7;
    }
  }
  double top = kTableTop;
  for (const TableRow& row : rows) {
    b.Line(25, top - kRowHeight, 570, top - kRowHeight, 0.7);
    const double base = top - 14;
    b.Txt(row.criterion, "F2", 28, base, 7);
    const auto mark = [&](int m, std::size_t column) {
      const double x = (kTableRules[column] + kTableRules[column + 1]) / 2 - 3;
      if (m == 0) {
        b.Check(x, base);
      } else {
        b.Box(x, base);
      }
    };
    mark(row.suitable, 1);
    mark(row.tested, 5);
    b.Txt(row.sampling, "F2", 152, base, 6.3);
    b.Txt(row.method, "F2", 212, base, 6.5);
    b.Txt(row.target, "F2", 302, base, 6.3);
    b.Txt(row.result, "F2", 438, base, 6.5);
    top -= kRowHeight;
  }
}

void SignatureField(page::Builder& b, double x, double y, std::string_view label,
                    std::string_view date, std::string_view caption, std::string_view name) {
  b.Txt(label, "F1", x, y, 7.5);
  b.Txt(date, "F2", x + 4, y - 12, 8);
  b.Line(x, y - 16, x + 155, y - 16, 0.5);
  b.GrayTxt("Datum", "F2", x, y - 25, 6.5);
  if (!name.empty()) b.Txt(name, "F2", x, y - 40, 8.5);
  b.Line(x, y - 44, x + 155, y - 44, 0.5);
  b.GrayTxt(caption, "F2", x, y - 53, 6.5);
}

page::Builder TestProtocol(const Run& run, const Options& options, const Printed& p) {
  page::Builder b = page::Builder::New(options.sample);
  b.Rect(25, 803, 545, 16, 0.7);
  b.Txt("Prüfanweisung und Prüfprotokoll für Defekturarzneimittel gemäß § 8 Abs. 3 und 4 ApBetrO",
        "F1", 30, 807, 9);
  b.Txt(
      "Herstellung und Prüfung nicht zur parenteralen Anwendung bestimmter Rezeptur- und "
      "Defekturarzneimittel",
      "F2", 30, 786, 7);
  b.Rect(25, 734, 545, 44, 0.7);
  b.Line(400, 734, 400, 778, 0.7);
  b.Txt("Prüfanweisung/Prüfprotokoll von:", "F1", 30, 767, 7);
  b.Txt(Truncate(run.name, 62), "F2", 30, 754, 8.5);
  b.Txt("Interne Prüf-Nr.: " + docnum::ExtractTestProtocolNumber(Numbers(run, p.zone), p.zone),
        "F2", 30, 740, 7.5);
  std::string batch = run.nr.empty() ? run.charge : run.nr;
  // The head's right cell runs from 400 to 570.
  b.TxtIn("Ch.-B.: " + p.OrDash(batch), "F1", 405, 767, 7.5, 162);
  const std::string produced = p.Date(run.produced_at);
  b.Txt("Datum: " + produced, "F2", 405, 754, 8);
  std::string cited = "Prüfanweisung: keine hinterlegt";
  if (run.product_type && !run.product_type->inspection_instruction_number.empty()) {
    cited = "Prüfanweisung: Dok.-Nr. " + run.product_type->inspection_instruction_number + " vom " +
            p.Date(run.product_type->released_at);
  }
  b.TxtIn(cited, "F2", 405, 740, 6.5, 162);
  InspectionTable(b, options.templates);

  const double y = kTableTop - kRowHeight * 6 - 28;
  const std::string release_date = run.release ? p.Date(run.release->signed_at) : produced;
  std::string signer = options.pharmacist;
  if (run.release && !run.release->signed_by.empty()) signer = run.release->signed_by;
  SignatureField(b, 25, y, "Prüfanweisung freigegeben:", produced, "Unterschrift des Apothekers",
                 "");
  SignatureField(b, 210, y, "Prüfung durchgeführt:", release_date,
                 "Name und Unterschrift des Prüfenden", run.operator_name);
  if (run.release && !run.release->image_png.empty() &&
      // The drawing stands on the name line and under the date's caption.
      b.PNG(run.release->image_png, 395, y - 43, 155, 15)) {
    SignatureField(b, 395, y, "Freigabe der Defektur:", release_date, "Gezeichnete Unterschrift",
                   "");
    b.Txt(signer, "F2", 395, y - 65, 8.5);
  } else {
    SignatureField(b, 395, y, "Freigabe der Defektur:", release_date, "Unterschrift des Apothekers",
                   signer);
  }
  b.Line(25, 58, 570, 58, 0.5);
  b.GrayTxt(
      ReleaseFootnote("Freigabe durch Apotheker erforderlich (§ 8 Abs. 4 ApBetrO).", run, options),
      "F2", 25, 48, 6.5);
  b.GrayTxt("Seite 2 von 2", "F2", 505, 48, 7);
  return b;
}

}  // namespace

std::string TestDocument(const Run& given, const Options& options) {
  const Run run = RunFor(given, options);
  const Printed p{run, options, Location(options)};
  return AssembleBuilders({InspectionInstruction(run, options, p), TestProtocol(run, options, p)});
}

}  // namespace kalvento::documents::extract
