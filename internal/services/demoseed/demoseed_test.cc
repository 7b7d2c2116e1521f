#include "internal/services/demoseed/demoseed.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/consumables/service.h"
#include "internal/domain/production/quota.h"
#include "internal/domain/products/products_test_support.h"
#include "internal/domain/products/service.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/consumables/repository.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/products/requirement.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/demoseed/adapters.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::demoseed {
namespace demoseed_test {

namespace bp = domain::batchproduction;
namespace pd = domain::products;
namespace wg = domain::weighing;

using bp::fixtures::At;
using bp::fixtures::Berlin;
using bp::fixtures::CodeOf;

// The batch repository with a step run once right after the named
// operation answered: another writer's run lands in between.
class HookedBatches final : public Batches {
 public:
  HookedBatches(Batches& inner, std::string after, std::function<void()> step)
      : inner_(inner), after_(std::move(after)), step_(std::move(step)) {}
  errs::Result<void> Create(const ctx::Context& c, const tenant::ID& t, const bp::Batch& b,
                            const domain::production::Day& d,
                            const bp::CeilingFunc& quota) override {
    return inner_.Create(c, t, b, d, quota);
  }
  errs::Result<std::vector<bp::Batch>> List(const ctx::Context& c, const tenant::ID& t) override {
    auto got = inner_.List(c, t);
    Step("List");
    return got;
  }
  errs::Result<std::int64_t> NextBatchSequence(const ctx::Context& c, const tenant::ID& t,
                                               const bp::Charge& charge) override {
    return inner_.NextBatchSequence(c, t, charge);
  }
  errs::Result<std::int64_t> PackagesOnDay(const ctx::Context& c, const tenant::ID& t,
                                           const domain::production::Day& d) override {
    auto got = inner_.PackagesOnDay(c, t, d);
    Step("PackagesOnDay");
    return got;
  }

 private:
  void Step(std::string_view op) {
    if (op != after_ || !step_) return;
    std::exchange(step_, nullptr)();
  }
  Batches& inner_;
  std::string after_;
  std::function<void()> step_;
};

// The real services over the store layered as the application layers it, on
// a PostgreSQL schema of the test's own, with a fixed clock in Berlin: 00:30
// on 5 March 2026 there, still 4 March in UTC.
class SeedTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    consumables_service_ = std::make_shared<const domain::consumables::Service>(
        std::make_unique<repository::consumables::Repository>(*st_));
    types_ =
        pd::NewTypeService(repository::products::NewProductTypeRepository(*st_),
                           pd::fixtures::ReleaseSigner(), pd::fixtures::InternalOnly(), Berlin())
            .value();
    gate_service_ =
        pd::NewGate(types_, std::make_unique<repository::products::SettingsRequirement>(
                                std::make_shared<repository::settings::Repository>(*st_)))
            .value();
    batch_repo_ = std::make_shared<repository::batches::Repository>(*st_);
    journal_ = std::make_unique<repository::weighing::Repository>(*st_);
    consumables_ = ConsumablesOf(*consumables_service_);
    product_types_ = ProductTypesOf(*types_);
    batches_ = BatchesOf(*batch_repo_);
    protocols_ = ProtocolsOf(*journal_);
    gate_ = GateOf(*gate_service_);
    options_ = SeedOptions{
        .demonstration = true,
        .tenant = tenant::Demo(),
        .now = [this] { return now_; },
        .zone = Berlin(),
        .consumables = consumables_.get(),
        .product_types = product_types_.get(),
        .batches = batches_.get(),
        .protocols = protocols_.get(),
        .gate = gate_.get(),
        .outcome_log = logx::Logger(log_),
    };
  }

  // How many records of each kind the tenant holds.
  std::vector<std::size_t> Held() {
    return {options_.consumables->All(ctx_, demo_).value().size(),
            options_.product_types->List(ctx_, demo_).value().size(),
            options_.batches->List(ctx_, demo_).value().size(),
            options_.protocols->List(ctx_, demo_, 0).value().size()};
  }

  // Stores a run of `packages` produced now under another charge, as a
  // second writer would.
  void StoreOtherRun(std::int64_t packages) {
    bp::Batch run = bp::NewBatch(bp::BatchInput{.product = bp::Product{.name = "Andere Blüte"},
                                                .charge = "ANDERE",
                                                .fill_weight = 1000,
                                                .package_count = packages,
                                                .now = now_,
                                                .location = Berlin(),
                                                .sequence = 1})
                        .value();
    ASSERT_TRUE(batch_repo_->Create(ctx_, demo_, run, run.day, [packages](std::int64_t already) {
      return domain::production::CheckDailyQuota(already, packages);
    }));
  }

  const tenant::ID demo_ = tenant::Demo();
  const clock::Instant now_ = At("2026-03-04T23:30:00Z");
  const std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
  std::shared_ptr<const pd::TypeService> types_;
  std::shared_ptr<repository::batches::Repository> batch_repo_;
  // The services the ports forward to, kept for as long as the ports.
  std::shared_ptr<const domain::consumables::Service> consumables_service_;
  std::shared_ptr<const pd::Gate> gate_service_;
  std::unique_ptr<repository::weighing::Repository> journal_;
  std::unique_ptr<Consumables> consumables_;
  std::unique_ptr<ProductTypes> product_types_;
  std::unique_ptr<Batches> batches_;
  std::unique_ptr<Protocols> protocols_;
  std::unique_ptr<Gate> gate_;
  SeedOptions options_;
};

