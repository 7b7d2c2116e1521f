/*
 * Supplies the choices the extract documents share: which route applies, which wording goes with
 * it, which run is printed and how its release and corrected weight read. Route words pass through
 * NormalizeRoute, whose empty result means "not stated" and sends the callers on to the next
 * source. The text choosers then weigh the run, the template and a built-in pair against each
 * other. Dates are placed in the zone that Location picks, so the sample run and the release
 * footnote agree on it.
 */
#include <cmath>

#include "internal/documents/extract/extract.h"
#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/documents/pdfwriter/number.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/textfold/textfold.h"
#include "internal/platform/utf8/utf8.h"

namespace kalvento::documents::extract {

// The pairs are filled by position, inhalation first and oral second; swapping them would still
// compile and print the wrong route's text. The views point at string literals and the pair is
// static, so the returned reference stays valid for the whole program.
const RouteTexts& DosageFormTexts() {
  static const RouteTexts k{"Lösung z. Inhalation Mehrdosen", "Lösung/Tropfen zum Einnehmen"};
  return k;
}

const RouteTexts& WorkplaceTexts() {
  static const RouteTexts k{
      "Vorbereitung des Arbeitsplatzes gemäß Hygieneplan nach § 4a ApBetrO. Geeichte Waage, "
      "geeignete Mess- und Dosierhilfsmittel bereitstellen.",
      "Vorbereitung des Arbeitsplatzes gemäß Hygieneplan nach § 4a ApBetrO. Geeichte Waage, "
      "geeignete Mess- und Dosierhilfsmittel sowie das Abgabegefäß bereitstellen."};
  return k;
}

const RouteTexts& InstructionTexts() {
  static const RouteTexts k{
      "Ausgangsextrakt bereitstellen. Anhand des deklarierten Wirkstoffgehalts den "
      "Korrekturfaktor bestimmen und die korrigierte Soll-Einwaage berechnen. Extrakt in das "
      "tarierte Abgabegefäß einwiegen und gemäß Herstellungsanweisung abfüllen.",
      "Ausgangsextrakt und Trägeröl bereitstellen. Anhand des deklarierten Wirkstoffgehalts den "
      "Korrekturfaktor bestimmen und die korrigierte Soll-Einwaage berechnen. Extrakt und "
      "Trägeröl in das tarierte Abgabegefäß einwiegen und homogen verarbeiten."};
  return k;
}

const RouteTexts& StepsTexts() {
  static const RouteTexts k{
      "Der Cannabisextrakt wurde nach Korrekturfaktor eingewogen und gemäß Herstellungsanweisung "
      "in das vorgesehene Primärpackmittel abgefüllt.",
      "Der Cannabisextrakt wurde nach Korrekturfaktor eingewogen, mit Trägeröl auf die Sollmenge "
      "ergänzt, homogenisiert und in eine Tropfflasche abgefüllt."};
  return k;
}

const RouteTexts& DirectionsTexts() {
  static const RouteTexts k{"Dosierung gemäß ärztlicher Anweisung — verdampfen und inhalieren.",
                            "Dosierung gemäß ärztlicher Anweisung — peroral einnehmen."};
  return k;
}

const RouteTexts& InProcessControlTexts() {
  static const RouteTexts k{
      "VapePen-Kartusche gem. Herstellervorgaben verschlossen. Abfüllung muss frei von "
      "Fremdkörpern sein. Ergebnis: Kartuschen sind verschlossen, frei von Fremdkörpern. "
      "Ist-Einwaage je Packung eintragen und mit Namenszeichen (NZ) bestätigen.",
      "Tropfflasche korrekt befüllt, dicht verschlossen und gekennzeichnet. Abfüllung muss frei "
      "von Fremdkörpern sein. Ergebnis: Flasche ist korrekt befüllt, verschlossen, frei von "
      "Fremdkörpern. Ist-Einwaage je Packung eintragen und mit Namenszeichen (NZ) bestätigen."};
  return k;
}

// Matches whole words only, so an abbreviation such as "p.o." gives the empty string and counts as
// no route at all.
std::string NormalizeRoute(std::string_view route) {
  const std::string word = textfold::Lower(textfold::TrimSpace(route));
  if (word == "oral" || word == "peroral") return "peroral";
  if (word == "inhalativ" || word == "inhalation") return "inhalativ";
  return "";
}

// An unrecognised run route does not block the template: "p.o." on the run with "oral" in the
// template gives "peroral".
std::string ApplicationRoute(const Run& run, const Templates& templates) {
  if (std::string r = NormalizeRoute(run.route); !r.empty()) return r;
  if (std::string r = NormalizeRoute(templates.route_of_administration); !r.empty()) return r;
  return "inhalativ";
}

// A route recognised on the run itself beats the template's text: with "peroral" on the run, a
// template's "Spray" gives way to the built-in oral text. The `route` argument counts only when
// the run states no usable route and the template text is blank.
std::string RouteText(std::string_view template_text, std::string_view route,
                      const RouteTexts& pair, const Run& run) {
  if (const std::string own = NormalizeRoute(run.route); !own.empty()) {
    return std::string(pair.Of(own));
  }
  const std::string_view text = textfold::TrimSpace(template_text);
  return std::string(text.empty() ? pair.Of(route) : text);
}

// Differs from RouteText in one case: only a peroral run sets the template text aside. An
// inhalative run keeps the template's wording and gets the built-in text only when that is blank.
std::string ProductionText(std::string_view template_text, std::string_view route,
                           const RouteTexts& pair, const Run& run) {
  if (NormalizeRoute(run.route) == "peroral") return std::string(pair.oral);
  const std::string_view text = textfold::TrimSpace(template_text);
  return std::string(text.empty() ? pair.Of(route) : text);
}

// Leaves the route, dosage form and inspection fields at their defaults, so ApplicationRoute finds
// no route in this result and depends on the run's, else on "inhalativ".
Templates TemplatesForProduction(const config::protocoltemplates::ExtractProductionTemplate& t) {
  Templates out;
  out.workplace = t.workplace;
  out.production_instruction = t.production_instruction;
  out.production_steps = t.production_steps;
  out.storage = t.storage;
  out.warning = t.warning;
  out.directions_for_use = t.directions_for_use;
  return out;
}

// The production texts stay empty here; this template fills only what concerns the inspection, the
// route and the dosage form.
Templates TemplatesForInspection(const config::protocoltemplates::InspectionTemplate& t) {
  Templates out;
  out.route_of_administration = t.route_of_administration;
  out.dosage_form = t.dosage_form;
  out.risk_class = t.risk_class;
  out.risk_score = t.risk_score;
  out.sampling = t.sampling;
  out.organoleptic = t.organoleptic;
  out.inspection_method = t.inspection_method;
  out.sample_count = t.sample_count;
  out.inspection_conditions = t.inspection_conditions;
  out.procedure = t.procedure;
  out.color_target = t.color_target;
  out.odor_target = t.odor_target;
  return out;
}

// A text within the limit is returned byte for byte, even with invalid UTF-8 in it; the
// replacement of invalid input happens only while cutting. `text` is a view held by value, so
// consuming it from the front leaves the caller's view alone.
std::string Truncate(std::string_view text, std::size_t limit) {
  if (utf8::UTF16Len(text) <= limit) return std::string(text);
  std::string out;
  std::size_t units = 0;
  while (!text.empty() && units < limit) {
    const utf8::Rune r = utf8::DecodeRune(text);
    // Code points above U+FFFF take two UTF-16 units. With limit 2, "a" uses one, the emoji after
    // it would need units two and three, and a replacement character fills the last place.
    const std::size_t need = r.valid && r.value > 0xFFFF ? 2 : 1;
    if (units + need > limit) {
      // Only the first half of a surrogate pair fits.
      utf8::AppendRune(out, utf8::kRuneError);
      break;
    }
    if (r.valid) {
      out.append(text.substr(0, r.size));
    } else {
      utf8::AppendRune(out, utf8::kRuneError);
    }
    units += need;
    text.remove_prefix(r.size);
  }
  return out;
}

const date::time_zone* Location(const Options& options) {
  // A caller that names no zone gets the process's: the documents print
  // dates, and no omission of a caller stops them.
  const date::time_zone* zone = options.clock.Location();
  return zone != nullptr ? zone : clock::Local();
}

// The sample ignores the given run entirely and takes its dates from the options' clock, so a
// fixed clock gives repeatable output.
Run RunFor(const Run& run, const Options& options) {
  if (!options.sample) return run;
  const clock::Instant t = options.clock.Now().instant;
  Run s;
  s.nr = "EXTR-77A-D01";
  s.charge = "EXTR-77A";
  s.name = "Cannabisextrakt THC 25 (ölige Zubereitung)";
  s.thc = "25";
  s.cbd = "1";
  s.target_content = "Δ9-THC 25 mg/ml";
  s.fill_weight = domain::weighing::Mass(10'000);
  s.package_count = 20;
  // Keep this equal to package count times fill weight: 20 x 10'000 = 200'000.
  s.total_weight = domain::weighing::Mass(200'000);
  s.correction_factor = 1.04;
  s.produced_at = clock::FormatMillis(t);
  const date::time_zone* zone = Location(options);
  clock::Civil wall = clock::ToCivil(t, zone);
  // The shift is made in calendar months on the wall clock, not as a number of days: 1 April
  // becomes 1 July.
  wall.month += 3;
  // A wall time the zone cannot place keeps the production instant.
  s.usable_until = clock::FormatMillis(clock::FromCivil(wall, zone).value_or(t));
  s.operator_name = "Marten Holzquist";
  // Reads produced_at, so it must come after that field is set. The type and the empty picture
  // make ReleaseFootnote call it "interne Freigabe".
  s.release = Release{"Va. Dizozodi", s.produced_at, "HMAC-SHA256", "", "internal-release"};
  return s;
}

std::string ReleaseFootnote(std::string_view fallback, const Run& run, const Options& options) {
  if (!run.release) return std::string(fallback);
  const Release& r = *run.release;
  // Both branches are const lvalues of the same type, so this binds to the stored name without a
  // copy.
  const std::string& signer = r.signed_by.empty() ? options.pharmacist : r.signed_by;
  std::string kind = "interne Freigabe";
  // The card signature is tested first, so a release of that type that also carries a drawn
  // picture is still named "QES (eHBA)".
  if (r.type == "qes-hba") {
    kind = "QES (eHBA)";
  } else if (!r.image_png.empty()) {
    kind = "gezeichnete Unterschrift";
  }
  return "Freigabe signiert: " + signer + " · " + kind + " · " +
         pdfwriter::FormatDateIn(r.signed_at, Location(options)) + ". Revisionssicher gespeichert.";
}

// Only a missing factor is replaced here; zero and negative ones go on to grams::Scaled and also
// come out as 1. A fill weight of 10'000 with factor 1.04 gives 10'400, printed as "10,40 g".
std::string CorrectedWeight(const Run& run) {
  if (!run.fill_weight) return "–";
  return grams::Format(grams::Scaled(*run.fill_weight, run.correction_factor.value_or(1))) + " g";
}

}  // namespace kalvento::documents::extract
