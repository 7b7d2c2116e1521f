#include "internal/documents/batchportrait/batchportrait.h"

#include <charconv>
#include <cmath>
#include <span>
#include <utility>

#include "internal/documents/docnum/docnum.h"
#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/textfold/textfold.h"

namespace kalvento::documents::batchportrait {
namespace {

constexpr std::string_view kDash = "–";
constexpr std::string_view kNoZone =
    "batchportrait: rendering requires an explicit location; an implicit UTC fallback misdates "
    "every run filled after 22:00 local time";
constexpr std::string_view kNoSampleClock =
    "batchportrait: a sample document needs the injected clock (DOC-34); the zero time would "
    "date the specimen to year one";
constexpr std::string_view kUnsignedNote =
    "Vorlage — Freigabe durch Apotheker erforderlich (§ 8 Abs. 2 ApBetrO).";
constexpr std::size_t kFirstSheetRows = 28;
constexpr std::size_t kFollowingSheetRows = 36;
constexpr double kColumns[] = {50, 190, 260, 320, 390, 450, 505};
// Where the table's last column ends (its rules' end), and the space kept
// free before the next column.
constexpr double kTableEnd = 545;
constexpr double kGutter = 4;

// The width a cell of column i may fill.
double CellWidth(std::size_t i) {
  const double end = i + 1 < std::size(kColumns) ? kColumns[i + 1] : kTableEnd;
  return end - kColumns[i] - kGutter;
}

std::string Trimmed(std::string_view text) { return std::string(textfold::TrimSpace(text)); }

// Counts are whole numbers.
std::string Count(std::optional<std::int64_t> v) {
  return v ? std::to_string(*v) : std::string(kDash);
}

// What the pharmacy's wording proposes where the run recorded nothing.
constexpr std::string_view kFromTemplate = " (laut Vorlage)";

// The batch and zone every page of one call is drawn from.
struct Context {
  Batch batch;
  const Options& options;
  const date::time_zone* zone = nullptr;

  std::string Date(std::string_view text) const {
    return pdfwriter::FormatDateIn(textfold::TrimSpace(text), zone);
  }
  docnum::Batch Numbers() const {
    docnum::Batch n;
    n.number = Trimmed(batch.nr);
    const std::string produced = Trimmed(batch.produced_at);
    if (const auto parsed = pdfwriter::ParseDateIn(produced, zone)) {
      n.date = parsed->instant;
    } else {
      n.date_unusable = !produced.empty();
    }
    return n;
  }
};

Context Prepare(const Batch& batch, const Options& options) {
  const date::time_zone* zone = options.clock.Location();
  if (zone == nullptr) throw errs::Panic(std::string(kNoZone));
  if (!options.sample) return Context{batch, options, zone};
  if (options.clock.IsZero()) throw errs::Panic(std::string(kNoSampleClock));
  return Context{SampleBatch(options.clock.Now().instant, zone), options, zone};
}

// Label/value rows laid downwards from a baseline.
class Rows {
 public:
  Rows(page::Builder& b, double y) : b_(b), y_(y) {}
  // A value too long for its column to the right edge goes on over a
  // second line.
  void Row(std::string_view label, std::string_view value) {
    b_.Txt(label, "F1", 50, y_, 8.5);
    const page::FittedLines fitted =
        page::FitLines(value.empty() ? kDash : value, "F2", 8.5, 545 - 230, 2, 7);
    for (const std::string& line : fitted.lines) {
      b_.Txt(line, "F2", 230, y_, fitted.size);
      y_ -= 10;
    }
    y_ -= 4;
  }
  double y() const { return y_; }
  void set_y(double y) { y_ = y; }