TEST_F(SeedTest, FreshTenantGetsEveryKind) {
  const Outcome out = Apply(ctx_, options_);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.result, (Result{10, 3, 3, 24, {}}));
  EXPECT_EQ(log_->Lines(),
            std::vector<std::string>{"level=INFO msg=\"demonstration seeded\" consumables=10 "
                                     "productTypes=3 batches=3 protocols=24 skipped=[]"});

  // Consumables: prices from JSON strings, quantities from JSON numbers.
  std::map<std::string, domain::consumables::Consumable> items;
  const auto held_items = options_.consumables->All(ctx_, demo_).value();
  for (const auto& item : held_items) items[item.name] = item;
  ASSERT_EQ(items.size(), 10u);
  EXPECT_EQ(items["Versandkarton S (Vorführung)"].price_per_unit, 0.42);
  EXPECT_EQ(items["Versandkarton S (Vorführung)"].per_order, 1);
  EXPECT_EQ(items["Luftpolsterfolie, Bogen (Vorführung)"].per_order, 2);
  EXPECT_EQ(items["Braunglas 100 ml (Vorführung)"].price_per_unit, 1.10);
  EXPECT_EQ(items["Braunglas 100 ml (Vorführung)"].per_order, 0);
  EXPECT_EQ(items["Papierpolster (Vorführung)"].price_per_unit, 0.09);

  // Product types: released three days before the clock, with the defaults
  // of the service.
  std::map<std::string, pd::ProductType> types;
  const auto held_types = types_->List(ctx_, demo_).value();
  for (const auto& pt : held_types) types[pt.product_name] = pt;
  ASSERT_EQ(types.size(), 3u);
  for (const auto& [name, thc] :
       std::vector<std::pair<std::string, std::string>>{{"Demo Blüte 22/1 [TEST]", "22"},
                                                        {"Demo Blüte 18/1 [TEST]", "18"},
                                                        {"Demo Blüte Auswahl 04 [TEST]", "20"}}) {
    SCOPED_TRACE(name);
    const pd::ProductType& pt = types[name];
    EXPECT_TRUE(pt.Released());
    EXPECT_EQ(pt.profile.thc, thc);
    EXPECT_EQ(pt.profile.cbd, "<1");
    EXPECT_EQ(pt.profile.kind, bp::Kind::kFlower);
    EXPECT_EQ(pt.fill_weight, 5000);
    EXPECT_EQ(pt.package_count, 20);
    EXPECT_EQ(pt.responsible, "Demo-Apotheke (Vorführung)");
    EXPECT_EQ(pt.content.plausibility.risk_class,
              "Vorführung — kein Bewertungsergebnis einer echten Prüfung");
    EXPECT_EQ(pt.created_at, At("2026-03-01T23:30:00Z"));
    ASSERT_TRUE(pt.signature);
    EXPECT_EQ(pt.signature->signed_by, "Demo-Apotheke (Vorführung)");
  }

  // Batches: today, yesterday and the day before in Berlin, each citing its
  // product's released document set.
  std::map<std::string, bp::Batch> runs;
  const auto held_runs = batch_repo_->List(ctx_, demo_).value();
  for (const auto& run : held_runs) runs[run.charge.String()] = run;
  ASSERT_EQ(runs.size(), 3u);
  const struct {
    std::string charge, product, day;
    clock::Instant produced;
  } want_runs[] = {
      {"VORFUEHRUNG-01", "Demo Blüte 22/1 [TEST]", "2026-03-05", At("2026-03-04T23:30:00Z")},
      {"VORFUEHRUNG-02", "Demo Blüte 18/1 [TEST]", "2026-03-04", At("2026-03-03T23:30:00Z")},
      {"VORFUEHRUNG-03", "Demo Blüte Auswahl 04 [TEST]", "2026-03-03", At("2026-03-02T23:30:00Z")},
  };
  for (const auto& w : want_runs) {
    SCOPED_TRACE(w.charge);
    const bp::Batch& run = runs[w.charge];
    EXPECT_EQ(run.nr.String(), w.charge + "-D01");
    EXPECT_EQ(run.product.name, w.product);
    EXPECT_EQ(run.day.String(), w.day);
    EXPECT_EQ(run.produced_at, w.produced);
    EXPECT_EQ(run.package_count, 20);
    EXPECT_EQ(run.fill_weight, 5000);
    EXPECT_EQ(run.operator_name, "Demo-Apotheke (Vorführung)");
    EXPECT_EQ(run.storage_location, "Defekturschrank (Vorführung)");
    EXPECT_EQ(run.scale, "Vorführungswaage");
    ASSERT_TRUE(run.product_type_ref);
    EXPECT_EQ(run.product_type_ref->key, types[w.product].key.String());
    EXPECT_EQ(run.product_type_ref->released_by, "Demo-Apotheke (Vorführung)");
  }

  // Protocols: the pattern of twelve twice, 7 hours apart.
  std::map<std::string, wg::Record> records;
  const auto held_records = options_.protocols->List(ctx_, demo_, 0).value();
  for (const auto& r : held_records) records[r.order.String()] = r;
  ASSERT_EQ(records.size(), 24u);
  using S = wg::ToleranceStatus;
  const struct {
    int product;
    std::int64_t target;  // 0: not stated
    wg::Source source;
    std::int64_t measured;
    S status;
  } pattern[] = {
      {1, 5000, wg::Source::kManual, 5020, S::kWithin},
      {2, 10000, wg::Source::kManual, 10250, S::kExceeded},
      {3, 0, wg::Source::kManual, 15000, S::kTargetUnknown},
      {1, 5000, wg::Source::kNotWeighed, 0, S::kNotApplicable},
      {2, 10000, wg::Source::kManual, 10020, S::kWithin},
      {3, 15000, wg::Source::kManual, 15250, S::kExceeded},
      {1, 0, wg::Source::kManual, 5000, S::kTargetUnknown},
      {2, 10000, wg::Source::kNotWeighed, 0, S::kNotApplicable},
      {3, 15000, wg::Source::kManual, 15020, S::kWithin},
      {1, 5000, wg::Source::kManual, 5250, S::kExceeded},
      {2, 0, wg::Source::kManual, 10000, S::kTargetUnknown},
      {3, 15000, wg::Source::kNotWeighed, 0, S::kNotApplicable},
  };
  const std::string names[] = {"Demo Blüte 22/1 [TEST]", "Demo Blüte 18/1 [TEST]",
                               "Demo Blüte Auswahl 04 [TEST]"};
  for (int n = 1; n <= 24; ++n) {
    const std::string order = format::Sprintf("DEMO-PROTOCOL-%03d-[TEST]", n);
    SCOPED_TRACE(order);
    const auto& w = pattern[(n - 1) % 12];
    const wg::Record& r = records[order];
    EXPECT_EQ(r.revision, 1);
    EXPECT_EQ(r.recorded_at, now_ - std::chrono::hours(7 * (25 - n)));
    EXPECT_EQ(r.op.String(), "Demo-Apotheke (Vorführung)");
    EXPECT_EQ(r.source, w.source);
    EXPECT_EQ(r.measured.Milligrams(), w.measured);
    EXPECT_EQ(r.comparison.status, w.status);
    EXPECT_EQ(r.customer, (wg::Customer{"[TEST] Mirel", "Quandel"}));
    EXPECT_EQ(r.kind, wg::Kind::kFlower);
    EXPECT_EQ(r.packmittel, "Braunglas 100 ml (Vorführung)");
    EXPECT_EQ(r.package_count, 1);
    EXPECT_EQ(r.product_name, names[w.product - 1]);
    ASSERT_EQ(r.items.size(), 1u);
    const wg::RecordItem& item = r.items[0];
    EXPECT_EQ(item.name, names[w.product - 1]);
    EXPECT_EQ(item.target.Milligrams(), w.target);
    EXPECT_EQ(item.target_stated, w.target != 0);
    EXPECT_EQ(item.measured.Milligrams(), w.measured);
    EXPECT_EQ(item.measured_set, w.source == wg::Source::kManual);
    EXPECT_EQ(item.batch_number, format::Sprintf("[TEST]-DEMO-%02d", w.product));
  }
  EXPECT_EQ(records["DEMO-PROTOCOL-001-[TEST]"].recorded_at, now_ - std::chrono::hours(168));
  EXPECT_EQ(records["DEMO-PROTOCOL-024-[TEST]"].recorded_at, now_ - std::chrono::hours(7));
}

