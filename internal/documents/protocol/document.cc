#include "internal/documents/protocol/document.h"

#include "internal/documents/docnum/docnum.h"
#include "internal/documents/grams/grams.h"
#include "internal/documents/pdfwriter/date.h"
#include "internal/domain/weighing/use_by.h"
#include "internal/platform/format/format.h"

namespace kalvento::documents::protocol::internal {
namespace {

std::string DayMonthYear(const clock::Civil& c) {
  return format::Sprintf("%02d.%02d.%04d", c.day, c.month, c.year);
}

// Each empty text of the pharmacy's wording falls back to the built-in one.
config::protocoltemplates::ProductionTemplate ShippedWhereEmpty(
    config::protocoltemplates::ProductionTemplate w) {
  const config::protocoltemplates::ProductionTemplate d =
      config::protocoltemplates::Defaults().production;
  auto fill = [](std::string& s, const std::string& fallback) {
    if (s.empty()) s = fallback;
  };
  fill(w.warning, d.warning);
  fill(w.storage, d.storage);
  fill(w.production_instruction, d.production_instruction);
  fill(w.workplace, d.workplace);
  fill(w.production_steps, d.production_steps);
  fill(w.directions_for_use, d.directions_for_use);
  return w;
}

}  // namespace

std::string IsoTimestamp(clock::Instant t) {
  if (clock::IsZero(t)) return "";
  return clock::FormatMillis(t);
}

Record SampleRecord(clock::Instant now) {
  Record r;
  r.order_number = "[TEST]-DRUCK";
  r.first_name = "[TEST] Erika";
  r.last_name = "Rerizazo";
  r.product_name = "187 Cannabisflower RS11 THC 25 Rainbow Sherbert #11";
  r.kind = domain::weighing::Kind::kFlower;
  // The totals are the items' sums.
  r.expected_grams = Mass(15'000);
  r.weighed_grams = Mass(14'980);
  r.batch_number = "STRA-51B, BEDR-77A";
  r.recorded_at = IsoTimestamp(now);
  r.packaging_material = "Terploc Beutel";
  r.packaging_unit_count = 2;
  r.operator_name = "[TEST] Bedienperson";
  r.items = {
      Item{"187 Cannabisflower RS11 THC 25 Rainbow Sherbert #11", Mass(10'000), Mass(10'000),
           "STRA-51B", domain::weighing::Kind::kFlower},
      Item{"Bedrocan Cannabisflos THC 22", Mass(5'000), Mass(4'980), "BEDR-77A",
           domain::weighing::Kind::kFlower},
  };
  return r;
}

std::string UnitCountText(const std::optional<std::int64_t>& count) {
  return count ? std::to_string(*count) : "1";
}

Document NewDocument(const Record& record, const Options& options) {
  Document d;
  d.blank = options.blank && !options.sample;
  d.record = options.sample ? SampleRecord(options.now) : record;
  if (options.location == nullptr) {
    throw errs::Panic(
        "protocol: the filling protocol needs the pharmacy time zone; an absent zone would "
        "silently mean the machine's");
  }
  d.zone = options.location;
  d.sample = options.sample;
  d.demo = options.demo;
  d.sheet = d.NewSheet();
  d.items = d.record.items;
  if (d.items.empty()) {
    d.items.push_back(Item{d.record.product_name, d.record.expected_grams, d.record.weighed_grams,
                           d.record.batch_number, d.record.kind});
  }
  d.wording = ShippedWhereEmpty(options.wording);
  if (!d.record.packaging_material.empty()) {
    d.packaging = d.record.packaging_material;
  } else if (!options.default_packaging.empty()) {
    d.packaging = options.default_packaging;
  } else {
    d.packaging = "–";
  }
  if (!d.blank) d.signature = d.record.signature;
  if (options.hide_boveda) d.record.boveda.clear();
  d.instruction_number = options.instruction_number;
  if (options.sample && d.instruction_number.empty()) d.instruction_number = "HA-01";
  d.pharmacy = options.pharmacy;
  d.responsible = options.responsible;
  d.now = options.now;
  d.out_of_tolerance = !d.blank && !d.sample && OutOfTolerance(d.record);
  return d;
}

Sheet Document::NewSheet() const {
  Sheet s;
  if (sample) s.Op(page::SampleWatermarkOperation(90, 130, 300));
  if (demo) s.Op(page::DemoWatermarkOperationAt(90, 130, 300));
  return s;
}

std::string Document::Date(std::string_view text) const {
  return pdfwriter::FormatDateIn(text, zone);
}

std::string Document::BlankOr(std::string value) const {
  return blank ? std::string(kPlaceholder) : value;
}

std::string Document::UseByText() const {
  if (!record.use_by_date.empty()) return Date(record.use_by_date);
  clock::Instant filled{};
  if (!record.recorded_at.empty()) {
    const auto parsed = pdfwriter::ParseDateIn(record.recorded_at, zone);
    if (!parsed) return "–";
    filled = parsed->instant;
  } else {
    filled = now;
  }
  if (clock::IsZero(filled)) return "–";
  // The same day the filling's patient label prints.
  const auto usable = domain::weighing::UseBy(filled, zone);
  if (!usable) return "–";
  return DayMonthYear(clock::ToCivil(*usable, zone));
}

std::string Document::CompoundingNumber() const {
  clock::Instant recorded{};
  bool unusable = false;
  if (!record.recorded_at.empty()) {
    const auto parsed = pdfwriter::ParseDateIn(record.recorded_at, zone);
    if (parsed) {
      recorded = parsed->instant;
    } else {
      unusable = true;
    }
  }
  return docnum::CompoundingNumber(record.compounding_number, record.order_number, recorded,
                                   unusable, zone, now);
}

// Until a release is signed, part five names no date and no pharmacist: the
// lines are left for the hand of whoever releases it.
std::string Document::ReleaseDate() const {
  if (!blank && !signature && out_of_tolerance) return std::string(kReleaseBlocked);
  if (blank || !signature) return std::string(kPlaceholder);
  return Date(signature->signed_at);
}

std::string Document::ReleasedBy() const {
  if (!blank && !signature && out_of_tolerance) return std::string(kReleaseBlocked);
  if (blank || !signature) return std::string(kPlaceholder);
  if (!signature->signed_by.empty()) return signature->signed_by;
  if (!responsible.empty()) return responsible;
  return std::string(kPlaceholder);
}

std::string Document::ActualText(const std::optional<Mass>& weighed) const {
  if (record.no_weighing) return std::string(kMissingMass);
  if (!weighed) return std::string(kNotWeighed);
  return grams::Format(weighed) + " g";
}

std::string Document::DeviationText(const ToleranceCheck& check) {
  const std::int64_t mg = check.deviation.Milligrams();
  return (mg > 0 ? "+" : "") + grams::Format(Mass(mg)) + " g (± " + grams::Format(check.band) +
         " g)";
}

std::string Document::CheckText(const ToleranceCheck& check) {
  return DeviationText(check) +
         (check.exceeded ? " – außerhalb der Toleranz" : " – innerhalb der Toleranz");
}

std::string Document::SignatureLabel() const {
  if (signature && signature->kind == "qes-hba") return "QES (eHBA)";
  if (signature && !signature->image_png.empty()) return "gezeichnete Unterschrift";
  return "interne Freigabe";
}

std::string Document::Footnote() const {
  if (blank) return "Leeres Arbeitsformular - keine Freigabe oder Signatur erteilt.";
  if (!signature && out_of_tolerance) {
    return "Außerhalb der Toleranz - Freigabe gesperrt, keine Freigabe-Signatur erteilt.";
  }
  if (!signature) {
    // A protocol without a release signature claims none.
    return "Keine Freigabe-Signatur erteilt - Freigabe durch Unterschrift der Apotheker:in.";
  }
  if (signature->kind == "qes-hba") {
    return "Qualifizierte elektronische Signatur (eHBA) nach eIDAS. Revisionssicher gespeichert "
           "(verkettete Prüfsumme).";
  }
  return "Interne Freigabe-Signatur (HMAC-SHA256), keine qualifizierte elektronische Signatur. "
         "Revisionssicher gespeichert (verkettete Prüfsumme).";
}

}  // namespace kalvento::documents::protocol::internal
