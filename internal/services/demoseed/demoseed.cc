#include "internal/services/demoseed/demoseed.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/batchproduction/numbers.h"
#include "internal/domain/demodata/catalog.h"
#include "internal/domain/production/quota.h"
#include "internal/domain/weighing/values.h"
#include "internal/platform/format/format.h"
#include "internal/platform/logx/value.h"

namespace kalvento::demoseed {
namespace {

namespace bp = domain::batchproduction;
namespace pd = domain::products;
namespace wg = domain::weighing;

// The name every seeded record is made, released and weighed in.
constexpr std::string_view kPharmacy = "Demo-Apotheke (Vorführung)";

struct DemoProduct {
  std::string name;
  std::string thc;
  std::string cbd;
};

// The 1st, 2nd and 4th entries of the demonstration catalogue: the 3rd is an
// extract and the samples are all flowers.
std::vector<DemoProduct> DemoDocumentProducts() {
  const auto catalog = demodata::Catalog();
  std::vector<DemoProduct> products;
  for (std::size_t index : {0, 1, 3}) {
    // The catalogue is fixed at 24 entries; a shorter one is a programming
    // error of that component.
    if (index >= catalog.size()) throw errs::Panic("demoseed: demonstration catalogue too short");
    const auto& entry = catalog[index];
    products.push_back(DemoProduct{entry.name, entry.thc, entry.cbd});
  }
  return products;
}

struct DemoConsumable {
  std::string_view name;
  std::string_view price;
  std::string_view per_order;
};

constexpr std::array<DemoConsumable, 10> kDemoConsumables{{
    {"Versandkarton S (Vorführung)", "0.42", "1"},
    {"Luftpolsterfolie, Bogen (Vorführung)", "0.08", "2"},
    {"Sicherheitsklebeband, Abschnitt (Vorführung)", "0.05", "1"},
    {"Braunglas 100 ml (Vorführung)", "1.10", "0"},
    {"Braunglas 50 ml (Vorführung)", "0.85", "0"},
    {"Versandkarton M (Vorführung)", "0.65", "0"},
    {"Originalitätsverschluss (Vorführung)", "0.12", "1"},
    {"Patientenetikett (Vorführung)", "0.04", "1"},
    {"Dosierhilfe (Vorführung)", "0.30", "0"},
    {"Papierpolster (Vorführung)", "0.09", "1"},
}};

// One run's state: the options, the single clock reading and what was
// reached so far.
class Run {
 public:
  Run(const ctx::Context& c, const SeedOptions& o, clock::Instant now)
      : c_(c), o_(o), now_(now), products_(DemoDocumentProducts()) {}

  errs::Result<void> All() {
    KV_TRY(SeedConsumables());
    KV_TRY(SeedProductTypes());
    KV_TRY(SeedBatches());
    return SeedProtocols();
  }
  const Result& result() const { return result_; }

 private:
  void Skip(std::string word) { result_.skipped.push_back(std::move(word)); }

  // The same wall-clock time `days` calendar days earlier in the zone, so a
  // change of summer time does not move the day.
  errs::Result<clock::Instant> DaysBefore(int days) const {
    clock::Civil wall = clock::ToCivil(now_, o_.zone);
    wall.day -= days;
    return clock::FromCivil(wall, o_.zone);
  }

  errs::Result<void> SeedConsumables() {
    auto existing = o_.consumables->All(c_, o_.tenant);
    if (!existing)
      return errs::Fail(errs::Errorf("demoseed: reading the consumables: %w", existing.error()));
    if (!existing->empty()) {
      Skip("consumables");
      return {};
    }
    for (const DemoConsumable& item : kDemoConsumables) {
      // The price travels as a JSON string holding the decimal, the
      // quantity per order as a JSON number.
      const domain::consumables::Input input{
          .name = std::string(item.name),
          .price_per_unit = "\"" + std::string(item.price) + "\"",
          .per_order = std::string(item.per_order),
      };
      auto made = o_.consumables->Create(c_, o_.tenant, input);
      if (!made) return errs::Fail(errs::Errorf("demoseed: %s: %w", item.name, made.error()));
      ++result_.consumables;
    }
    return {};
  }

  static pd::CreateInput DocumentSet(const DemoProduct& product) {
    pd::CreateInput in;
    in.product_name = product.name;
    in.profile.thc = product.thc;
    in.profile.cbd = product.cbd;
    in.fill_weight = 5000;
    in.package_count = 20;
    in.responsible = std::string(kPharmacy);
    auto& plausibility = in.content.plausibility;
    plausibility.starting_material = "Cannabisblüten, unzerkleinert";
    plausibility.dosage_form = "Blüten zur Inhalation nach Verdampfung";
    plausibility.risk_class = "Vorführung — kein Bewertungsergebnis einer echten Prüfung";
    plausibility.harmlessness = "Vorführungstext. Dieser Satz stammt aus keiner Prüfung.";
    plausibility.shelf_life = "Vorführung";
    plausibility.final_assessment =
        "Vorführungstext — diese Defektur wurde nicht wirklich bewertet.";
    auto& manufacture = in.content.manufacture;
    manufacture.workplace = "Defekturarbeitsplatz (Vorführung)";
    manufacture.technique = "Abfüllen, Verschließen, Etikettieren";
    manufacture.steps = "Vorführungstext. Kein Herstellungsschritt einer echten Defektur.";
    manufacture.primary_packaging = "Braunglas mit Originalitätsverschluss";
    auto& inspection = in.content.inspection;
    inspection.method = "Organoleptische Prüfung (Vorführung)";
    inspection.limits = "Vorführung";
    inspection.organoleptic = "Aussehen, Geruch";
    return in;
  }

