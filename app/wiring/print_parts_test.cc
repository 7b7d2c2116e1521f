#include "app/wiring/print_parts.h"

#include <gtest/gtest.h>

#include "app/apptest/runtime_store_test_support.h"
#include "app/runtime/open_store.h"
#include "app/wiring/new_handler.h"
#include "internal/documents/printdocuments/order_test_support.h"
#include "internal/repository/printing/repository.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/stations/repository.h"
#include "internal/services/setup/repository.h"

namespace kalvento::app::wiring {

namespace printdocuments = ::kalvento::documents::printdocuments;
namespace {

namespace dp = domain::printing;
using printdocuments::testing::Item;
using printdocuments::testing::OrderOf;

class PrintWiringTest : public apptest::MigratedStoreTest {
 protected:
  // The runtime over the test's database in the printing mode, keeping the
  // opened store for the test.
  errs::Result<Built> Open(std::string mode, bool native_server = false) {
    startup::Config base = RuntimeConfig();
    config::Config inner = base.Inner();
    inner.integrations.printing.mode = std::move(mode);
    startup::Config config(std::move(inner));
    if (native_server) config.SetNativeServer({});
    auto orders = std::make_shared<printdocuments::testing::WeighingOrders>();
    orders->orders["A-1"] = OrderOf("A-1", {Item("Blüte A", 5000), Item("Blüte B", 2000)});
    Options options{.config = config};
    options.label_orders = orders;
    options.wrap_store = [this](std::shared_ptr<store::Store> st) {
      store_ = st;
      return st;
    };
    return NewHandler(std::move(options));
  }

  // The workstation ws-1 of the pharmacy, as its pairing registers it.
  void RegisterWorkstation(const tenant::ID& pharmacy) {
    repository::stations::Repository stations(*store_);
    auto registered = stations.Register(
        ctx::Background(), pharmacy,
        {.id = "ws-1", .label = "Kasse 1", .room = domain::stations::Room::kNone});
    ASSERT_TRUE(registered) << registered.error().Message();
  }

