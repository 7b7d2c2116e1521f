// The shop platform failing each write of a pharmacy's own installation:
// refusing it, taking it and refusing, timing out, taking it and losing
// the answer, taking it and answering too late. Whatever the route
// answers, it never reports a write done that the platform did not take,
// a mark of an unconfirmed write does not outlive the platform showing
// the target, and the request repeated afterwards finishes the write
// without doing it twice. Each case prints what happened.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/wiring/resilience_test_support.h"
#include "internal/platform/jsonx/value.h"

namespace kalvento::app::wiring::platform_faults {
namespace {

using httpx::servertest::Answer;
using integrations::shop::shoptest::Override;
using wiring::testing::OrderPath;
using wiring::testing::Parsed;
namespace shoptest = integrations::shop::shoptest;

struct Fault {
  std::string_view name;
  Override fault;
  // Whether the platform carries the write out.
  bool applied;
};

std::vector<Fault> Faults() {
  return {
      {"refused", shoptest::Undone(503), false},
      {"taken, then refused", shoptest::Refuse(500), true},
      {"timed out", shoptest::StallBeforeHead(), false},
      {"taken, answer lost", shoptest::Drop(), true},
      {"taken, answered too late", shoptest::StallAfter(0), true},
      {"lost before it was taken", shoptest::LostUndone(), false},
  };
}

std::string Said(const Answer& a) {
  const std::string code = wiring::testing::FaultCode(a.body);
  return std::to_string(a.status) + (code.empty() ? "" : " " + code);
}

class PlatformFaultsTest : public wiring::testing::ResilienceRigTest {
 protected:
  void SetUp() override {
    ResilienceRigTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(StartPharmacy());
  }

  shoptest::Platform& platform() { return stand_ins_.platform(); }

  // The office inbox's row of the order; null when the inbox does not show
  // it.
  jsonx::Value InboxRow(std::string_view number) {
    const Answer inbox = Ask("GET", "/api/v1/orders");
    auto parsed = jsonx::Parse(inbox.body);
    const jsonx::Value* orders = parsed ? parsed->Find("orders") : nullptr;
    if (orders != nullptr) {
      for (const jsonx::Value& row : orders->array()) {
        const jsonx::Value* n = row.Find("orderNumber");
        if (n != nullptr && n->text() == number) return row;
      }
    }
    return jsonx::Value();
  }
  bool MarkedPending(std::string_view number) {
    const jsonx::Value row = InboxRow(number);
    const jsonx::Value* pending = row.is_object() ? row.Find("statusPending") : nullptr;
    return pending != nullptr && pending->bool_value();
  }

  int Requests(std::string_view method, std::string_view path) {
    int n = 0;
    for (const auto& r : platform().RequestsTo(path)) n += r.method == method;
    return n;
  }

  // One fault a case, each on the write of an order of its own: the
  // platform answers the route's write to the order's `what` with the
  // fault, and check sees what the route answered.
  struct Struck {
    const Fault& fault;
    const std::string& order;
    std::string path;
    std::string body;
    Answer first;
  };
  void UnderEachFault(const std::vector<std::string>& orders, std::string_view method,
                      std::string_view what, std::string_view route,
                      const std::function<std::string(const std::string&)>& body_of,
                      const std::function<void(const Struck&)>& check) {
    const std::vector<Fault> faults = Faults();
    ASSERT_EQ(orders.size(), faults.size());
    for (std::size_t i = 0; i < faults.size(); ++i) {
      SCOPED_TRACE(std::string(faults[i].name) + " " + orders[i]);
      Struck s{faults[i],
               orders[i],
               "/api/v1/orders/" + OrderPath(orders[i]) + "/" + std::string(what),
               body_of(orders[i]),
               {}};
      platform().Script(std::string(method), s.path, faults[i].fault);
      s.first = Ask("POST", route, s.body);
      ASSERT_NE(s.first.status, 0) << "no answer";
      check(s);
    }
  }

  static void Print(std::string_view write, std::string_view fault, const Answer& first,
                    const Answer& again, std::string_view shown) {
    std::printf("platform faults: %s, %s: answered %s, repeated %s; %s\n",
                std::string(write).c_str(), std::string(fault).c_str(), Said(first).c_str(),
                Said(again).c_str(), std::string(shown).c_str());
  }
};

TEST_F(PlatformFaultsTest, AStatusChange) {
  const std::vector<std::string> orders = {"DEMO-ORDER-004-[TEST]", "DEMO-ORDER-016-[TEST]",
                                           "DEMO-ORDER-030-[TEST]", "DEMO-ORDER-044-[TEST]",
                                           "DEMO-ORDER-058-[TEST]", "DEMO-ORDER-072-[TEST]"};
  UnderEachFault(
      orders, "PATCH", "status", "/api/v1/orders/status",
      [](const std::string& order) {
        return std::string(R"({"room":"batch-print","orderNumber":")" + order +
                           R"(","status":"manufactured"})");
      },
      [&](const Struck& s) {
        const Fault& f = s.fault;
        const std::string& order = s.order;
        const std::string& path = s.path;
        const std::string& body = s.body;
        const Answer& first = s.first;
        const std::string shown = ShopStatus(order);
        if (first.status / 100 == 2) {
          EXPECT_EQ(shown, "manufactured") << first.body;
        }
        if (!f.applied) {
          EXPECT_NE(shown, "manufactured");
        }
        const bool marked = MarkedPending(order);
        if (shown == "manufactured") {
          ASSERT_EQ(Ask("POST", "/api/v1/data-freshness/refresh").status, 204);
          EXPECT_FALSE(MarkedPending(order)) << "a mark outlives the platform showing the target";
        }
        // The request repeated finishes the change, without a second write
        // when the platform shows it already.
        const int writes = Requests("PATCH", path);
        const Answer again = Ask("POST", "/api/v1/orders/status", body);
        EXPECT_EQ(again.status, 200) << again.body;
        EXPECT_EQ(ShopStatus(order), "manufactured");
        if (shown == "manufactured") {
          EXPECT_EQ(Requests("PATCH", path), writes);
        }
        EXPECT_FALSE(MarkedPending(order));
        Print("status change", f.name, first, again,
              "the platform showed " + shown + (marked ? ", marked pending" : "") + ", writes " +
                  std::to_string(Requests("PATCH", path)));
      });
}