  errs::Result<void> SeedProductTypes() {
    auto existing = o_.product_types->List(c_, o_.tenant);
    if (!existing)
      return errs::Fail(errs::Errorf("demoseed: reading the document sets: %w", existing.error()));
    if (!existing->empty()) {
      Skip("productTypes");
      return {};
    }
    KV_ASSIGN_OR_RETURN(const clock::Instant at, DaysBefore(3));
    for (const DemoProduct& product : products_) {
      auto made = o_.product_types->Create(c_, o_.tenant, DocumentSet(product), at);
      if (!made) return errs::Fail(errs::Errorf("demoseed: the document set: %w", made.error()));
      ++result_.product_types;
      auto released = o_.product_types->Release(
          c_, o_.tenant, made->key, pd::ReleaseRequest{.pharmacist = std::string(kPharmacy)}, at);
      if (!released) {
        return errs::Fail(
            errs::Errorf("demoseed: releasing the document set: %w", released.error()));
      }
    }
    return {};
  }

  errs::Result<void> SeedBatches() {
    auto existing = o_.batches->List(c_, o_.tenant);
    if (!existing) {
      return errs::Fail(errs::Errorf("demoseed: reading the batches: %w", existing.error()));
    }
    if (!existing->empty()) {
      Skip("batches");
      return {};
    }
    for (int i = 0; i < 3; ++i) {
      KV_ASSIGN_OR_RETURN(const clock::Instant at, DaysBefore(i));
      KV_TRY(SeedBatch(i, products_[static_cast<std::size_t>(i)], at));
    }
    return {};
  }

  errs::Result<void> SeedBatch(int i, const DemoProduct& product, clock::Instant at) {
    auto citation = o_.gate->ProductType(c_, o_.tenant, "", product.name);
    if (!citation) {
      return errs::Fail(
          errs::Errorf("demoseed: asking the product-type gate: %w", citation.error()));
    }
    if (citation->required && !citation->ref) {
      Skip("batches (no released document set to cite)");
      return {};
    }
    auto charge = bp::ParseCharge(format::Sprintf("VORFUEHRUNG-%02d", i + 1));
    if (!charge) return errs::Fail(errs::Errorf("demoseed: the charge: %w", charge.error()));
    auto sequence = o_.batches->NextBatchSequence(c_, o_.tenant, *charge);
    if (!sequence) {
      return errs::Fail(errs::Errorf("demoseed: the batch sequence: %w", sequence.error()));
    }
    auto packages =
        o_.batches->PackagesOnDay(c_, o_.tenant, domain::production::DayOf(at, o_.zone));
    if (!packages) {
      return errs::Fail(errs::Errorf("demoseed: today's packages: %w", packages.error()));
    }
    auto batch = bp::NewBatch(bp::BatchInput{
        .product = bp::Product{.name = product.name},
        .charge = charge->String(),
        .fill_weight = 5000,
        .package_count = 20,
        .operator_name = std::string(kPharmacy),
        .storage_location = "Defekturschrank (Vorführung)",
        .notes = "Vorführungsdatensatz. Kein echter Herstellungsvorgang.",
        .scale = "Vorführungswaage",
        .product_type_ref = citation->ref,
        .now = at,
        .location = o_.zone,
        .packages_today = *packages,
        .sequence = *sequence,
        .product_type_required = citation->required,
    });
    if (!batch) return errs::Fail(errs::Errorf("demoseed: the batch: %w", batch.error()));
    const std::int64_t requested = batch->package_count;
    auto stored = o_.batches->Create(
        c_, o_.tenant, *batch, domain::production::DayOf(batch->produced_at, o_.zone),
        [requested](std::int64_t already) {
          return domain::production::CheckDailyQuota(already, requested);
        });
    if (!stored) return errs::Fail(errs::Errorf("demoseed: storing the batch: %w", stored.error()));
    ++result_.batches;
    return {};
  }

