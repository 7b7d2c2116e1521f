// The demonstration's printing, served on a real listener: the browser's
// station header names the demonstration's workstation, the simulated
// printer answers every print as simulated, a print in test mode keeps no
// print-log entry, the documents the demonstration has no data for are
// refused with their codes, and a station the pharmacy never set up prints
// nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/apptest/runtime_store_test_support.h"
#include "app/wiring/new_handler.h"
#include "internal/platform/httpx/server_test_support.h"
#include "internal/platform/jsonx/value.h"
#include "internal/services/demoseed/demonstration.h"
#include "internal/services/setup/config.h"

namespace kalvento::app::wiring {
namespace {

using httpx::servertest::RunCommand;

struct Answer {
  int status = 0;
  jsonx::Value body;
  std::string text;
};

class PrintWiringDemoTest : public apptest::MigratedStoreTest {
 protected:
  void SetUp() override {
    MigratedStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    auto built = NewHandler(Options{.config = RuntimeConfig(/*demo=*/true)});
    ASSERT_TRUE(built) << built.error().Message();
    built_ = std::move(*built);
    httpx::ServerOptions options;
    options.handler = built_.handler;
    options.runs_inline = built_.runs_inline;
    server_ = std::make_unique<httpx::servertest::TestServer>(std::move(options));
    ASSERT_EQ(Call("POST", "/api/v1/setup/complete", R"({"demo":true,"language":"de"})").status,
              201);
    const Answer login =
        Call("POST", "/api/v1/auth/login",
             R"({"email":")" + std::string(setup::kDemoEmail) + R"(","password":"x"})");
    ASSERT_EQ(login.status, 200) << login.text;
  }
  void TearDown() override {
    server_.reset();
    if (built_.runtime != nullptr) {
      EXPECT_TRUE(built_.runtime->Close());
    }
    MigratedStoreTest::TearDown();
  }

  // One request through curl as the browser at the demonstration's
  // workstation (or another station), the session kept in the test's cookie
  // jar.
  Answer Call(const std::string& method, const std::string& path, const std::string& body = "",
              std::string_view station = demoseed::kDemoWorkstation) {
    std::string command = "curl -sS -b '" + dir_.Join("jar") + "' -c '" + dir_.Join("jar") +
                          "' -H 'X-Station-Id: " + std::string(station) + "' -X " + method +
                          " -w ' %{http_code}'";
    if (!body.empty()) command += " -H 'Content-Type: application/json' --data '" + body + "'";
    command += " '" + server_->url("http", path) + "'";
    const httpx::servertest::CommandResult r = RunCommand(command);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::size_t cut = r.output.rfind(' ');
    Answer a{
        .status = std::stoi(r.output.substr(cut + 1)), .body = {}, .text = r.output.substr(0, cut)};
    if (auto v = jsonx::Parse(a.text)) a.body = *std::move(v);
    return a;
  }

  std::vector<std::string> InboxOrders() {
    std::vector<std::string> numbers;
    const Answer list = Call("GET", "/api/v1/orders?maxAgeDays=14");
    EXPECT_EQ(list.status, 200) << list.text;
    if (const jsonx::Value* orders = list.body.Find("orders")) {
      for (const jsonx::Value& o : orders->array())
        numbers.push_back(o.Find("orderNumber")->text());
    }
    return numbers;
  }

  Built built_;
  std::unique_ptr<httpx::servertest::TestServer> server_;
};

// The code and, for a refusal, the fault code of one answer.
std::string Outcome(const Answer& a) {
  if (a.status == 200) {
    const jsonx::Value* simulated = a.body.Find("simulated");
    const jsonx::Value* printed = a.body.Find("printed");
    return std::string("200") +
           (simulated != nullptr && simulated->bool_value() ? " simulated" : "") +
           (printed != nullptr && printed->bool_value() ? " printed" : "");
  }
  const jsonx::Value* fault = a.body.Find("error");
  const jsonx::Value* code = fault != nullptr ? fault->Find("code") : nullptr;
  return std::to_string(a.status) + " " + (code != nullptr ? code->text() : a.text);
}

TEST_F(PrintWiringDemoTest, EveryPrintIsSimulatedAndKeepsNoLogEntry) {
  EXPECT_EQ(Outcome(Call("POST", "/api/v1/print/test", R"({"doctype":"label"})")), "200 simulated");

  const std::vector<std::string> orders = InboxOrders();
  ASSERT_GE(orders.size(), 2u);
  const auto print = [&](std::string_view doc, std::string_view order) {
    return Outcome(Call("POST", "/api/v1/print/documents?print=1",
                        R"({"doctype":")" + std::string(doc) + R"(","orderNumber":")" +
                            std::string(order) + R"("})"));
  };
  struct Case {
    const char* doc;
    const char* want;
  };
  // The shop's orders: labels from the simulated shop, codes from the
  // number; the demonstration has no dashboard for invoices and order
  // confirmations, no bought carrier label and no filed protocol for them.
  for (const Case& c : {Case{"label", "200 simulated"}, Case{"barcode", "200 simulated"},
                        Case{"invoice", "501 internal.not_implemented"},
                        Case{"order-confirmation", "501 internal.not_implemented"},
                        Case{"shipping-label", "404 document.not_found"},
                        Case{"protocol", "501 internal.not_implemented"}}) {
    SCOPED_TRACE(c.doc);
    EXPECT_EQ(print(c.doc, orders.front()), c.want);
  }
  // A prescription is drawn for an order the workflow lets print and
  // refused for the others.
  std::vector<std::string> prescriptions;
  for (const std::string& order : orders) prescriptions.push_back(print("prescription", order));
  EXPECT_NE(std::find(prescriptions.begin(), prescriptions.end(), "200 simulated"),
            prescriptions.end());
  for (const std::string& p : prescriptions) {
    EXPECT_TRUE(p == "200 simulated" || p == "412 resource.precondition_failed") << p;
  }

