/*
 * Maps the protocol templates to JSON and supplies their built-in German texts. Each JsonFields()
 * pairs the English member names of a struct with the German keys of its JSON form, in a table
 * that is built on first use and shared afterwards. The builder functions fill one template each
 * from literals and a few shared constants; ExtractInspection() starts from a copy of
 * FlowerInspection(), so an edit to the flower texts can reach the extract too. Defaults() runs
 * the builders once, keeps the result and hands each caller a copy.
 */
#include "internal/kernel/config/protocoltemplates/protocoltemplates.h"

namespace kalvento::config::protocoltemplates {

// The member names can be renamed freely as long as the pairs follow, but the quoted keys are the
// external format: changing one changes the JSON. Umlauts are spelled out in the keys, as in
// "geraete" and "durchfuehrung".
const jsonx::Fields<InspectionTemplate>& InspectionTemplate::JsonFields() {
  using T = InspectionTemplate;
  // A function-local static is initialised once, even when several threads make the first call,
  // and lives until the program ends, so the returned reference stays valid. Two heading keys
  // differ only in their last letter: HA belongs to heading_production_steps_instruction, HP to
  // heading_production_steps_protocol.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::route_of_administration>("applikationsart"),
      jsonx::Field<&T::dosage_form>("darreichungsform"),
      jsonx::Field<&T::risk_class>("risikoklasse"),
      jsonx::Field<&T::risk_score>("risikoscore"),
      jsonx::Field<&T::sampling>("probennahme"),
      jsonx::Field<&T::organoleptic>("organoleptik"),
      jsonx::Field<&T::target_limits>("sollGrenzwerte"),
      jsonx::Field<&T::inspection_method>("pruefmethode"),
      jsonx::Field<&T::sample_count>("probenanzahl"),
      jsonx::Field<&T::inspection_conditions>("pruefbedingungen"),
      jsonx::Field<&T::color_target>("farbeSoll"),
      jsonx::Field<&T::odor_target>("geruchSoll"),
      jsonx::Field<&T::procedure>("durchfuehrung"),
      jsonx::Field<&T::risk_quantity>("risikomenge"),
      jsonx::Field<&T::starting_material>("ausgangsstoff"),
      jsonx::Field<&T::safety>("unbedenklichkeit"),
      jsonx::Field<&T::preservation>("konservierung"),
      jsonx::Field<&T::concentration>("konzentration"),
      jsonx::Field<&T::stability>("stabilitaet"),
      jsonx::Field<&T::stability_measures>("stabilitaetMassnahmen"),
      jsonx::Field<&T::compatibility>("kompatibilitaet"),
      jsonx::Field<&T::shelf_life_intro>("laufzeitEinleitung"),
      jsonx::Field<&T::shelf_life>("laufzeit"),
      jsonx::Field<&T::final_assessment>("abschlussbeurteilung"),
      jsonx::Field<&T::workplace>("arbeitsplatz"),
      jsonx::Field<&T::occupational_safety>("arbeitsschutz"),
      jsonx::Field<&T::production_technique>("herstellungstechnik"),
      jsonx::Field<&T::equipment>("geraete"),
      jsonx::Field<&T::production_steps>("herstellungsschritte"),
      jsonx::Field<&T::production_surcharge>("produktionszuschlag"),
      jsonx::Field<&T::primary_packaging>("primaerpackmittel"),
      jsonx::Field<&T::scale>("waage"),
      jsonx::Field<&T::in_process_controls>("inprozesskontrollen"),
      jsonx::Field<&T::legal_status>("rechtlicherStatus"),
      jsonx::Field<&T::use_in>("anwendungBei"),
      jsonx::Field<&T::intended_use>("verwendungszweck"),
      jsonx::Field<&T::method_of_use>("artDerAnwendung"),
      jsonx::Field<&T::dosage>("dosierung"),
      jsonx::Field<&T::storage>("aufbewahrung"),
      jsonx::Field<&T::disposal>("entsorgung"),
      jsonx::Field<&T::warnings>("warnhinweise"),
      jsonx::Field<&T::authorization_number>("zulassungsnummer"),
      jsonx::Field<&T::shelf_life_short>("laufzeitKurz"),
      jsonx::Field<&T::shelf_life_after_opening>("haltbarkeitNachAnbruch"),
      jsonx::Field<&T::heading_composition>("headingZusammensetzung"),
      jsonx::Field<&T::heading_plausibility_result>("headingErgebnisPlausi"),
      jsonx::Field<&T::heading_final_assessment>("headingAbschlussbeurteilung"),
      jsonx::Field<&T::heading_labeling>("headingKennzeichnung"),
      jsonx::Field<&T::heading_production_steps_instruction>("headingHerstellungsschritteHA"),
      jsonx::Field<&T::heading_procedure>("headingDurchfuehrung"),
      jsonx::Field<&T::heading_weighing_protocol>("headingWaegeprotokoll"),
      jsonx::Field<&T::heading_production_technique>("headingHerstellungstechnik"),
      jsonx::Field<&T::heading_production_steps_protocol>("headingHerstellungsschritteHP"),
      jsonx::Field<&T::heading_filling_protocol>("headingAbfuellprotokoll"),
      jsonx::Field<&T::heading_organoleptic_table>("headingOrganoleptikTabelle"),
      jsonx::Field<&T::heading_release>("headingFreigabe"),
  };
  return fields;
}

