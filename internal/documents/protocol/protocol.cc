#include "internal/documents/protocol/protocol.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/documents/protocol/document.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::protocol {
namespace {

using grams::Format;
using internal::Document;

constexpr double kLabelX = 50;
constexpr double kValueX = 162;
constexpr double kValueWidth = 131;
constexpr double kRightX = 305;
constexpr double kRightValueX = 417;
constexpr double kRightEdge = 545;

std::string OrDash(const std::string& s) { return s.empty() ? "–" : s; }

std::string TownLine(const page::Pharmacy& p) {
  if (p.zip.empty()) return p.city;
  if (p.city.empty()) return p.zip;
  return p.zip + "  " + p.city;
}

std::string PatientName(const Record& r) {
  std::string name = r.first_name + " " + r.last_name;
  const auto first = name.find_first_not_of(' ');
  if (first == std::string::npos) return "–";
  return name.substr(first, name.find_last_not_of(' ') - first + 1);
}

bool IsExtract(const Item& item) { return item.kind == domain::weighing::Kind::kExtract; }

// The row of part one that names the starting materials: one by its name,
// several by their number of each kind ("2 Blüten", "1 Blüte, 1 Extrakt").
std::pair<std::string, std::string> StartingMaterials(const std::vector<Item>& items) {
  if (items.size() == 1) {
    const Item& item = items.front();
    return {IsExtract(item) ? "Name des Extrakts" : "Name der Cannabisblüte", OrDash(item.name)};
  }
  const auto extracts =
      static_cast<std::int64_t>(std::count_if(items.begin(), items.end(), IsExtract));
  const auto flowers = static_cast<std::int64_t>(items.size()) - extracts;
  auto counted = [](std::int64_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
  };
  const std::string flower_count = counted(flowers, "Blüte", "Blüten");
  const std::string extract_count = counted(extracts, "Extrakt", "Extrakte");
  if (extracts == 0) return {"Cannabisblüten", flower_count + " – siehe Teil 4"};
  if (flowers == 0) return {"Cannabisextrakte", extract_count + " – siehe Teil 4"};
  return {"Ausgangsstoffe", flower_count + ", " + extract_count + " – siehe Teil 4"};
}

void Title(Document& d, std::string_view text, double x, double y) {
  d.sheet.Txt(text, "F1", x, y, 10.5);
}

void Head(Document& d) {
  auto& s = d.sheet;
  s.Txt(d.pharmacy.name.empty() ? "Apotheke" : d.pharmacy.name, "F2", 50, 794, 9);
  const bool street = !d.pharmacy.street.empty();
  if (street) s.Txt(d.pharmacy.street, "F2", 50, 783, 8.5);
  const std::string town = TownLine(d.pharmacy);
  if (!town.empty()) s.Txt(town, "F2", 50, street ? 772 : 783, 8.5);
  s.Txt("ABFÜLLPROTOKOLL", "F1", 50, 746, 17);
  s.Txt("Vereinfachtes Abfüllprotokoll", "F2", kRightX, 749, 9);
  s.Txt("gemäß § 7 Abs. 1c ApBetrO", "F2", kRightX, 738, 9);
  s.Txt(format::Sprintf("Bestell-Nr.: %s   ·   erstellt am %s", OrDash(d.record.order_number),
                        d.Date(d.record.recorded_at)),
        "F2", 50, 730, 8);
  s.Line(50, 722, kRightEdge, 722, 0);
}

double PartOne(Document& d) {
  auto& s = d.sheet;
  double y = 684;
  auto row = [&](std::string_view label, std::string_view value) {
    y = s.KvWrapped(label, value, kLabelX, kValueX, y, kValueWidth);
  };
  row("Name der Patient:in", PatientName(d.record));
  row("Name der Ärzt:in", "Ärzt:in siehe ärztliche Verordnung");
  row("Darreichungsform", "pflanzliche Droge");
  row("Applikationsart", "inhalativ");
  row("Soll-Einwaage (gesamt)", Format(d.record.expected_grams) + " g");
  const auto [label, value] = StartingMaterials(d.items);
  row(label, value);
  return y;
}

void PartTwo(Document& d) {
  d.sheet.Para(
      "Die Rezeptur wurde hinsichtlich Therapiekonzept, Art und Dauer der Anwendung sowie "
      "Dosierung patientenindividuell unter Berücksichtigung des Alters überprüft und für "
      "geeignet befunden.",
      kRightX, 684, 9, 240);
}

// Hands on the paragraphs' start line: part four stands at a fixed distance
// from it, however long the paragraphs run.
double PartThree(Document& d, double end_of_one) {
  const double y3 = std::min(end_of_one, 636.0) - 14;
  Title(d, "TEIL 3: HERSTELLUNGSANWEISUNG — NR.: " + OrDash(d.instruction_number), kLabelX, y3);
  d.sheet.Para(d.wording.production_instruction, kLabelX, y3 - 16, 8.5, 239);
  d.sheet.Para(d.wording.workplace, kRightX, y3 - 16, 8.5, 240);
  return y3 - 16;
}

double FlowerBlock(Document& d, std::size_t i, const Item& item, double y) {
  auto& s = d.sheet;
  s.Txt(format::Sprintf("%d. Ausgangsstoff", i + 1), "F1", kLabelX, y, 8.5);
  double last = y;
  const auto names = page::WrapProtocolColumn(OrDash(item.name), kValueWidth, 9);
  for (std::size_t n = 0; n < names.size(); ++n) {
    last = y - 11 * static_cast<double>(n);
    s.Txt(names[n], "F2", kValueX, last, 9);
  }
  const std::string detail =
      format::Sprintf("Charge %s · Soll %s g / Ist %s", OrDash(item.batch_number),
                      Format(item.expected_grams), d.ActualText(item.weighed_grams));
  const double first = last - 11;
  const auto details = page::WrapProtocolColumn(detail, kValueWidth, 8.5);
  for (std::size_t n = 0; n < details.size(); ++n) {
    last = first - 11 * static_cast<double>(n);
    s.Txt(details[n], "F1", kValueX, last, 8.5);
  }
  s.Line(kLabelX, last - 6, kRightX, last - 6, 0.8);
  return last - 17;
}

double PartFourLeft(Document& d, double y) {
  auto& s = d.sheet;
  const Record& r = d.record;
  if (d.items.size() == 1) {
    const Item& item = d.items.front();
    y = s.KvWrapped("Ausgangsstoff", OrDash(item.name), kLabelX, kValueX, y, kValueWidth);
    y = s.Kv("Charge / interne Prüf-Nr.", OrDash(item.batch_number), false, kLabelX, kValueX, y);
    y = s.Kv("Soll-Einwaage", Format(r.expected_grams) + " g", false, kLabelX, kValueX, y);
    y = s.Kv("Ist-Einwaage", d.ActualText(r.weighed_grams), true, kLabelX, kValueX, y);
  } else {
    for (std::size_t i = 0; i < d.items.size(); ++i) y = FlowerBlock(d, i, d.items[i], y);
    y = s.Kv("Ist-Einwaage (gesamt)", d.ActualText(r.weighed_grams), true, kLabelX, kValueX, y);
  }
  y = s.Kv("Packmittel (PM)", d.packaging, false, kLabelX, kValueX, y);
  y = s.Kv("interne Prüf-Nr. PM", OrDash(r.packaging_inspection_number), false, kLabelX, kValueX,
           y);
  y = s.Kv("Stückzahl PM", internal::UnitCountText(r.packaging_unit_count), false, kLabelX, kValueX,
           y);
  if (!r.boveda.empty()) y = s.Kv("Boveda", r.boveda, false, kLabelX, kValueX, y);
  return y;
}

double PartFourRight(Document& d, double y) {
  auto& s = d.sheet;
  s.Txt("Herstellungsschritte", "F1", kRightX, y, 8.5);
  const double p = s.Para(d.wording.production_steps, kRightX, y - 11, 8.5, 240);
  s.Line(kRightX, p - 7, kRightEdge, p - 7, 0.8);
  double r = p - 22;
  r = s.Kv("hergestellt am", d.BlankOr(d.Date(d.record.recorded_at)), false, kRightX, kRightValueX,
           r);
  r = s.Kv("verwendbar bis", d.BlankOr(d.UseByText()), false, kRightX, kRightValueX, r);
  s.Txt("Gebrauchsanweisung", "F1", kRightX, r, 8.5);
  return s.Para(d.wording.directions_for_use, kRightX, r - 11, 8.5, 240);
}

double PartFour(Document& d, double start) {
  const double title = start - 84;
  Title(d, "TEIL 4: ABFÜLLPROTOKOLL — NR.: " + d.CompoundingNumber(), kLabelX, title);
  const double left = PartFourLeft(d, title - 18);
  const double right = PartFourRight(d, title - 18);
  return std::min(left, right);
}

double Notices(Document& d, double y) {
  auto& s = d.sheet;
  s.Txt("Warnhinweis:", "F1", 50, y - 18, 8.5);
  s.Txt(d.wording.warning, "F2", 116, y - 18, 8.5);
  s.Txt("Aufbewahrungshinweis:", "F1", 50, y - 30, 8.5);
  s.Txt(d.wording.storage, "F2", 158, y - 30, 8.5);
  s.Txt("Organoleptische Prüfung des Endprodukts:", "F1", 50, y - 42, 8.5);
  double e = s.Para("Das Abgabegefäß ist korrekt befüllt, verschlossen und gekennzeichnet.", 260,
                    y - 42, 8.5, 285);
  e = s.Para(
      "Von einer analytischen Prüfung kann abgesehen werden, da die Qualität des "
      "Rezepturarzneimittels durch das Herstellverfahren und das Ergebnis der organoleptischen "
      "Prüfung des Endprodukts gewährleistet ist.",
      50, e, 8.5, 495);
  const double yn = e - 8;
  s.Txt("Abfülldatum:", "F1", 90, yn, 9);
  s.Txt(d.BlankOr(d.Date(d.record.recorded_at)), "F2", 160, yn, 9);
  s.Txt("abfüllende Person:", "F1", kRightX, yn, 9);
  s.Txt(d.BlankOr(OrDash(d.record.operator_name)), "F2", 405, yn, 9);
  return yn;
}

void SignatureBlock(Document& d, double ys) {
  auto& s = d.sheet;
  if (!d.signature) {
    s.Line(225, ys - 3, kRightEdge, ys - 3, 0.5);
    s.GrayTxt("Datum, Unterschrift", "F2", 225, ys - 12, 7);
    return;
  }
  bool drawn = false;
  if (!d.signature->image_png.empty()) {
    page::Builder image = page::Builder::New(false);
    drawn = image.PNG(d.signature->image_png, 225, ys - 1, 200, 23);
    if (drawn) {
      for (std::string& op : image.Ops()) s.Op(std::move(op));
    }
  }
  if (!drawn) s.Txt(d.ReleasedBy(), "F2", 225, ys, 10);
  s.GrayTxt(format::Sprintf("%s · %s · %s", d.SignatureLabel(), d.signature->algorithm,
                            d.Date(d.signature->signed_at)),
            "F2", 225, ys - 10, 7);
  s.Line(225, ys - 3, kRightEdge, ys - 3, 0.5);
}

void PartFive(Document& d, double yn) {
  auto& s = d.sheet;
  Title(d, "TEIL 5: FREIGABE", 50, yn - 26);
  const double e = s.Para(
      "Das hergestellte Arzneimittel entspricht dem angeforderten Rezepturarzneimittel; die "
      "Qualität ist durch das Herstellverfahren und das Ergebnis der organoleptischen Prüfung "
      "gewährleistet.",
      50, yn - 42, 9, 495);
  const double yr = e - 12;
  s.Txt("Freigabedatum:", "F1", 90, yr, 9);
  s.Txt(d.ReleaseDate(), "F2", 170, yr, 9);
  s.Txt("verantwortliche:r Apotheker:in:", "F1", kRightX, yr, 9);
  s.Txt(d.ReleasedBy(), "F2", 473, yr, 9);
  s.Txt("Unterschrift Apotheker:in:", "F1", 90, yr - 30, 9);
  SignatureBlock(d, yr - 30);
}

void Footnotes(Document& d) {
  d.sheet.GrayTxt(d.Footnote(), "F2", 50, 40, 7);
  d.sheet.GrayTxt("Kalvento Tarn — Abfüllprotokoll", "F2", 50, 31, 7);
}

void Draw(Document& d) {
  Head(d);
  Title(d, "TEIL 1: REZEPTURDATEN", kLabelX, 702);
  Title(d, "TEIL 2: PLAUSIBILITÄTSPRÜFUNG", kRightX, 702);
  const double one = PartOne(d);
  PartTwo(d);
  const double three = PartThree(d, one);
  const double four = PartFour(d, three);
  const double yn = Notices(d, four);
  PartFive(d, yn);
  Footnotes(d);
}

}  // namespace

std::string Generate(const Record& record, const Options& options) {
  Document d = internal::NewDocument(record, options);
  Draw(d);
  pdfwriter::SinglePage page;
  page.media_box = pdfwriter::MediaBoxOf(595, 842);
  page.resources = std::string(pdfwriter::kFontResources);
  page.content = d.sheet.Build();
  return pdfwriter::AssembleSinglePage(page);
}

}  // namespace kalvento::documents::protocol