  // A seeded filing prints and shows.
  const Answer protocols = Call("GET", "/api/v1/protocols");
  ASSERT_EQ(protocols.status, 200) << protocols.text;
  const jsonx::Value* filed = protocols.body.Find("protocols");
  ASSERT_TRUE(filed != nullptr && !filed->array().empty()) << protocols.text.substr(0, 300);
  const std::string filed_order = filed->array().front().Find("orderNumber")->text();
  EXPECT_EQ(print("protocol", filed_order), "200 simulated");
  std::string escaped;
  for (const char ch : filed_order) {
    escaped += ch == '[' ? "%5B" : ch == ']' ? "%5D" : std::string(1, ch);
  }
  const Answer shown =
      Call("GET", "/api/v1/print/documents?doctype=protocol&orderNumber=" + escaped);
  EXPECT_EQ(shown.status, 200);
  EXPECT_TRUE(shown.text.starts_with("%PDF-")) << shown.text.substr(0, 200);

  // A print in test mode reaches no printer and writes no log entry.
  const Answer log = Call("GET", "/api/v1/print/log");
  EXPECT_EQ(log.text, R"({"summary":{"total":0,"ok":0,"failed":0},"entries":[],"nextCursor":""})"
                      "\n");
}

TEST_F(PrintWiringDemoTest, ABatchRunReadsTheShopsOrdersAndIsSimulated) {
  const std::vector<std::string> orders = InboxOrders();
  ASSERT_GE(orders.size(), 2u);
  const Answer run =
      Call("POST", "/api/v1/print/batch",
           R"({"orderNumbers":[")" + orders[0] + R"(",")" + orders[1] +
               R"("],"channel":"versand","documents":[{"doctype":"label","copies":1}],)"
               R"("runId":"run-1"})");
  ASSERT_EQ(run.status, 200) << run.text;
  EXPECT_TRUE(run.body.Find("simulated")->bool_value()) << run.text;
  EXPECT_EQ(run.body.Find("failed")->text(), "0") << run.text;
  const jsonx::Value& results = *run.body.Find("results");
  ASSERT_EQ(results.array().size(), 2u) << run.text;
  for (const jsonx::Value& r : results.array()) {
    EXPECT_EQ(r.Find("code"), nullptr) << run.text;
    ASSERT_EQ(r.Find("documents")->array().size(), 1u) << run.text;
    EXPECT_TRUE(r.Find("documents")->array()[0].Find("ok")->bool_value()) << run.text;
  }
}

// A made-up station is no workstation of the pharmacy: its prints, test
// pages and batch runs are refused as the station's print profile is, and
// the print log keeps nothing.
TEST_F(PrintWiringDemoTest, AStationThePharmacyNeverSetUpPrintsNothing) {
  const std::vector<std::string> orders = InboxOrders();
  ASSERT_FALSE(orders.empty());
  const std::string label = R"({"doctype":"label","orderNumber":")" + orders.front() + R"("})";
  const std::string batch =
      R"({"orderNumbers":[")" + orders.front() +
      R"("],"channel":"versand","documents":[{"doctype":"label","copies":1}]})";
  struct Case {
    const char* path;
    std::string body;
  };
  for (const Case& c :
       {Case{"/api/v1/print/documents?print=1", label},
        Case{"/api/v1/print/test", R"({"doctype":"label"})"}, Case{"/api/v1/print/batch", batch}}) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Outcome(Call("POST", c.path, c.body, "made-up")), "422 print.station_unknown");
  }
  // The workstation itself still prints (in test mode).
  EXPECT_EQ(Outcome(Call("POST", "/api/v1/print/documents?print=1", label)), "200 simulated");
  EXPECT_EQ(Call("GET", "/api/v1/print/log").text,
            R"({"summary":{"total":0,"ok":0,"failed":0},"entries":[],"nextCursor":""})"
            "\n");
}

}  // namespace
}  // namespace kalvento::app::wiring
