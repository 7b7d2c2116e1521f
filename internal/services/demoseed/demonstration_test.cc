#include "internal/services/demoseed/demonstration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

#include "app/apptest/runtime_store_test_support.h"
#include "internal/documents/pdfwriter/pdfwriter_test_support.h"
#include "internal/domain/printing/error.h"
#include "internal/domain/products/products_test_support.h"
#include "internal/domain/weighing/error.h"
#include "internal/platform/logx/capture_handler.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/consumables/repository.h"
#include "internal/repository/products/repository.h"
#include "internal/repository/products/requirement.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/stations/repository.h"
#include "internal/repository/weighing/repository.h"
#include "internal/services/setup/config.h"
#include "internal/services/setup/repository.h"
#include "internal/store/storetest/hooked.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::demoseed {
namespace {

setup::Config SetUpRecord(bool demo) {
  setup::Config c = app::apptest::NordPharmacyRecord();
  c.demo = demo;
  return c;
}

const date::time_zone* Berlin() { return clock::LoadZone("Europe/Berlin").value(); }

// Local orders by number.
class FixedOrders final : public domain::weighing::OrderSource {
 public:
  explicit FixedOrders(std::map<std::string, domain::weighing::Order> orders)
      : orders_(std::move(orders)) {}
  errs::Result<domain::weighing::Order> Order(
      const ctx::Context&, const tenant::ID&,
      const domain::weighing::OrderNumber& number) const override {
    auto found = orders_.find(number.String());
    if (found == orders_.end()) return errs::Fail(domain::weighing::kErrOrderUnknown);
    return found->second;
  }

 private:
  std::map<std::string, domain::weighing::Order> orders_;
};

std::shared_ptr<const FixedOrders> OneOrder() {
  namespace wg = domain::weighing;
  wg::Order order;
  order.number = wg::ParseOrderNumber("DEMO-1001").value();
  order.customer = {"Erika", "Mustermann"};
  order.items = {
      {.name = "Bedrocan Flos",
       .kind = wg::Kind::kFlower,
       .target = wg::Mass(1500),
       .target_stated = true},
      {.name = "Tilray Extrakt", .kind = wg::Kind::kExtract},
      {.name = "Zubehoer",
       .kind = wg::Kind::kUnknown,
       .target = wg::Mass(0),
       .target_stated = true},
  };
  return std::make_shared<const FixedOrders>(
      std::map<std::string, wg::Order>{{"DEMO-1001", order}});
}

TEST(DemoPrescriptionsTest, ADemonstrationDrawsTheOrdersItems) {
  const DemoPrescriptions drawn(
      OneOrder(), [](const ctx::Context&) { return true; }, Berlin());
  auto pdf = drawn.Prescription(ctx::Background(), tenant::Demo(), " DEMO-1001 ");
  ASSERT_TRUE(pdf) << pdf.error().Message();
  const std::string text = documents::pdfwriter::fixtures::PdfText(*pdf);
  for (std::string_view piece :
       {"DEMO-1001", "Erika", "Mustermann", "Demo-Telemedizin (keine echte Verordnung)",
        "Bedrocan Flos", "1,50 g", "Tilray Extrakt", "Extrakt", "unknown"}) {
    EXPECT_NE(text.find(piece), std::string::npos) << piece << "\n" << text;
  }
  // Only the stated target above nothing carries an amount.
  EXPECT_EQ(text.find("0,00 g"), std::string::npos) << text;
}

TEST(DemoPrescriptionsTest, RefusalsAreThePrintFaultsOfThePrescriptionKind) {
  struct Case {
    const char* name;
    errs::Result<bool> demo;
    std::string order;
    std::string want;
  };
  const errs::Error unreadable = errs::New("setup: unreadable");
  const Case cases[] = {
      {"real installation", false, "DEMO-1001", "internal.not_implemented"},
      {"no order number", true, "  ", "validation.required"},
      {"unknown order", true, "DEMO-9", ""},
      {"unknown installation", errs::Fail(unreadable), "DEMO-1001", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DemoPrescriptions drawn(
        OneOrder(), [&](const ctx::Context&) { return c.demo; }, Berlin());
    auto refused = drawn.Prescription(ctx::Background(), tenant::Demo(), c.order);
    ASSERT_FALSE(refused);
    auto print = domain::printing::AsError(refused.error());
    if (c.want.empty()) {
      EXPECT_EQ(print, nullptr) << refused.error().Message();
      continue;
    }
    ASSERT_NE(print, nullptr) << refused.error().Message();
    EXPECT_EQ(print->code.String(), c.want);
    EXPECT_EQ(print->doc, domain::doctype::kPrescription);
  }
}

// The seeding over the real services on the store as the application
// layers it; a hook may fail the store's calls.
class SeedDemonstrationTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    hooked_ = store::storetest::Hooked::Over(
        st_,
        [this](std::string_view op, const tenant::ID&, std::string_view collection,
               std::string_view id) -> std::optional<errs::Error> {
          if (fail_setup_ && op == "get" && collection == setup::kCollection &&
              id == setup::kRecordID) {
            return errs::New("store: unreachable");
          }
          if (fail_batches_ && op == "put" && collection == "batches") {
            return errs::New("store: disk full");
          }
          return std::nullopt;
        });
    namespace pd = domain::products;
    std::shared_ptr<const pd::TypeService> types =
        pd::NewTypeService(repository::products::NewProductTypeRepository(*hooked_),
                           pd::fixtures::ReleaseSigner(), pd::fixtures::InternalOnly(), Berlin())
            .value();
    domains_ = DemonstrationDomains{
        .consumables = std::make_shared<const domain::consumables::Service>(
            std::make_unique<repository::consumables::Repository>(*hooked_)),
        .product_types = types,
        .batches = std::make_shared<repository::batches::Repository>(*hooked_),
        .product_gate =
            pd::NewGate(types, std::make_unique<repository::products::SettingsRequirement>(
                                   std::make_shared<repository::settings::Repository>(*hooked_)))
                .value(),
    };
  }