// The key "warnhinweis" is singular here; InspectionTemplate uses the plural "warnhinweise" for
// its warnings member.
const jsonx::Fields<ProductionTemplate>& ProductionTemplate::JsonFields() {
  using T = ProductionTemplate;
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::warning>("warnhinweis"),
      jsonx::Field<&T::storage>("aufbewahrung"),
      jsonx::Field<&T::production_instruction>("herstellungsanweisung"),
      jsonx::Field<&T::workplace>("arbeitsplatz"),
      jsonx::Field<&T::production_steps>("herstellungsschritte"),
      jsonx::Field<&T::directions_for_use>("gebrauchsanweisung"),
  };
  return fields;
}

// The first six pairs repeat those of ProductionTemplate, and the others reuse keys of
// InspectionTemplate. The structs have separate tables, so a key renamed in one has to be renamed
// in the others by hand if they are to stay alike.
const jsonx::Fields<ExtractProductionTemplate>& ExtractProductionTemplate::JsonFields() {
  using T = ExtractProductionTemplate;
  // Both "warnhinweis" and "warnhinweise" occur in this table, for two different members: warning
  // and warnings. Mixing them up would still compile if the two members have the same type.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::warning>("warnhinweis"),
      jsonx::Field<&T::storage>("aufbewahrung"),
      jsonx::Field<&T::production_instruction>("herstellungsanweisung"),
      jsonx::Field<&T::workplace>("arbeitsplatz"),
      jsonx::Field<&T::production_steps>("herstellungsschritte"),
      jsonx::Field<&T::directions_for_use>("gebrauchsanweisung"),
      jsonx::Field<&T::starting_material>("ausgangsstoff"),
      jsonx::Field<&T::safety>("unbedenklichkeit"),
      jsonx::Field<&T::preservation>("konservierung"),
      jsonx::Field<&T::concentration>("konzentration"),
      jsonx::Field<&T::stability>("stabilitaet"),
      jsonx::Field<&T::compatibility>("kompatibilitaet"),
      jsonx::Field<&T::shelf_life_intro>("laufzeitEinleitung"),
      jsonx::Field<&T::shelf_life>("laufzeit"),
      jsonx::Field<&T::final_assessment>("abschlussbeurteilung"),
      jsonx::Field<&T::occupational_safety>("arbeitsschutz"),
      jsonx::Field<&T::production_technique>("herstellungstechnik"),
      jsonx::Field<&T::equipment>("geraete"),
      jsonx::Field<&T::production_surcharge>("produktionszuschlag"),
      jsonx::Field<&T::primary_packaging>("primaerpackmittel"),
      jsonx::Field<&T::scale>("waage"),
      jsonx::Field<&T::in_process_controls>("inprozesskontrollen"),
      jsonx::Field<&T::legal_status>("rechtlicherStatus"),
      jsonx::Field<&T::use_in>("anwendungBei"),
      jsonx::Field<&T::intended_use>("verwendungszweck"),
      jsonx::Field<&T::method_of_use>("artDerAnwendung"),
      jsonx::Field<&T::dosage>("dosierung"),
      jsonx::Field<&T::disposal>("entsorgung"),
      jsonx::Field<&T::warnings>("warnhinweise"),
      jsonx::Field<&T::authorization_number>("zulassungsnummer"),
      jsonx::Field<&T::shelf_life_short>("laufzeitKurz"),
      jsonx::Field<&T::shelf_life_after_opening>("haltbarkeitNachAnbruch"),
  };
  return fields;
}