TEST_F(SeedTest, SecondRunCreatesNothing) {
  ASSERT_FALSE(Apply(ctx_, options_).err);
  const Outcome again = Apply(ctx_, options_);
  ASSERT_FALSE(again.err) << again.err.Message();
  EXPECT_EQ(again.result,
            (Result{0, 0, 0, 0, {"consumables", "productTypes", "batches", "protocols"}}));
  EXPECT_EQ(Held(), (std::vector<std::size_t>{10, 3, 3, 24}));
}

// Kinds are judged one by one: a kind that holds a record is left alone, the
// empty ones are seeded.
TEST_F(SeedTest, SeedsOnlyTheEmptyKinds) {
  ASSERT_TRUE(options_.consumables->Create(ctx_, demo_, {.name = "Eigenes Etikett"}));
  const Outcome out = Apply(ctx_, options_);
  ASSERT_FALSE(out.err) << out.err.Message();
  EXPECT_EQ(out.result, (Result{0, 3, 3, 24, {"consumables"}}));
  EXPECT_EQ(Held(), (std::vector<std::size_t>{1, 3, 3, 24}));
}

// Released product types are required and none of the stored ones is
// released for these products: every batch is passed over, the run goes on.
TEST_F(SeedTest, BatchesWithoutReleasedDocumentsAreSkipped) {
  ASSERT_TRUE(types_->Create(ctx_, demo_, pd::fixtures::SampleInput("Andere Blüte"), now_));
  const Outcome out = Apply(ctx_, options_);
  ASSERT_FALSE(out.err) << out.err.Message();
  const std::string none = "batches (no released document set to cite)";
  EXPECT_EQ(out.result, (Result{10, 0, 0, 24, {"productTypes", none, none, none}}));
  EXPECT_EQ(Held(), (std::vector<std::size_t>{10, 1, 0, 24}));
}