 private:
  page::Builder& b_;
  double y_;
};

page::Builder NewPage(const Context& c, std::string_view title, std::string_view subtitle) {
  page::Builder b = page::Builder::New(c.options.sample);
  b.Head(c.options.pharmacy, "Zubereitungsspezifisches", title, subtitle);
  return b;
}

std::string Citation(const Context& c, const std::string& number, const std::string& released) {
  if (number.empty()) return "keine hinterlegt";
  const std::string date = released.empty() ? std::string() : c.Date(released);
  return "Dokument-Nr. " + number + " vom " + date;
}

void ReleaseBlock(page::Builder& b, const Context& c) {
  const std::optional<Signature>& sig = c.batch.signature;
  b.Line(50, 150, 545, 150, 0.7);
  b.Txt(page::Heading(c.options.templ.heading_release, "Freigabe"), "F1", 50, 136, 9);
  std::string name = std::string(26, '_');
  if (sig && !sig->signed_by.empty()) {
    name = sig->signed_by;
  } else if (!c.options.pharmacist.empty()) {
    name = c.options.pharmacist;
  }
  b.Txt("Freigegeben durch:", "F1", 50, 120, 8);
  b.Txt(name, "F2", 160, 120, 8);
  b.Txt("Datum:", "F1", 50, 106, 8);
  b.Txt(sig ? c.Date(sig->signed_at) : std::string(10, '_'), "F2", 160, 106, 8);
  b.Txt("Unterschrift:", "F1", 50, 92, 8);
  if (sig && !sig->image_png.empty()) {
    // An undecodable picture leaves the box empty; the note still names the release.
    [[maybe_unused]] const bool drawn = b.PNG(sig->image_png, 310, 91, 130, 25);
  }
  b.Line(160, 90, 390, 90, 0.7);
  if (!sig) {
    b.GrayTxt(kUnsignedNote, "F2", 50, 72, 6.5);
    return;
  }
  std::string kind = "interne Freigabe";
  if (sig->kind == SignatureKind::kQualifiedSignature) {
    kind = "QES (eHBA)";
  } else if (!sig->image_png.empty()) {
    kind = "gezeichnete Unterschrift";
  }
  b.GrayTxt("Freigabe signiert: " + name + " · " + kind + " · " + c.Date(sig->signed_at) +
                ". Revisionssicher gespeichert.",
            "F2", 50, 72, 6.5);
}

// The weighing table from its title baseline; returns the following baseline.
double WeighingTable(page::Builder& b, const Context& c, std::span<const std::string> weights,
                     std::size_t sheet, std::size_t sheets, double y) {
  std::string title = page::Heading(c.options.templ.heading_weighing_protocol, "Wägeprotokoll:");
  if (sheets > 1) {
    title += " (Blatt " + std::to_string(sheet) + " von " + std::to_string(sheets) + ")";
  }
  b.Txt(title, "F1", 50, y, 9);
  static constexpr std::string_view kHeaders[] = {
      "Ausgangsstoffe", "Prüf-Nr./Ch.-B.", "Einw. Soll", "Korr.-F.",
      "Soll (korr.)",   "Einw. Ist",       "Nz."};
  for (std::size_t i = 0; i < std::size(kHeaders); ++i) {
    b.TxtIn(kHeaders[i], "F1", kColumns[i], y - 14, 7, CellWidth(i));
  }
  b.Line(50, y - 18, 545, y - 18, 0.7);
  const Batch& batch = c.batch;
  const std::string name(textfold::Prefix(Trimmed(batch.name), 30));
  const std::string charge = Trimmed(batch.charge);
  const std::string target = grams::Format(batch.fill_weight);
  const std::string factor_text = Trimmed(batch.correction_factor);
  const std::string factor = factor_text.empty() ? "1,0" : factor_text;
  const std::string corrected = grams::Format(CorrectedTarget(batch.fill_weight, factor_text));
  double line = y - 30;
  for (const std::string& weight : weights) {
    const std::string_view cells[] = {name, charge, target, factor, corrected, weight};
    // A long batch number or name is shrunk or wrapped into its column,
    // never run over the next one.
    for (std::size_t i = 0; i < std::size(cells); ++i) {
      b.TxtIn(cells[i], "F2", kColumns[i], line, 7.5, CellWidth(i));
    }
    line -= 13;
  }
  const double base = line;  // one pitch under the last line
  b.Line(50, base + 4, 545, base + 4, 0.7);
  b.Txt("Gesamtmenge:", "F1", 50, base - 6, 8);
  b.Txt(grams::Format(batch.total_weight) + " g", "F1", 390, base - 6, 8);
  return base - 24;
}

page::Builder WeighingSheet(const Context& c, std::span<const std::string> weights,
                            std::size_t sheet, std::size_t sheets) {
  page::Builder b =
      NewPage(c, "Abfüllprotokoll für Defekturarzneimittel", "nach § 8 Abs. 2 ApBetrO");
  const Batch& batch = c.batch;
  const config::protocoltemplates::InspectionTemplate& t = c.options.templ;
  double top = 715;
  if (sheet == 1) {
    Rows rows(b, 715);
    rows.Row("Interne Defekturbezeichnung:", Trimmed(batch.nr));
    rows.Row("Bezeichnung auf Etikett:", Trimmed(batch.name));
    rows.Row("Chargenbezeichnung:", docnum::BatchDesignation(c.Numbers(), c.zone));
    rows.Row("Datum der Herstellung:", c.Date(batch.produced_at));
    rows.Row("Verwendbar bis:", c.Date(batch.usable_until));
    const ProductTypeReference ref = batch.product_type.value_or(ProductTypeReference{});
    rows.Row("Plausibilitätsprüfung:",
             Citation(c, ref.plausibility_document_number, ref.released_at));
    rows.Row("Herstellungsanweisung:",
             Citation(c, ref.production_instruction_number, ref.released_at));
    top = rows.y() - 8;
  }
  Rows rows(b, WeighingTable(b, c, weights, sheet, sheets, top));
  if (sheet == sheets) {
    // A run records its balance but never its packaging: the wording's
    // texts stand in, marked as such, so that no proposal reads as recorded.
    std::string scale = Trimmed(batch.scale);
    if (!scale.empty()) {
      scale += " : 1";
    } else if (!Trimmed(t.scale).empty()) {
      scale = Trimmed(t.scale) + " : 1" + std::string(kFromTemplate);
    } else {
      scale = kDash;
    }
    std::string packaging = Trimmed(t.primary_packaging);
    packaging = packaging.empty() ? std::string(kDash) : packaging + std::string(kFromTemplate);
    rows.Row("Verwendete Waagen:", scale);
    rows.Row("Primärpackmittel:", packaging + " · " + Count(batch.package_count) + " Stück");
    if (!batch.weights_note.empty()) rows.Row("Packungsgewichte:", batch.weights_note);
  } else {
    b.Txt("Fortsetzung auf dem nächsten Blatt.", "F2", 50, rows.y(), 8);
  }
  ReleaseBlock(b, c);
  return b;
}

page::Builder MethodPage(const Context& c) {
  page::Builder b =
      NewPage(c, "Abfüllprotokoll für Defekturarzneimittel", "Herstellung und Inprozesskontrolle");
  const config::protocoltemplates::InspectionTemplate& t = c.options.templ;
  b.Txt(page::Heading(t.heading_production_technique, "Herstellungstechnik:"), "F1", 50, 715, 9);
  double y = b.Para(Trimmed(t.production_technique), "F2", 50, 702, 8.5, 495) - 8;
  b.Txt(page::Heading(t.heading_production_steps_protocol, "Herstellungsschritte und -parameter:"),
        "F1", 50, y, 9);
  y = b.Para(Trimmed(t.production_steps), "F2", 50, y - 13, 8.5, 495) - 8;
  if (!t.in_process_controls.empty()) {
    b.Txt("Inprozesskontrollen:" + std::string(kFromTemplate), "F1", 50, y, 9);
    for (const std::string& control : t.in_process_controls) {
      y -= 14;
      b.Box(50, y);
      const std::string text = Trimmed(control);
      if (!text.empty()) b.Txt(text, "F2", 62, y, 8.5);
    }
    y -= 14 + 4;
  }
  Rows rows(b, y);
  rows.Row("Abgefüllt durch:", Trimmed(c.batch.operator_name));
  rows.Row("Anzahl Packungen:", Count(c.batch.package_count));
  rows.Row("Lagerort:", Trimmed(c.batch.storage_location));
  ReleaseBlock(b, c);
  return b;
}

std::string Assemble(const std::vector<page::Builder>& builders) {
  std::vector<pdfwriter::Page> pages;
  pages.reserve(builders.size());
  for (const page::Builder& b : builders) pages.push_back(b.Page());
  return pdfwriter::AssemblePages(pages);
}

std::string ProducedBy(const Context& c) {
  std::string op = Trimmed(c.batch.operator_name);
  if (op.empty()) op = kDash;
  return c.Date(c.batch.produced_at) + " durch " + op;
}

}  // namespace

std::string FlowerProductionProtocol(const Batch& batch, const Options& options) {
  const Context c = Prepare(batch, options);
  std::vector<std::string> weights;
  for (const domain::weighing::Mass w : c.batch.actual_weights) weights.push_back(grams::Format(w));
  if (weights.empty()) weights.emplace_back();
  std::vector<std::span<const std::string>> sheets;
  const std::span<const std::string> all(weights);
  if (all.size() <= kFirstSheetRows) {
    sheets.push_back(all);
  } else {
    sheets.push_back(all.first(kFirstSheetRows));
    for (std::size_t at = kFirstSheetRows; at < all.size(); at += kFollowingSheetRows) {
      sheets.push_back(all.subspan(at, std::min(kFollowingSheetRows, all.size() - at)));
    }
  }
  std::vector<page::Builder> pages;
  for (std::size_t i = 0; i < sheets.size(); ++i) {
    pages.push_back(WeighingSheet(c, sheets[i], i + 1, sheets.size()));
  }
  pages.push_back(MethodPage(c));
  return Assemble(pages);
}

std::string FlowerTestProtocol(const Batch& batch, const Options& options) {
  const Context c = Prepare(batch, options);
  const Batch& run = c.batch;
  const config::protocoltemplates::InspectionTemplate& t = options.templ;
  page::Builder b = NewPage(c, "Prüfprotokoll für Defekturarzneimittel", "nach § 8 Abs. 4 ApBetrO");
  Rows rows(b, 715);
  rows.Row("Defekturbezeichnung:", Trimmed(run.nr));
  rows.Row("Bezeichnung auf Etikett:", Trimmed(run.name));
  rows.Row("Interne Prüf-Nr.:", docnum::FlowerTestProtocolNumber(c.Numbers(), c.zone));
  std::string instruction = "keine hinterlegt";
  if (run.product_type && !run.product_type->test_instruction_number.empty()) {
    instruction =
        run.product_type->test_instruction_number + " vom " + c.Date(run.product_type->released_at);
  }
  rows.Row("Prüfanweisung Dokument-Nr.:", instruction);
  rows.Row("Geprüfte Charge:", Trimmed(run.charge) + ", hergestellt am " + ProducedBy(c));
  rows.Row("Darreichungsform:", Trimmed(t.dosage_form));
  rows.Row("Menge:", Count(run.package_count) + " Packungen");
  rows.Row("Verwendbar bis:", c.Date(run.usable_until));
  double y = rows.y() - 10;
  b.Txt(page::Heading(t.heading_organoleptic_table, "Organoleptische Eigenschaften"), "F1", 50, y,
        9);
  b.Txt("Ergebnis", "F1", 410, y, 9);
  b.Line(50, y - 4, 545, y - 4, 0.7);
  y = b.FieldTable(Trimmed(t.organoleptic), "F2", "entspricht", true, y - 16, 50, 410, 8, 13) - 8;
  rows.set_y(y);
  rows.Row("Prüfmethode:", Trimmed(t.inspection_method));
  rows.Row("Probenanzahl:", std::to_string(SampleCount(run.package_count.value_or(0))));
  y = rows.y();
  b.Txt("Prüfbedingungen und -parameter", "F1", 50, y, 9);
  y = b.FieldTable(Trimmed(t.inspection_conditions), "F2", "entspricht", false, y - 13, 50, 410, 8,
                   13);
  b.Txt("Soll-/Grenzwerte", "F1", 50, y, 9);
  y = b.FieldTable(Trimmed(t.target_limits), "F2", "entspricht", false, y - 13, 50, 410, 8, 13);
  rows.set_y(y - 6);
  rows.Row("Geprüft am:", ProducedBy(c));
  ReleaseBlock(b, c);
  return Assemble({b});
}

Batch SampleBatch(clock::Instant t, const date::time_zone* zone) {
  Batch b;
  b.nr = "STRA-51B-D01";
  b.charge = "STRA-51B";
  b.name = "187 Cannabisflower RS11 THC 25 Rainbow Sherbert #11";
  b.fill_weight = domain::weighing::Mass(10'000);
  b.package_count = 20;
  b.total_weight = domain::weighing::Mass(200'000);
  b.produced_at = clock::FormatRFC3339In(t, zone);
  clock::Civil wall = clock::ToCivil(t, zone);
  wall.month += 3;
  // The wall time three months on always exists in a supported zone range;
  // when it does not, the production instant stands in.
  b.usable_until = clock::FormatRFC3339In(clock::FromCivil(wall, zone).value_or(t), zone);
  b.operator_name = "Marten Holzquist";
  b.signature = Signature{"Va. Dizozodi", b.produced_at, SignatureKind::kInternalSignature, ""};
  return b;
}

std::int64_t SampleCount(std::int64_t packages) {
  if (packages <= 14) return 1;
  if (packages <= 39) return 2;
  if (packages <= 76) return 3;
  return 4;
}

std::optional<double> CorrectionFactorOf(std::string_view text) {
  std::string s(textfold::TrimSpace(text));
  for (char& ch : s) {
    if (ch == ',') ch = '.';
  }
  if (s.empty()) return std::nullopt;
  const char* first = s.data();
  if (*first == '+') ++first;
  double v = 0;
  const auto [end, ec] = std::from_chars(first, s.data() + s.size(), v);
  if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v) || v <= 0) {
    return std::nullopt;
  }
  return v;
}

std::optional<domain::weighing::Mass> CorrectedTarget(
    std::optional<domain::weighing::Mass> fill_weight, std::string_view correction_factor) {
  if (!fill_weight) return std::nullopt;
  double factor = 1;
  if (!textfold::TrimSpace(correction_factor).empty()) {
    const std::optional<double> parsed = CorrectionFactorOf(correction_factor);
    if (!parsed) return std::nullopt;
    factor = *parsed;
  }
  return grams::Scaled(*fill_weight, factor);
}

}  // namespace kalvento::documents::batchportrait
