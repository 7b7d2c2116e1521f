#include "internal/documents/producttype/producttype.h"

#include <initializer_list>

#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/documents/pdfwriter/pdfwriter.h"
#include "internal/platform/enumtable/enumtable.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::producttype {
namespace {

using config::protocoltemplates::InspectionTemplate;

bool IsBlankRune(char32_t r) {
  switch (r) {
    case ' ':
    case '\t':
    case '\v':
    case '\f':
    case '\r':
    case '\n':
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

// The value rules of the documents over one options record.
class Values {
 public:
  explicit Values(const Options& o) : o_(o) {}
  bool Released() const { return o_.approval.has_value(); }

  std::string FirstNonBlank(std::initializer_list<std::string_view> texts) const {
    for (const std::string_view t : texts) {
      if (const std::string_view v = TrimBlank(t); !v.empty()) return std::string(v);
    }
    return "";
  }
  std::string Value(std::string_view own, std::string_view fallback) const {
    return Released() ? std::string(TrimBlank(own)) : FirstNonBlank({own, fallback});
  }
  std::string ProfileValue(std::string_view own, std::string_view profile,
                           std::string_view fallback) const {
    if (!Released()) return FirstNonBlank({own, profile, fallback});
    if (o_.approval->covers_profile) return FirstNonBlank({own, profile});
    return std::string(TrimBlank(own));
  }
  std::string Composed(std::string_view separator, std::initializer_list<std::string> parts) const {
    bool all_blank = true;
    std::string out;
    bool first = true;
    for (const std::string& p : parts) {
      if (!TrimBlank(p).empty()) all_blank = false;
      if (!first) out += separator;
      out += p;
      first = false;
    }
    return Released() && all_blank ? "" : out;
  }
  const std::vector<std::string>& List(const std::vector<std::string>& own,
                                       const std::vector<std::string>& wording) const {
    return Released() || !own.empty() ? own : wording;
  }
  std::string Heading(std::string_view wording, std::string_view fallback) const {
    return FirstNonBlank({wording, fallback});
  }
  std::string BatchSize() const {
    if (o_.total_grams == 0) return "";
    return grams::Format(domain::weighing::Mass(o_.total_grams)) + " g";
  }

 private:
  const Options& o_;
};

page::Builder NewPage(const Options& o, std::string_view law, std::string_view title) {
  page::Builder b = page::Builder::New(o.sample);
  const std::string_view name = TrimBlank(o.product_name);
  b.Head(o.pharmacy, law, title, name.empty() ? "Produkttyp" : name);
  return b;
}

void Footer(page::Builder& b, const Options& o) {
  b.Line(60, 96, 535, 96, 0.7);
  const std::string_view created = TrimBlank(o.created_on);
  const std::string_view pharmacist = TrimBlank(o.pharmacist);
  b.Txt("Erstellt am:", "F1", 60, 82, 8);
  b.Txt(created.empty() ? std::string(10, '_') : std::string(created), "F2", 130, 82, 8);
  b.Txt("Verantwortliche/r Apotheker/in:", "F1", 60, 68, 8);
  b.Txt(pharmacist.empty() ? std::string(26, '_') : std::string(pharmacist), "F2", 220, 68, 8);
  b.Txt("Unterschrift:", "F1", 60, 54, 8);
  if (o.approval) {
    if (const std::string_view by = TrimBlank(o.approval->signed_by); !by.empty()) {
      b.Txt(by, "F2", 135, 57, 8);
    }
  }
  b.Line(130, 52, 360, 52, 0.7);
  if (const std::string_view number = TrimBlank(o.document_number); !number.empty()) {
    b.GrayTxt("Dokument-Nr. " + std::string(number), "F2", 60, 36, 7);
  }
  std::string note = "Vorlage — Freigabe durch Apotheker erforderlich (§ 7 Abs. 1b, § 8 ApBetrO).";
  if (o.approval) {
    const Values v(o);
    note = "Freigabe: " + v.FirstNonBlank({o.approval->signed_by, o.pharmacist}) + " · " +
           (o.approval->qualified ? "QES (eHBA)" : "interne Freigabe");
    if (const std::string_view at = TrimBlank(o.approval->signed_at); !at.empty()) {
      note += " · " + std::string(at);
    }
    note += ". Revisionssicher gespeichert.";
  }
  b.GrayTxt(note, "F2", 60, 24, 7);
}

double Block(page::Builder& b, std::string_view label, std::string_view text, double y,
             double gap = 6) {
  if (text.empty()) return y;
  b.Txt(label, "F1", 60, y, 9);
  return b.Para(text, "F2", 60, y - 12, 9, 475) - gap;
}

std::string Assemble(const std::vector<page::Builder>& builders) {
  std::vector<pdfwriter::Page> pages;
  for (const page::Builder& b : builders) pages.push_back(b.Page());
  return pdfwriter::AssemblePages(pages);
}

struct LabelRow {
  std::string_view label;
  std::string value;
};

std::vector<LabelRow> LabelRows(const Options& o) {
  const Values v(o);
  const domain::products::ManufactureContent& m = o.content.manufacture;
  const InspectionTemplate& w = o.wording;
  return {
      {"Rechtlicher Status:", v.Value(m.legal_status, w.legal_status)},
      {"Anwendung bei:", v.Value(m.indicated_for, w.use_in)},
      {"Verwendungszweck:", v.Value(m.intended_use, w.intended_use)},
      {"Art der Anwendung:",
       v.ProfileValue(m.mode_of_application, RouteWord(o.profile.application_route),
                      w.method_of_use)},
      {"Dosierung:", v.Value(m.dosage, w.dosage)},
      {"Aufbewahrung:", v.Value(m.storage, w.storage)},
      {"Entsorgung:", v.Value(m.disposal, w.disposal)},
      {"Warnhinweise:", v.Value(m.warnings, w.warnings)},
      {"Zulassungsnummer:", v.Value(m.authorisation_number, w.authorization_number)},
      {"Laufzeit:", v.Value(m.shelf_life, w.shelf_life_short)},
      {"Haltbarkeit nach Anbruch:",
       v.Value(m.shelf_life_after_opening, w.shelf_life_after_opening)},
  };
}

}  // namespace

std::string_view TrimBlank(std::string_view text) {
  while (!text.empty()) {
    const utf8::Rune r = utf8::DecodeRune(text);
    if (!r.valid || !IsBlankRune(r.value)) break;
    text.remove_prefix(r.size);
  }
  while (!text.empty()) {
    // Step back to the start of the last character.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const utf8::Rune r = utf8::DecodeRune(text.substr(start));
    if (!r.valid || r.size != text.size() - start || !IsBlankRune(r.value)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// The route as the document words it; none is left blank.
constexpr auto kRouteWords = enumtable::Of<domain::batchproduction::Route>({
    {domain::batchproduction::Route::kNone, enumtable::kUnnamed},
    {domain::batchproduction::Route::kInhalation, "inhalativ"},
    {domain::batchproduction::Route::kPeroral, "peroral"},
});

std::string RouteWord(domain::batchproduction::Route route) {
  return std::string(kRouteWords.Name(route));
}

std::string PlausibilityCheck(const Options& o) {
  const Values v(o);
  const domain::products::PlausibilityContent& p = o.content.plausibility;
  const InspectionTemplate& w = o.wording;
  page::Builder b = NewPage(o, "§ 7 Abs. 1b ApBetrO", "Plausibilitätsprüfung");
  double y = 715;
  const std::string batch_size = v.BatchSize();
  if (const std::string material = v.Value(p.starting_material, w.starting_material);
      !material.empty()) {
    b.Txt(v.Heading(w.heading_composition, "Zusammensetzung Gesamtansatz:"), "F1", 60, y, 9);
    const std::string_view cells[2][2] = {{"Ausgangsstoffe", "Menge verordnet"},
                                          {material, batch_size}};
    for (int row = 0; row < 2; ++row) {
      const double bottom = y - 24 - 18.0 * row;
      b.Rect(60, bottom, 475, 18, 0.7);
      b.Line(360, bottom, 360, bottom + 18, 0.7);
      const std::string_view font = row == 0 ? "F1" : "F2";
      b.Txt(cells[row][0], font, 64, bottom + 5, 9);
      if (!cells[row][1].empty()) b.Txt(cells[row][1], font, 364, bottom + 5, 9);
    }
    y = y - 24 - 18 - 12;
  }
  y = Block(b, "Ansatzmenge:", batch_size, y);
  y = Block(
      b, "Applikationsart / Darreichungsform:",
      v.Composed(" — ", {v.ProfileValue(p.application_route, RouteWord(o.profile.application_route),
                                        w.route_of_administration),
                         v.Value(p.dosage_form, w.dosage_form)}),
      y);
  y = Block(b, "Risikoklasse / Risikoscore / Risikomenge:",
            v.Composed(" · ", {v.Value(p.risk_class, w.risk_class),
                               v.Value(p.risk_score, std::to_string(w.risk_score)),
                               v.Value(p.risk_quantity, w.risk_quantity)}),
            y);
  y = Block(b, "Unbedenklichkeit der Inhaltsstoffe:", v.Value(p.harmlessness, w.safety), y);
  y = Block(b, "Konservierung:", v.Value(p.preservation, w.preservation), y);
  y = Block(b, "Konzentration/Dosis:", v.Value(p.concentration_dose, w.concentration), y);
  y = Block(b, "Stabilität:", v.Value(p.stability, w.stability), y);
  y = Block(b, "Maßnahmen zur Stabilität:", v.Value(p.stability_measures, w.stability_measures), y);
  y = Block(b, "Kompatibilität:", v.Value(p.compatibility, w.compatibility), y);
  y = Block(b, "Laufzeit:",
            TrimBlank(v.Value(p.shelf_life_lead_in, w.shelf_life_intro) + " " +
                      v.Value(p.shelf_life, w.shelf_life)),
            y);
  Block(b, v.Heading(w.heading_final_assessment, "Abschlussbeurteilung:"),
        v.Value(p.final_assessment, w.final_assessment), y);
  Footer(b, o);
  return Assemble({b});
}

std::string ProductionInstruction(const Options& o) {
  const Values v(o);
  const domain::products::ManufactureContent& m = o.content.manufacture;
  const InspectionTemplate& w = o.wording;
  page::Builder b = NewPage(o, "§ 8 Abs. 1 ApBetrO", "Herstellungsanweisung");
  double y = 715;
  y = Block(b, "Arbeitsplatz:", v.Value(m.workplace, w.workplace), y);
  y = Block(b, "Arbeitsschutz:", v.Value(m.protective_measures, w.occupational_safety), y);
  y = Block(b, v.Heading(w.heading_production_technique, "Herstellungstechnik:"),
            v.Value(m.technique, w.production_technique), y);
  y = Block(b, "Geräte:", v.Value(m.equipment, w.equipment), y);
  y = Block(b, v.Heading(w.heading_production_steps_instruction, "Herstellungsschritte:"),
            v.Value(m.steps, w.production_steps), y);
  y = Block(b, "Produktionszuschlag:", v.Value(m.production_surcharge, w.production_surcharge), y);
  y = Block(b, "Primärpackmittel:", v.Value(m.primary_packaging, w.primary_packaging), y);
  y = Block(b, "Waage:", v.ProfileValue(m.scale, o.profile.scale, w.scale), y);
  if (const std::vector<std::string>& controls =
          v.List(m.in_process_controls, w.in_process_controls);
      !controls.empty()) {
    b.Txt("In-Prozess-Kontrollen:", "F1", 60, y, 9);
    double line = y - 12;
    for (const std::string& control : controls) {
      b.Box(60, line);
      b.Txt(TrimBlank(control), "F2", 72, line, 9);
      line -= 14;
    }
  }
  Footer(b, o);
  std::vector<page::Builder> pages{b};
  const std::vector<LabelRow> rows = LabelRows(o);
  bool any = false;
  for (const LabelRow& r : rows) any = any || !r.value.empty();
  if (any) {
    page::Builder l = NewPage(o, "§ 14 Abs. 2 ApBetrO i.V.m. § 10 AMG",
                              v.Heading(w.heading_labeling, "Kennzeichnung"));
    double ly = 715;
    for (const LabelRow& r : rows) ly = Block(l, r.label, r.value, ly, 4);
    Footer(l, o);
    pages.push_back(l);
  }
  return Assemble(pages);
}

std::string InspectionInstruction(const Options& o) {
  const Values v(o);
  const domain::products::InspectionContent& i = o.content.inspection;
  const InspectionTemplate& w = o.wording;
  page::Builder b = NewPage(o, "§ 8 Abs. 3 ApBetrO", "Prüfanweisung");
  double y = 715;
  y = Block(b, "Prüfmethode:", v.Value(i.method, w.inspection_method), y);
  y = Block(b, "Soll-/Grenzwerte:", v.Value(i.limits, w.target_limits), y);
  y = Block(b, "Probennahme:", v.Value(i.sampling, w.sampling), y);
  y = Block(b, "Probenanzahl:", v.Value(i.sample_count, w.sample_count), y);
  y = Block(b, "Prüfbedingungen:", v.Value(i.conditions, w.inspection_conditions), y);
  y = Block(b, v.Heading(w.heading_organoleptic_table, "Organoleptische Eigenschaften"),
            v.Value(i.organoleptic, w.organoleptic), y);
  y = Block(b, "Sollwerte Farbe / Geruch:",
            v.Composed(" / ", {v.Value(i.target_colour, w.color_target),
                               v.Value(i.target_odour, w.odor_target)}),
            y);
  if (const std::vector<std::string>& steps = v.List(i.procedure, w.procedure); !steps.empty()) {
    b.Txt(v.Heading(w.heading_procedure, "Durchführung:"), "F1", 60, y, 9);
    double line = y - 12;
    for (std::size_t n = 0; n < steps.size(); ++n) {
      line = b.Para(std::to_string(n + 1) + ". " + std::string(TrimBlank(steps[n])), "F2", 60, line,
                    9, 475) -
             3;
    }
  }
  Footer(b, o);
  return Assemble({b});
}

}  // namespace kalvento::documents::producttype
