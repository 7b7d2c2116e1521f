/*
 * Turns the latest weighing record of an order into a filling protocol as PDF bytes in memory.
 * Document first parses the order number, then reads the record and the letterhead, and each of
 * these steps can end the call. The details and the wording come later and fall back to defaults
 * instead. FiledRecordOf maps the weighing types to the protocol types through the small helpers
 * at the top, which keep a mass that was not stated apart from a mass of zero. The generator then
 * gets that record together with the options.
 */
#include "internal/documents/renderers/filedprotocol.h"

#include "internal/domain/doctype/doctype.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/signatures/drawing.h"
#include "internal/domain/weighing/error.h"
#include "internal/platform/clock/clock.h"
#include "internal/platform/logx/logger.h"

namespace kalvento::documents::renderers {
namespace {

namespace wg = domain::weighing;
namespace pr = documents::protocol;

// The mass, or absent when it was not stated.
std::optional<wg::Mass> FiledMassOf(bool set, wg::Mass mass) {
  if (!set) return std::nullopt;
  return mass;
}

// The sum when every item has its mass, else absent.
template <class Set, class Get>
std::optional<wg::Mass> FiledTotalOf(const std::vector<wg::RecordItem>& items, Set set, Get get) {
  // Without this line a record with no items would yield 0 mg, which reads as a stated mass.
  if (items.empty()) return std::nullopt;
  std::int64_t total = 0;
  for (const wg::RecordItem& item : items) {
    // One missing mass voids the sum, so a partial sum is not passed off as the total: 10,000 mg
    // and 5,000 mg give 15,000 mg, but the result is absent if the second is not stated.
    if (!set(item)) return std::nullopt;
    total += get(item).Milligrams();
  }
  return wg::Mass(total);
}

// How a comparison came out, where one was made: a deviation within or
// outside the band of its target.
std::optional<pr::ToleranceCheck> FiledCheckOf(const wg::Comparison& c) {
  // Any other status yields no check at all, rather than one whose exceeded flag is false and
  // would read as a passed comparison.
  if (c.status != wg::ToleranceStatus::kWithin && c.status != wg::ToleranceStatus::kExceeded) {
    return std::nullopt;
  }
  return pr::ToleranceCheck{.deviation = c.deviation,
                            .band = c.tolerance.Band(c.target),
                            .exceeded = c.status == wg::ToleranceStatus::kExceeded};
}

std::optional<pr::Signature> FiledSignatureOf(const wg::Release& r, const date::time_zone* zone) {
  // A zero release gives an absent signature, not one with empty fields.
  if (r.IsZero()) return std::nullopt;
  pr::Signature s;
  s.signed_by = r.signed_by;
  s.signed_at = ProtocolInstant(r.signed_at, zone);
  s.algorithm = r.algorithm;
  if (r.kind == wg::ReleaseKind::kQESHBA) s.kind = "qes-hba";
  if (r.drawing) {
    // A drawing that gives no picture leaves the image empty: the signer's
    // name stands in its place.
    auto png = domain::signatures::PNG(r.drawing);
    if (png) s.image_png = std::move(*png);
  }
  return s;
}

repository::settings::ProtocolDetails FiledDetails(const ctx::Context& c, const tenant::ID& tenant,
                                                   const ProtocolDetailsFunc& details) {
  // Calling an empty std::function throws, so it is tested first. A missing source gives the
  // defaults silently, a failed read gives them with a log entry.
  if (!details) return {};
  auto read = details(c, tenant);
  if (read) return *read;
  logx::Default().Error("app: the pharmacy's protocol details could not be read", "tenant",
                        tenant.String(), "error", read.error().Message());
  return {};
}

}  // namespace

std::string ProtocolInstant(clock::Instant t, const date::time_zone* zone) {
  if (clock::IsZero(t)) return "";
  return clock::FormatRFC3339In(t, zone);
}

config::protocoltemplates::Templates WordingOf(const ctx::Context& c, const tenant::ID& tenant,
                                               const TemplatesFunc& templates,
                                               std::string_view message, const logx::Logger& log) {
  if (!templates) return config::protocoltemplates::Defaults();
  auto read = templates(c, tenant);
  if (read) return *std::move(read);
  log.Error(message, "tenant", tenant.String(), "error", read.error().Message());
  return config::protocoltemplates::Defaults();
}

config::protocoltemplates::ProductionTemplate ProtocolWording(const ctx::Context& c,
                                                              const tenant::ID& tenant,
                                                              const TemplatesFunc& templates) {
  return WordingOf(c, tenant, templates, "app: the pharmacy's protocol wording could not be read")
      .production;
}

pr::Record FiledRecordOf(const wg::Record& record, const date::time_zone* zone) {
  pr::Record p;
  p.order_number = record.order.String();
  p.first_name = record.customer.first_name;
  p.last_name = record.customer.last_name;
  p.product_name = record.product_name;
  p.kind = record.kind;
  // With exactly one line the head takes that line's name and batch. With several it keeps the
  // record's product name and leaves the batch unset, since no single batch covers them all.
  if (record.items.size() == 1) {
    p.product_name = record.items.front().name;
    p.batch_number = record.items.front().batch_number;
  }
  p.recorded_at = ProtocolInstant(record.recorded_at, zone);
  p.operator_name = record.op.String();
  p.packaging_material = record.packmittel;
  p.boveda = record.boveda;
  // A count of zero is taken as not stated and leaves the field unset.
  if (record.package_count != 0) p.packaging_unit_count = std::int64_t{record.package_count};
  p.no_weighing = !record.HasWeight();
  // The protocol items are filled by position, so the values must follow the field order. Target
  // and measured mass have the same type, and swapping them would still compile.
  for (const wg::RecordItem& item : record.items) {
    // A line filed before lines carried their kind has the record's.
    p.items.push_back(pr::Item{item.name, FiledMassOf(item.target_stated, item.target),
                               FiledMassOf(item.measured_set, item.measured), item.batch_number,
                               item.kind == wg::Kind::kUnknown ? record.kind : item.kind,
                               FiledCheckOf(record.CompareItem(item))});
  }
  p.expected_grams = FiledTotalOf(
      record.items, [](const wg::RecordItem& i) { return i.target_stated; },
      [](const wg::RecordItem& i) { return i.target; });
  // The total stands as it was weighed: the sum of the lines equals it
  // where every line has its mass, and a line without one does not make
  // the recorded total a placeholder.
  if (record.HasWeight()) p.weighed_grams = record.measured;
  p.check = FiledCheckOf(record.comparison);
  // When a line lacks its target the sum above is absent. The target of the overall comparison
  // then fills in, but only if that comparison came to a result.
  if (!p.expected_grams && p.check) p.expected_grams = record.comparison.target;
  p.signature = FiledSignatureOf(record.release, zone);
  return p;
}

std::optional<FiledProtocols> FiledProtocolsOf(
    std::shared_ptr<domain::weighing::ProtocolRepository> records, LetterheadFunc letterhead,
    ProtocolDetailsFunc details, TemplatesFunc templates, DemoFunc demo,
    const date::time_zone* loc) {
  // Without the pharmacy's zone the forms date in the machine's.
  if (loc == nullptr) loc = clock::Local();
  // Document uses both of these without testing them, so a source lacking either must not be built
  // here. The other functions are tested where they are used.
  if (!records || !letterhead) return std::nullopt;
  FiledProtocols f;
  f.records_ = std::move(records);
  f.letterhead_ = std::move(letterhead);
  f.details_ = std::move(details);
  f.templates_ = std::move(templates);
  f.demo_ = std::move(demo);
  f.loc_ = loc;
  return f;
}

errs::Result<OrderDocument> FiledProtocols::Document(const ctx::Context& c,
                                                     const tenant::ID& tenant,
                                                     std::string_view order) const {
  // Lookup and file name use the parsed number, not the raw text: " A-1001 " is printed as
  // "abfuellprotokoll-A-1001".
  const auto number = wg::ParseOrderNumber(order);
  if (!number) {
    return errs::Fail(domain::printing::Refuse("validation.required", domain::doctype::kProtocol));
  }
  auto record = records_->Latest(c, tenant, *number);
  if (!record) {
    // Only the lack of a record becomes a print refusal. Other errors pass through, so a failing
    // store does not look like an order without a protocol.
    if (errs::Is(record.error(), wg::kErrNoProtocolRecord)) {
      return errs::Fail(
          domain::printing::Refuse("internal.not_implemented", domain::doctype::kProtocol));
    }
    return errs::Fail(record.error());
  }
  KV_ASSIGN_OR_RETURN(const repository::settings::Letterhead head, letterhead_(c, tenant));
  if (head.name.empty()) {
    return errs::Fail(
        domain::printing::Refuse("internal.not_implemented", domain::doctype::kProtocol));
  }
  bool demo = false;
  // There is no fallback here: if the function fails the call ends, so a protocol is not printed
  // with a guessed flag.
  if (demo_) {
    KV_ASSIGN_OR_RETURN(demo, demo_(c));
  }
  // The same zone formats the instants in the record and goes into the options, so the dates on
  // one form agree.
  const date::time_zone* zone = loc_;
  const pr::Record protocol = FiledRecordOf(*record, zone);
  const repository::settings::ProtocolDetails details = FiledDetails(c, tenant, details_);

  pr::Options options;
  options.pharmacy = {head.name, head.street, head.zip, head.city};
  // Only a configured pharmacist stands as releasing pharmacist; the
  // pharmacy's name is no person.
  options.responsible = details.responsible_pharmacist;
  options.instruction_number = details.ha_number;
  options.default_packaging = details.default_packaging;
  // The setting says show and the option says hide, hence the negation.
  options.hide_boveda = !details.show_boveda;
  options.demo = demo;
  options.wording = ProtocolWording(c, tenant, templates_);
  options.location = zone;
  return OrderDocument{"abfuellprotokoll-" + number->String(), "application/pdf",
                       pr::Generate(protocol, options)};
}

}  // namespace kalvento::documents::renderers