  errs::Result<void> SeedProtocols() {
    auto existing = o_.protocols->List(c_, o_.tenant, 1);
    if (!existing) {
      return errs::Fail(errs::Errorf("demoseed: reading the journal: %w", existing.error()));
    }
    if (!existing->empty()) {
      Skip("protocols");
      return {};
    }
    auto op = wg::ParseOperator(kPharmacy);
    if (!op) return errs::Fail(errs::Errorf("demoseed: the operator name: %w", op.error()));
    for (int i = 0; i < 24; ++i) {
      const std::string text = format::Sprintf("DEMO-PROTOCOL-%03d-[TEST]", i + 1);
      auto order = wg::ParseOrderNumber(text);
      if (!order) {
        return errs::Fail(errs::Errorf("demoseed: the order number %q: %w", text, order.error()));
      }
      auto record = DemoProtocol(*order, *op, i);
      if (!record) {
        return errs::Fail(errs::Errorf("demoseed: building %s: %w", text, record.error()));
      }
      auto appended = o_.protocols->Append(c_, o_.tenant, *record, false);
      if (!appended) {
        return errs::Fail(errs::Errorf("demoseed: appending %s: %w", text, appended.error()));
      }
      ++result_.protocols;
    }
    return {};
  }

  // Protocol i (from 0): the products in turn, and by i mod 4 a weighing
  // within the tolerance, one beyond it, one without a stated target and
  // one not weighed, 7 hours apart up to 7 hours before now.
  errs::Result<wg::Record> DemoProtocol(const wg::OrderNumber& order, const wg::Operator& op,
                                        int i) const {
    const int c = i % 3;
    const DemoProduct& product = products_[static_cast<std::size_t>(c)];
    const wg::Mass target(5000 * (c + 1));
    wg::RecordItem item{
        .name = product.name,
        .thc = product.thc,
        .cbd = product.cbd,
        .target = target,
        .target_stated = true,
        .batch_number = format::Sprintf("[TEST]-DEMO-%02d", c + 1),
    };
    wg::Measurement measurement;
    switch (i % 4) {
      case 0:
        measurement = wg::Measurement::Manual(wg::Mass(target.Milligrams() + 20));
        break;
      case 1:
        measurement = wg::Measurement::Manual(wg::Mass(target.Milligrams() + 250));
        break;
      case 2:
        item.target = wg::Mass();
        item.target_stated = false;
        measurement = wg::Measurement::Manual(target);
        break;
      default:
        measurement = wg::Measurement::NotWeighed();
        break;
    }
    item.measured = measurement.Mass();
    item.measured_set = measurement.Source() == wg::Source::kManual;

    const wg::Mass sum = item.target_stated ? item.target : wg::Mass();
    const bool complete = item.target_stated && item.target.Milligrams() >= 0 &&
                          sum.Milligrams() <= wg::kMaxMilligrams;
    KV_ASSIGN_OR_RETURN(
        wg::Comparison comparison,
        wg::Compare(wg::Target(sum, complete, 1), measurement, wg::DefaultPercentTolerance()));
    wg::Record record;
    record.order = order;
    record.recorded_at = now_ + std::chrono::hours(7 * (i - 24));
    record.op = op;
    record.source = measurement.Source();
    record.customer = wg::Customer{.first_name = "[TEST] Mirel", .last_name = "Quandel"};
    record.kind = wg::Kind::kFlower;
    record.measured = measurement.Mass();
    record.comparison = comparison;
    record.packmittel = "Braunglas 100 ml (Vorführung)";
    record.package_count = 1;
    record.product_name = product.name;
    record.items = {item};
    return record;
  }

  const ctx::Context& c_;
  const SeedOptions& o_;
  const clock::Instant now_;
  const std::vector<DemoProduct> products_;
  Result result_{};
};

// A service the run needs but was not given.
errs::Error MissingService(const SeedOptions& o) {
  if (!o.consumables) return errs::New("demoseed: no consumables service");
  if (!o.product_types) return errs::New("demoseed: no product-type service");
  if (!o.batches) return errs::New("demoseed: no batch repository");
  if (!o.protocols) return errs::New("demoseed: no protocol journal");
  if (!o.gate) return errs::New("demoseed: no product-type gate");
  return {};
}

}  // namespace

Outcome Apply(const ctx::Context& c, const SeedOptions& options) {
  if (!options.demonstration) return Outcome{.err = kErrNotDemonstration};
  if (auto valid = options.tenant.Validate(); !valid) {
    return Outcome{.err = errs::Errorf("demoseed: %w", valid.error())};
  }
  if (options.zone == nullptr) {
    return Outcome{.err = errs::New("demoseed: no time zone; the § 1a day boundary would move")};
  }
  if (!options.now) return Outcome{.err = errs::New("demoseed: no clock")};
  if (errs::Error missing = MissingService(options)) return Outcome{.err = missing};

  Run run(c, options, options.now());
  if (auto done = run.All(); !done) return Outcome{run.result(), done.error()};

  const Result& r = run.result();
  const logx::Logger log = options.outcome_log ? *options.outcome_log : logx::Default();
  log.Info("demonstration seeded", logx::Int("consumables", r.consumables),
           logx::Int("productTypes", r.product_types), logx::Int("batches", r.batches),
           logx::Int("protocols", r.protocols), logx::Any("skipped", r.skipped));
  return Outcome{r, {}};
}

}  // namespace kalvento::demoseed