TEST_F(PlatformFaultsTest, ACancellation) {
  const std::vector<std::string> orders = {"DEMO-ORDER-001-[TEST]", "DEMO-ORDER-021-[TEST]",
                                           "DEMO-ORDER-035-[TEST]", "DEMO-ORDER-049-[TEST]",
                                           "DEMO-ORDER-063-[TEST]", "DEMO-ORDER-077-[TEST]"};
  UnderEachFault(
      orders, "PATCH", "status", "/api/v1/orders/cancel",
      [](const std::string& order) {
        return std::string(R"({"entries":[{"orderNumber":")" + order + R"("}]})");
      },
      [&](const Struck& s) {
        const Fault& f = s.fault;
        const std::string& order = s.order;
        const std::string& path = s.path;
        const std::string& body = s.body;
        const Answer& first = s.first;
        const bool taken = Requests("PATCH", path) > 0 && f.applied;
        const bool reported = first.body.find(R"("cancelled":1)") != std::string::npos;
        if (reported) {
          EXPECT_TRUE(taken) << "a cancellation reported that the platform did not take";
        }
        const Answer again = Ask("POST", "/api/v1/orders/cancel", body);
        EXPECT_EQ(again.status, 200) << again.body;
        EXPECT_NE(again.body.find(R"("cancelled":1)"), std::string::npos) << again.body;
        // A cancelled order leaves the inbox, and no mark of it stays.
        EXPECT_TRUE(InboxRow(order).is_null()) << "the inbox still shows the cancelled order";
        Print("cancellation", f.name, first, again,
              std::string(reported ? "reported cancelled" : "reported not cancelled") +
                  ", writes " + std::to_string(Requests("PATCH", path)));
      });
}

TEST_F(PlatformFaultsTest, ALabelPurchase) {
  const std::vector<std::string> orders = {"DEMO-ORDER-086-[TEST]", "DEMO-ORDER-100-[TEST]",
                                           "DEMO-ORDER-008-[TEST]", "DEMO-ORDER-017-[TEST]",
                                           "DEMO-ORDER-031-[TEST]", "DEMO-ORDER-059-[TEST]"};
  UnderEachFault(
      orders, "POST", "shipments", "/api/v1/shipping/labels",
      [](const std::string& order) { return std::string(R"({"orderNumber":")" + order + R"("})"); },
      [&](const Struck& s) {
        const Fault& f = s.fault;
        const std::string& path = s.path;
        const std::string& body = s.body;
        const Answer& first = s.first;
        // A purchase whose answer did not come is kept as unconfirmed and named
        // so; only a label without a problem is one the platform sold.
        const jsonx::Value label = Parsed(first.body);
        const bool confirmed = first.status / 100 == 2 && label.Find("problem") == nullptr &&
                               label.Find("hasLabel") != nullptr &&
                               label.Find("hasLabel")->bool_value();
        const int taken = f.applied ? Requests("POST", path) : Requests("POST", path) - 1;
        if (confirmed) {
          EXPECT_GE(taken, 1) << "a label reported that the platform did not sell: " << first.body;
        }
        if (!confirmed && first.status / 100 == 2) {
          const jsonx::Value* problem = label.Find("problem");
          ASSERT_NE(problem, nullptr) << first.body;
          EXPECT_EQ(problem->Find("code")->text(), "shipping.shipment_unconfirmed") << first.body;
        }
        // The repeated request buys nothing more.
        const Answer again = Ask("POST", "/api/v1/shipping/labels", body);
        const int purchases = f.applied ? Requests("POST", path) : Requests("POST", path) - 1;
        EXPECT_LE(purchases, 1) << "postage paid twice";
        const jsonx::Value* problem = label.Find("problem");
        Print("label purchase", f.name, first, again,
              std::string(confirmed ? "a confirmed label" : "no confirmed label") +
                  (problem ? " (" + problem->Find("code")->text() + ")" : "") +
                  ", purchases the platform took: " + std::to_string(purchases));
      });
}

}  // namespace
}  // namespace kalvento::app::wiring::platform_faults