// 81 packages already produced today leave no room for a run of 20: the
// constructor refuses it when they were counted, the store's quota check
// when they landed after the count. The run stops before the protocols.
class DailyQuotaTest : public SeedTest {
 protected:
  void ExpectStop(const std::string& after, std::string_view prefix) {
    SeedOptions options = options_;
    HookedBatches hooked(*options_.batches, after, [this] { StoreOtherRun(81); });
    options.batches = &hooked;
    const Outcome out = Apply(ctx_, options);
    ASSERT_TRUE(out.err);
    EXPECT_EQ(CodeOf(out.err), "batch.daily_limit_exceeded");
    EXPECT_TRUE(out.err.Message().starts_with(prefix)) << out.err.Message();
    auto quota = errs::As<domain::production::QuotaError>(out.err);
    ASSERT_TRUE(quota);
    EXPECT_EQ(quota->already(), 81);
    EXPECT_EQ(quota->requested(), 20);
    EXPECT_EQ(quota->remaining(), 19);
    EXPECT_EQ(out.result, (Result{10, 3, 0, 0, {}}));
    EXPECT_EQ(Held(), (std::vector<std::size_t>{10, 3, 1, 0}));
    EXPECT_TRUE(log_->Lines().empty());
  }
};

TEST_F(DailyQuotaTest, CountedBeforeTheBatchIsBuilt) {
  ExpectStop("List", "demoseed: the batch: ");
}

TEST_F(DailyQuotaTest, LandedBetweenCountAndWrite) {
  ExpectStop("PackagesOnDay", "demoseed: storing the batch: ");
}

// Refusals before anything is read or written.
TEST_F(SeedTest, RefusalsWriteNothing) {
  const struct {
    std::string name;
    std::function<void(SeedOptions&)> change;
    std::string message;
    errs::Error is;
  } cases[] = {
      {"not a demonstration, even without clock and zone",
       [](SeedOptions& o) {
         o.demonstration = false;
         o.now = nullptr;
         o.zone = nullptr;
       },
       "demoseed: this installation is not a demonstration", kErrNotDemonstration},
      {"no tenant", [](SeedOptions& o) { o.tenant = tenant::ID(); },
       "demoseed: tenant: invalid identifier: empty tenant scope", tenant::kErrInvalidIdentifier},
      {"no zone",
       [](SeedOptions& o) { o.zone = nullptr; },
       "demoseed: no time zone; the § 1a day boundary would move",
       {}},
      {"no clock", [](SeedOptions& o) { o.now = nullptr; }, "demoseed: no clock", {}},
      {"no gate", [](SeedOptions& o) { o.gate = nullptr; }, "demoseed: no product-type gate", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SeedOptions options = options_;
    c.change(options);
    const Outcome out = Apply(ctx_, options);
    EXPECT_EQ(out.err.Message(), c.message);
    if (c.is) {
      EXPECT_TRUE(errs::Is(out.err, c.is));
    }
    EXPECT_EQ(out.result, Result{});
    EXPECT_EQ(Held(), (std::vector<std::size_t>{0, 0, 0, 0}));
  }
  EXPECT_TRUE(log_->Lines().empty());
}

}  // namespace demoseed_test
}  // namespace kalvento::demoseed