  errs::Result<void> Seed(const setup::Repository* setup) {
    return SeedDemonstration(
        ctx_, setup, hooked_, [] { return now; }, Berlin(), logx::Logger(log_), domains_);
  }

  // Consumables, product types, batch runs, protocols and workstations
  // held by the demonstration pharmacy.
  std::vector<std::size_t> Held() {
    const tenant::ID demo = tenant::Demo();
    return {domains_.consumables->All(ctx_, demo).value().size(),
            domains_.product_types->List(ctx_, demo).value().size(),
            domains_.batches->List(ctx_, demo).value().size(),
            repository::weighing::Repository(*st_).List(ctx_, demo, 0).value().size(),
            repository::stations::Repository(*st_).List(ctx_, demo).value().size()};
  }

  static constexpr clock::Instant now{std::chrono::hours(24 * 20516)};
  std::shared_ptr<store::Store> hooked_;
  std::atomic<bool> fail_setup_ = false;
  std::atomic<bool> fail_batches_ = false;
  DemonstrationDomains domains_;
  const std::shared_ptr<logx::CaptureHandler> log_ = std::make_shared<logx::CaptureHandler>();
};

TEST_F(SeedDemonstrationTest, ARealInstallationOrNoRecordGetsNothing) {
  EXPECT_TRUE(Seed(nullptr));
  const setup::Repository repo(*hooked_);
  ASSERT_TRUE(repo.Complete(ctx_, SetUpRecord(false)));
  EXPECT_TRUE(Seed(&repo));
  EXPECT_EQ(Held(), (std::vector<std::size_t>{0, 0, 0, 0, 0}));
  EXPECT_TRUE(log_->Lines().empty());
}

TEST_F(SeedDemonstrationTest, AnUnreadableRecordSeedsNothingAndSaysSo) {
  const setup::Repository repo(*hooked_);
  fail_setup_ = true;
  auto seeded = Seed(&repo);
  ASSERT_FALSE(seeded);
  EXPECT_EQ(log_->Lines(), std::vector<std::string>{
                               "level=WARN msg=\"demonstration seeding: cannot tell what this "
                               "installation is, so nothing was seeded\" error=\"" +
                               seeded.error().Message() + "\""});
  EXPECT_EQ(Held(), (std::vector<std::size_t>{0, 0, 0, 0, 0}));
}

TEST_F(SeedDemonstrationTest, AFailureKeepsWhatWasWrittenAndTheNextRunCompletesIt) {
  const setup::Repository repo(*hooked_);
  ASSERT_TRUE(repo.Complete(ctx_, SetUpRecord(true)));
  fail_batches_ = true;
  auto stopped = Seed(&repo);
  ASSERT_FALSE(stopped);
  ASSERT_FALSE(log_->Lines().empty());
  EXPECT_TRUE(log_->Lines().back().starts_with(
      "level=WARN msg=\"demonstration seeding stopped part way; the screens it had reached keep "
      "what it wrote\" error="))
      << log_->Lines().back();
  EXPECT_TRUE(log_->Lines().back().ends_with("consumables=10 productTypes=3 batches=0 protocols=0"))
      << log_->Lines().back();
  // The workstation comes first, so a browser prints for it whatever else
  // the seeding reached.
  EXPECT_EQ(Held(), (std::vector<std::size_t>{10, 3, 0, 0, 1}));

  fail_batches_ = false;
  log_->Clear();
  ASSERT_TRUE(Seed(&repo));
  EXPECT_EQ(Held(), (std::vector<std::size_t>{10, 3, 3, 24, 1}));
  // A further start seeds nothing twice.
  ASSERT_TRUE(Seed(&repo));
  EXPECT_EQ(Held(), (std::vector<std::size_t>{10, 3, 3, 24, 1}));
  EXPECT_EQ(repository::stations::Repository(*st_).List(ctx_, tenant::Demo())->front().id.String(),
            kDemoWorkstation);
}

}  // namespace
}  // namespace kalvento::demoseed