  std::shared_ptr<store::Store> store_;
};

// The simulated printer prints the label like a printer: it is logged, and
// the answer and the log entry say that it was simulated, no paper.
TEST_F(PrintWiringTest, ALabelPrintedInSimulatedModeLandsInThePrintLog) {
  auto built = Open("simulated");
  ASSERT_TRUE(built) << built.error().Message();
  ASSERT_NE(built->printing.service, nullptr);
  EXPECT_NE(built->printing.test_printer, nullptr);
  EXPECT_TRUE(built->printing.simulated);

  const tenant::ID nord = tenant::MustParse("nord");
  const ctx::Context c = ctx::Background();
  ASSERT_NO_FATAL_FAILURE(RegisterWorkstation(nord));
  repository::settings::Repository settings(*store_);
  auto doc = repository::settings::NewDocument(
      R"({"pharmacy":{"name":"Apotheke Nord","zip":"10115","city":"Berlin"}})");
  ASSERT_TRUE(doc);
  auto saved = settings.Save(c, nord, *doc);
  ASSERT_TRUE(saved) << saved.error().Message();

  dp::Request request;
  request.order = "A-1";
  request.doc = domain::doctype::kLabel;
  request.station = domain::stations::ParseStationID("ws-1").value();
  auto outcome = built->printing.service->Do(
      c, nord, dp::Intent{.reprint_printer = "", .safe = false, .print_requested = true}, request);
  ASSERT_TRUE(outcome) << outcome.error().Message();
  EXPECT_EQ(outcome->delivery, dp::Delivery::kPrint);
  EXPECT_TRUE(outcome->printed);
  EXPECT_TRUE(outcome->simulated);
  EXPECT_EQ(outcome->document.name, "etikett-A-1");

  // A station the pharmacy never set up plans nothing.
  dp::Request elsewhere = request;
  elsewhere.station = domain::stations::ParseStationID("made-up").value();
  auto refused = built->printing.service->Do(
      c, nord, dp::Intent{.reprint_printer = "", .safe = false, .print_requested = true},
      elsewhere);
  ASSERT_FALSE(refused);
  ASSERT_NE(dp::AsError(refused.error()), nullptr) << refused.error().Message();
  EXPECT_EQ(dp::AsError(refused.error())->code, apperr::Code("print.station_unknown"));

  repository::printing::Repository log(*store_);
  auto page = log.List(c, nord, {});
  ASSERT_TRUE(page) << page.error().Message();
  ASSERT_EQ(page->entries.size(), 1u);
  EXPECT_EQ(page->entries[0].attempt.order_number, "A-1");
  EXPECT_EQ(page->entries[0].attempt.doc_type, "label");
  EXPECT_TRUE(page->entries[0].attempt.ok);
  EXPECT_TRUE(page->entries[0].attempt.simulated);
  EXPECT_EQ(page->entries[0].attempt.station_id, "ws-1");
  ASSERT_TRUE(built->runtime->Close());
}

TEST_F(PrintWiringTest, TheServersOwnInstallationOpensNoPrinter) {
  auto built = Open("simulated", /*native_server=*/true);
  ASSERT_TRUE(built) << built.error().Message();
  ASSERT_NO_FATAL_FAILURE(RegisterWorkstation(tenant::MustParse("nord")));
  ASSERT_NE(built->printing.service, nullptr);
  EXPECT_FALSE(built->printing.simulated);
  dp::Request request;
  request.order = "A-1";
  request.doc = domain::doctype::kBarcode;
  request.station = domain::stations::ParseStationID("ws-1").value();
  auto paper = built->printing.service->Do(
      ctx::Background(), tenant::MustParse("nord"),
      dp::Intent{.reprint_printer = "", .safe = false, .print_requested = true}, request);
  ASSERT_FALSE(paper);
  auto refusal = dp::AsError(paper.error());
  ASSERT_NE(refusal, nullptr) << paper.error().Message();
  EXPECT_EQ(refusal->code, apperr::Code("print.agent_not_configured"));
  ASSERT_TRUE(built->runtime->Close());
}

// A demonstration draws the prescription of a local order; any other
// installation prints the documents filed with its dashboard, which wait
// for the set-up's partner connection.
TEST_F(PrintWiringTest, OnlyADemonstrationDrawsPrescriptions) {
  dp::Request request;
  request.order = "A-1";
  request.doc = domain::doctype::kPrescription;
  request.station = domain::stations::ParseStationID("ws-1").value();
  const dp::Intent preview{.reprint_printer = "", .safe = false, .print_requested = false};
  const ctx::Context c = ctx::Background();
  {
    auto built = Open("simulated");
    ASSERT_TRUE(built) << built.error().Message();
    ASSERT_NO_FATAL_FAILURE(RegisterWorkstation(tenant::Demo()));
    auto filed = built->printing.service->Do(c, tenant::Demo(), preview, request);
    ASSERT_FALSE(filed);
    EXPECT_TRUE(apperr::HasCode(filed.error(), "setup.incomplete")) << filed.error().Message();
    ASSERT_TRUE(built->runtime->Close());
  }
  {
    auto st = runtime::OpenStore(logx::Logger(), RuntimeConfig());
    ASSERT_TRUE(st) << st.error().Message();
    setup::Config demo = setup::DemoConfig();
    demo.language = "de";
    auto completed = setup::Repository(**st).Complete(c, demo);
    ASSERT_TRUE(completed) << completed.error().Message();
    ASSERT_TRUE((*st)->Close());
  }
  auto built = Open("simulated");
  ASSERT_TRUE(built) << built.error().Message();
  auto drawn = built->printing.service->Do(c, tenant::Demo(), preview, request);
  ASSERT_TRUE(drawn) << drawn.error().Message();
  EXPECT_EQ(drawn->delivery, dp::Delivery::kDocument);
  EXPECT_EQ(drawn->document.name, "rezept-A-1");
  EXPECT_TRUE(drawn->document.bytes.starts_with("%PDF-"));
  ASSERT_TRUE(built->runtime->Close());
}

}  // namespace
}  // namespace kalvento::app::wiring