const jsonx::Fields<CompoundingExtractProductionTemplate>&
CompoundingExtractProductionTemplate::JsonFields() {
  using T = CompoundingExtractProductionTemplate;
  // "inprozesskontrolle" is singular, unlike the "inprozesskontrollen" of the larger templates,
  // and goes with the singular member name.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::primary_packaging>("primaerpackmittel"),
      jsonx::Field<&T::in_process_control>("inprozesskontrolle"),
  };
  return fields;
}

const jsonx::Fields<Templates>& Templates::JsonFields() {
  using T = Templates;
  // Each key holds a whole nested template, for example "pruefExtrakt" the extract's
  // InspectionTemplate, whose own keys come from the table of that type.
  static const jsonx::Fields<T> fields{
      jsonx::Field<&T::inspection>("pruef"),
      jsonx::Field<&T::production>("herstellung"),
      jsonx::Field<&T::extract_inspection>("pruefExtrakt"),
      jsonx::Field<&T::extract_production>("herstellungExtrakt"),
      jsonx::Field<&T::compounding_extract_production>("herstellungRezepturExtrakt"),
  };
  return fields;
}

namespace {

// The constants from here to kFinalAssessment are shared by FlowerInspection() and
// ExtractProduction(), and ExtractInspection() gets them through its copy. Rewording one changes
// the flower and the extract documents together.
constexpr const char* kSafety = "Alle Inhaltsstoffe sind unbedenklich.";
constexpr const char* kPreservation =
    "Die Zubereitung ist wasserfrei und bedarf daher keiner speziellen Konservierung.";
constexpr const char* kConcentration =
    "Die Applikationsart und die Konzentration/Dosis aller Wirkstoffe und "
    "Konservierungsmittel sind plausibel.";
constexpr const char* kStability = "Die Zubereitung ist stabil.";
constexpr const char* kCompatibility =
    "Es liegt keine inkompatible Kombination von Wirk- und/oder Hilfsstoffen vor.";
// Ends in a colon because shelf_life completes the sentence, for example with "3 Monate im
// Primärpackmittel (Block-)Bodenbeutel". Neighbouring literals are joined without a separator, so
// each piece has to bring its own trailing space.
constexpr const char* kShelfLifeIntro =
    "Die Laufzeit der Zubereitung wird festgelegt aufgrund eigener, rezepturspezifischer "
    "Erkenntnisse auf einen Zeitraum von:";
constexpr const char* kFinalAssessment = "Die vorliegende Defektur kann angefertigt werden.";
// Used as it stands for flowers and as the opening of the extract's sampling text, which appends
// its rules for multi-dose containers. It therefore has to end as a complete sentence.
constexpr const char* kFlowerSampling =
    "Die Proben werden nach dem Zufallsprinzip gezogen. Jede Probe muss dem Behältnis, aus dem "
    "sie stammt, eindeutig zugeordnet werden können. Proben werden nur mit frisch gereinigten "
    "Werkzeugen entnommen; die Zubereitung darf dabei nicht verunreinigt werden. Jedes Behältnis "
    "wird nach der Entnahme wieder ordnungsgemäß verschlossen. Auf ein einheitliches "
    "Erscheinungsbild (Geruch, Farbe, Homogenität) ist zu achten; Auffälligkeiten werden "
    "dokumentiert.";
// Has no closing punctuation on purpose of its use: FlowerInspection() continues with a bracket,
// the two production builders with a full stop and further sentences. A full stop added here would
// be doubled there.
constexpr const char* kWorkplaceHygiene =
    "Vorbereitung des Arbeitsplatzes nach Hygieneplan gemäß § 4a ApBetrO";

// Sets every member listed in the InspectionTemplate table, in the same order, which makes a gap
// easy to spot. A member added to the struct should get its text here, and ExtractInspection()
// then inherits it.
InspectionTemplate FlowerInspection() {
  InspectionTemplate t;
  t.route_of_administration = "inhalativ";
  t.dosage_form = "Pflanzliche Droge";
  t.risk_class = "mittel";
  t.risk_score = 100;
  t.sampling = kFlowerSampling;
  // The "\n" breaks are part of the stored text and separate its three statements; the splits
  // between the literals are not visible in the result.
  t.organoleptic =
      "Hell- bis dunkelgrüne Färbung.\nCharakteristischer Geruch.\nKompakte, zusammenhängende "
      "Blütenstände.";
  t.target_limits = "THC dominanter Typ entspricht.\nTHC-Gehalt: ± 5,8 %.\nCBD-Gehalt: ± 2,2 %.";
  t.inspection_method = "Nahinfrarot-Spektroskopie, qualitativ (nach Ph. Eur. 2.2.40) Cannabis";
  // The ranges are prose for the reader of the protocol, not a rule that this code evaluates. They
  // join without gaps: 14 packages need one sample and 15 need two, 76 need three and 77 need
  // four. The text gives no number above 100 packages.
  t.sample_count =
      "Anzahl der Proben nach Anzahl der Packungen: 1 bis 14 Packungen eine Probe, 15 bis 39 "
      "Packungen zwei Proben, 40 bis 76 Packungen drei Proben, 77 bis 100 Packungen vier Proben; "
      "jeweils aus verschiedenen, zufällig ausgewählten Packungen.";
  t.inspection_conditions = "- Spektrum der untersuchten Substanz";
  t.color_target = "Grüne Blüten";
  t.odor_target = "Spezifischer Cannabisgeruch";
  // A list of five steps, where the comma after a literal ends a step. Leaving one out would
  // compile and silently merge two steps into one, since neighbouring literals are joined.
  t.procedure = {
      "Sicherstellen, dass das Gerät regelmäßig eine automatische interne Selbstkalibrierung "
      "durchführt, die den Anforderungen des Europäischen Arzneibuchs entspricht.",
      "Der Zugriff auf die Daten der Referenzsubstanzen (Identität und Rohspektren) und auf die "
      "Dokumentation der Validierung der Datenbank ist sichergestellt.",
      "Sicherstellen, dass der Sensor sauber ist.",
      "Die Probe in den Probenhalter bzw. in den Strahlengang des Geräts bringen, die Reflexion "
      "messen und mit dem Referenzspektrum vergleichen.",
      "Die Identitätsprüfung erfolgt und wird dokumentiert im Rahmen der Eingangs- bzw. "
      "Ausgangsprüfung; die Dokumentation wird im System aufbewahrt.",
  };
  // Text in German notation: the dot groups thousands, so this reads as more than three hundred
  // thousand grams.
  t.risk_quantity = "> 300.000 g";
  t.starting_material = "1 Cannabisblüten";
  t.safety = kSafety;
  t.preservation = kPreservation;
  t.concentration = kConcentration;
  t.stability = kStability;
  // Stabilising measures exist only in the inspection template; ExtractProductionTemplate maps
  // stability but has no counterpart for this text.
  t.stability_measures =
      "Stabilisierende Maßnahmen: lichtgeschützte Verpackung, zügige Verarbeitung, luftdichte "
      "Verpackung, dicht schließende Behältnisse, bei Bedarf mit Trockenmittel.";
  t.compatibility = kCompatibility;
  t.shelf_life_intro = kShelfLifeIntro;
  // The duration and the packaging are repeated elsewhere: shelf_life_short says "3 Monate" and
  // primary_packaging names the same bag. Nothing derives one from the other, so they have to be
  // changed together.
  t.shelf_life = "3 Monate im Primärpackmittel (Block-)Bodenbeutel";
  t.final_assessment = kFinalAssessment;
  // The constant is a plain character pointer, and a pointer and a literal cannot be added;
  // wrapping it in std::string first makes the + a concatenation.
  t.workplace = std::string(kWorkplaceHygiene) +
                " (Arbeitsflächen täglich und vor jedem Arbeitsgang reinigen und desinfizieren). "
                "Die internen Hygiene- und Schutzkleidungsregeln sowie die allgemeine "
                "Personalhygiene (Händedesinfektion, Haube, geschlossener Kittel) sind "
                "einzuhalten. Vorratsgefäße sind eindeutig beschriftet und werden nach jeder "
                "Entnahme verschlossen, um Kreuzkontaminationen zu vermeiden.";
  t.occupational_safety = "Schutzhandschuhe. Mundschutz.";
  t.production_technique = "Abfüllung nach Gewicht";
  t.equipment = "- keine -";
  t.production_steps =
      "Das Abgabegefäß auf der Waage tarieren und die pflanzliche Droge bzw. die Mischung direkt "
      "einwiegen. In abgabefertige Behältnisse abfüllen und gemäß § 14 Abs. 2 ApBetrO in "
      "Verbindung mit § 10 AMG kennzeichnen.";
  // A string with a decimal comma, not a number; anything that wants to calculate with it has to
  // parse it first.
  t.production_surcharge = "0,0 %";
  t.primary_packaging = "(Block-)Bodenbeutel";
  t.scale = "Sartorius";
  t.in_process_controls = {"Wurden alle Einzeldosen korrekt abgewogen?",
                           "Entspricht die Anzahl der Einzeldosen?"};
  t.legal_status = "verschreibungspflichtig";
  t.use_in = "Erwachsenen";
  t.intended_use = "- keine Angabe -";
  t.method_of_use = "Zum Inhalieren.";
  t.dosage = "Anwendung nach Vorschrift des Arztes.";
  // The 25 °C limit is written out here, in warnings below and in kStorage for the production
  // templates, so a new limit means editing all three.
  t.storage =
      "Für Kinder unzugänglich aufbewahren.\nDicht verschlossen aufbewahren.\nVor Licht "
      "geschützt aufbewahren.\nTrocken lagern.\nNicht über 25 °C lagern.";
  t.disposal = "Restbestände ggf. in die Apotheke zurückbringen.";
  t.warnings = "Dicht verschlossen lagern. Nicht über 25°C lagern. Vor Kindern sichern.";
  t.authorization_number = "- keine -";
  t.shelf_life_short = "3 Monate";
  t.shelf_life_after_opening = "- keine Angabe -";
  // The headings carry their own punctuation: some end in a colon, while heading_labeling,
  // heading_organoleptic_table and heading_release do not.
  t.heading_composition = "Zusammensetzung Gesamtansatz:";
  t.heading_plausibility_result = "Ergebnis der Plausibilitätsprüfung:";
  t.heading_final_assessment = "Abschlussbeurteilung:";
  t.heading_labeling = "Kennzeichnung (Etikett)";
  t.heading_production_steps_instruction = "Herstellungsparameter/Herstellungsschritte:";
  t.heading_procedure = "Durchführung:";
  t.heading_weighing_protocol = "Wägeprotokoll:";
  t.heading_production_technique = "Herstellungstechnik:";
  t.heading_production_steps_protocol = "Herstellungsschritte und -parameter:";
  t.heading_filling_protocol = "Abfüllprotokoll:";
  t.heading_organoleptic_table = "Organoleptische Eigenschaften";
  t.heading_release = "Freigabe";
  return t;
}

// Overrides twelve members of the flower template and keeps the rest, among them the workplace
// text, the packaging, the shelf life and all headings. To give the extract its own wording for
// one of those, assign it here; editing FlowerInspection() would change both.
InspectionTemplate ExtractInspection() {
  InspectionTemplate t = FlowerInspection();
  t.dosage_form = "Lösung z. Inhalation Mehrdosen";
  // Built from the constant and not from t.sampling, although the copy holds the same text at this
  // point. The added literal starts with a space because the constant ends with a full stop.
  t.sampling = std::string(kFlowerSampling) +
               " Bei Mehrdosenbehältnissen werden Einzeldosen unter den Bedingungen des "
               "bestimmungsgemäßen Gebrauchs entnommen; überschüssiges Probenmaterial wird "
               "verworfen. Mehrdosenbehältnisse, die nach der Probennahme die erforderliche "
               "Menge nicht mehr enthalten, werden nicht abgegeben.";
  t.organoleptic = "Bräunliche Färbung. Charakteristischer Geruch. Dickflüssige Suspension.";
  // The assignment is needed even though there is no limit text to give: t still holds the
  // flower's THC and CBD limits from the copy, and they would otherwise appear for the extract.
  t.target_limits = "";
  t.inspection_method = "Identität — siehe Ausgangsstoffprüfung.";
  // Replaces the flower's sampling table by package count, which the copy brought along.
  t.sample_count = "";
  t.inspection_conditions =
      "Untersuchte Substanz: THC. Monographie bzw. Prüfvorschrift: DAB/DAC. Prüfmittel: "
      "THC/CBD-Kombinationstest eines benannten Lieferanten.";
  t.color_target = "Bräunliche Färbung";
  t.odor_target = "Charakteristischer Geruch";
  // Assigning the list replaces the five spectroscopy steps of the flower with these three;
  // nothing is appended. The last two describe how to read the test, where a line in the T area
  // means a negative result and its absence a positive one.
  t.procedure = {
      "Die Identitätsprüfung erfolgt nach der zum Zeitpunkt der Prüfung gültigen Monographie "
      "bzw. Prüfvorschrift und nach den Angaben des Herstellers. Der verwendete Test ist für "
      "Cannabisextrakte validiert. Die Prüfung wird im Rahmen der Eingangsprüfung der "
      "Ausgangsstoffe durchgeführt und dokumentiert; die Unterlagen werden im System "
      "aufbewahrt.",
      "Auswertung: Bei einem positiven (+) Testergebnis erscheint eine Linie im C-Bereich, aber "
      "keine Linie im T-Bereich.",
      "Auswertung: Bei einem negativen (–) Testergebnis erscheint sowohl im C-Bereich als auch "
      "im T-Bereich eine Linie.",
  };
  // Counted in packages here, while the flower value is a weight in grams. The dot groups
  // thousands again, so the limit is three thousand.
  t.risk_quantity = "> 3.000 Packungseinheiten";
  t.starting_material = "1 Cannabisextrakt, Eingestellter (DAB)";
  return t;
}

// The three constants from here on are shared by both production builders, but not by the
// inspection templates, which word storage and dosage themselves.
constexpr const char* kWarning = "Für Kinder unzugänglich aufbewahren.";
constexpr const char* kStorage =
    "Dicht verschlossen und vor Licht geschützt bei unter 25 °C lagern.";
constexpr const char* kDirections =
    "Dosierung gemäß ärztlicher Anweisung — verdampfen und inhalieren.";

// Fills all six members of ProductionTemplate. Packaging, shelf life and the other details have no
// place in this type and are found in the flower's inspection template.
ProductionTemplate FlowerProduction() {
  ProductionTemplate t;
  t.warning = kWarning;
  t.storage = kStorage;
  t.production_instruction =
      "Das Abgabegefäß tarieren und den Ausgangsstoff direkt einwiegen. Das Gefäß muss für den "
      "Zweck geeignet sein und den Inhalt vor physikalischen, mikrobiologischen und chemischen "
      "Veränderungen schützen.";
  t.workplace = std::string(kWorkplaceHygiene) +
                ". Es werden keine Gefahrstoffe verarbeitet, daher sind keine besonderen "
                "Schutzmaßnahmen erforderlich. Geräte: geeignete Mess- und Dosierhilfen.";
  // Written in the past tense as a record of work done, while production_instruction above tells
  // the reader what to do.
  t.production_steps =
      "Die Cannabisblüten wurden gemäß Anweisung in das tarierte Primärpackmittel eingewogen.";
  t.directions_for_use = kDirections;
  return t;
}

// Sets every member of the larger extract type, so nothing is taken over from FlowerProduction();
// only the constants are common to both. Members that share a name with the inspection template
// are independent copies, and a change to one does not reach the other.
ExtractProductionTemplate ExtractProduction() {
  ExtractProductionTemplate t;
  t.warning = kWarning;
  t.storage = kStorage;
  t.production_instruction =
      "Eigene Herstellungstechnik: Aus dem deklarierten Wirkstoffgehalt den Korrekturfaktor "
      "bestimmen und die korrigierte Soll-Einwaage berechnen. Den Ausgangsextrakt nach den "
      "folgenden Schritten temperieren und in die Kartuschen abfüllen. Die Kartuschen müssen für "
      "den Zweck geeignet sein und die Zubereitung vor physikalischen, mikrobiologischen und "
      "chemischen Veränderungen schützen.";
  t.workplace = std::string(kWorkplaceHygiene) +
                ". Es werden keine Gefahrstoffe verarbeitet, daher sind keine besonderen "
                "Schutzmaßnahmen erforderlich. Geräte: Rezepturwaage, Wasserbad, "
                "Trockenschrank, Bechergläser 200 ml und 50 ml, Einmalspritze.";
  // One string with seven numbered lines, unlike the inspection procedure, which is a list. The
  // numbers are typed into the text, so inserting a step means renumbering the later ones. Step 6
  // equates 0,5 ml with 0,5 g, which assumes a density of 1 g/ml; a filling weight for another
  // density has to be changed in the text.
  t.production_steps =
      "1. Wasserbad auf 75 °C vorheizen.\n"
      "2. Ein 200-ml-Becherglas mit 100 ml destilliertem Wasser darauf auf 75 °C erwärmen.\n"
      "3. Den Extrakt in der Herstellerpackung im Trockenschrank auf 75 °C erwärmen.\n"
      "4. Ein 50-ml-Becherglas im Trockenschrank auf 75 °C erwärmen.\n"
      "5. Den Extrakt in das 50-ml-Becherglas überführen und dieses in das 200-ml-Becherglas "
      "stellen.\n"
      "6. Jede Kartusche auf der Waage mit einer Einmalspritze mit 0,5 ml (= 0,5 g) Extrakt "
      "befüllen.\n"
      "7. In abgabefertige Behältnisse abfüllen und gemäß § 14 Abs. 2 ApBetrO in Verbindung mit "
      "§ 10 AMG kennzeichnen.";
  t.directions_for_use = kDirections;
  t.starting_material = "1 Cannabisextrakt, Eingestellter (DAB)";
  t.safety = kSafety;
  t.preservation = kPreservation;
  t.concentration = kConcentration;
  t.stability = kStability;
  t.compatibility = kCompatibility;
  t.shelf_life_intro = kShelfLifeIntro;
  // Completes kShelfLifeIntro like the flower's value, but names the cartridge. The "3 Monate"
  // recurs in shelf_life_short below and has to be kept in step by hand.
  t.shelf_life = "3 Monate im Primärpackmittel Kartusche Vape Pen";
  t.final_assessment = kFinalAssessment;
  t.occupational_safety =
      "Schutzhandschuhe. Mundschutz. Die Zubereitung enthält Gefahrstoffe; es gelten die "
      "entsprechenden Schutzmaßnahmen (zum Beispiel die Rezeptur-Leitlinien der "
      "Bundesapothekerkammer).";
  t.production_technique = "Eigene Herstellungstechnik";
  t.equipment =
      "Thompson Duke SVH (Semi-Automatic Vaporizer Cartridge Filling Machine), Trockenschrank.";
  t.production_surcharge = "0,0 %";
  t.primary_packaging = "Kartusche Vape Pen Curealeaf trans/weiß";
  t.scale = "–";
  // The braces matter although there is one entry: the member takes a list of checks, and the
  // flower's inspection template supplies two.
  t.in_process_controls = {"Gelb-bräunliche, dünnflüssige Lösung."};
  t.legal_status = "verschreibungspflichtig";
  t.use_in = "Erwachsenen";
  t.intended_use = "Zur symptomatischen Behandlung gemäß ärztlicher Verordnung.";
  t.method_of_use = "Zum Inhalieren.";
  t.dosage = "Anwendung nach Vorschrift des Arztes.";
  t.disposal = "Externe Entsorgung.";
  t.warnings = "Vor Kindern sichern.";
  t.authorization_number = "- keine -";
  t.shelf_life_short = "3 Monate";
  // Differs from the flower template, which gives no period after opening. The inspection template
  // for extracts keeps that flower value, because ExtractInspection() does not override it.
  t.shelf_life_after_opening = "30 Tage";
  return t;
}

}  // namespace

// Returns by value, so a caller may change its result without touching the shared defaults. The
// price is a copy of all the texts on each call.
Templates Defaults() {
  // Fixed for the life of the process and read on every settings merge.
  static const Templates defaults = [] {
    // The lambda lets the static be const while it is filled step by step. Four of the five
    // templates are set; compounding_extract_production keeps what a newly created Templates gives
    // it.
    Templates t;
    t.inspection = FlowerInspection();
    t.production = FlowerProduction();
    t.extract_inspection = ExtractInspection();
    t.extract_production = ExtractProduction();
    return t;
  }();
  return defaults;
}

}  // namespace kalvento::config::protocoltemplates
