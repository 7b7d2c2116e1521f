// Prescription assignment against the test dashboard: both lookups must
// name one record each, the write and its refusals, and the patch of the
// held list once the dashboard shows the link.

#include "internal/domain/prescriptions/assignment.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/session.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::telemedicine {

namespace rx = domain::prescriptions;

namespace assignment_test {

using dashboardtest::Fixture;
using dashboardtest::LookupAnswer;
namespace shoptest = shop::shoptest;

// Written out as a literal, so the write test fails if the adapter's path moves away from it.
constexpr std::string_view kWrite = "/api/account/dashboard/prescription";

// The id is a JSON number here, yet the adapter must match it with the text "4711". The prepaid
// value "1" is one that must not read as true.
const std::string kRx =
    R"({"id":4711,"partnerId":"RX-1","orderNr":"","userName":"Erika M","prepaid":"1",)"
    R"("status":"confirmed","reservation":"new","createdAt":"2026-09-20T10:00:00Z"})";
// Names another prescription, so a read with this order does not touch the held list. The missing
// first name exercises the trimming of the customer's name.
const std::string kOrder =
    R"({"orderNr":"B-9","prescriptionId":"other","customer":{"lastName":"Muster"}})";

// The complete response bodies for the two lookups.
struct Answers {
  std::string prescriptions;
  std::string orders;
};

// Answers both lookups with fixed bodies. The hook captures the paths and the answers by value,
// since it runs after this function has returned. The prescription view is answered only when the
// body holds "logicOperator", which a lookup always sends; any other request is left to the
// fixture.
void Serve(Fixture& f, const Answers& a) {
  const std::string rx_path = f.ViewOf("prescriptions/prescriptions");
  const std::string order_path = f.ViewOf("orders/orders");
  f.platform.SetHook([=](const shoptest::Logged& r) -> std::optional<shoptest::Override> {
    if (r.path == rx_path && r.body.contains("logicOperator")) {
      return shoptest::Override{.body = a.prescriptions, .unhandled = true};
    }
    if (r.path == order_path) return shoptest::Override{.body = a.orders, .unhandled = true};
    return std::nullopt;
  });
}

// Every refused case spoils one record and leaves the other valid, so the refusal can be traced to
// that one flaw. The total counts as much as the rows: one row with a total of 2, or with no
// total, is not a single match.
TEST(AssignmentReadTest, BothRecordsMustBeUnambiguous) {
  const struct {
    const char* name;
    Answers answers;
    std::string number;
  } refused[] = {
      {"two prescription rows",
       {LookupAnswer({kRx, kRx}, "2"), LookupAnswer({kOrder}, "1")},
       "RX-1"},
      {"total 2 with one row", {LookupAnswer({kRx}, "2"), LookupAnswer({kOrder}, "1")}, "RX-1"},
      {"no total", {LookupAnswer({kRx}, "null"), LookupAnswer({kOrder}, "1")}, "RX-1"},
      {"error absent",
       {R"({"data":{"data":[)" + kRx + R"(],"meta":{"pagination":{"total":1}}}})",
        LookupAnswer({kOrder}, "1")},
       "RX-1"},
      {"partnerId with a trailing blank",
       {LookupAnswer({R"({"id":"4711","partnerId":"RX-1 "})"}, "1"), LookupAnswer({kOrder}, "1")},
       "RX-1"},
      {"order of another number",
       {LookupAnswer({kRx}, "1"), LookupAnswer({R"({"orderNr":"B-90"})"}, "1")},
       "RX-1"},
  };
  // A new fixture for each case keeps the session and the logged requests of one case out of the
  // next.
  for (const auto& tc : refused) {
    Fixture f;
    Serve(f, tc.answers);
    auto got = f.adapter->ReadAssignment(f.c, f.pharmacy, "4711", tc.number, "B-9");
    ASSERT_FALSE(got) << tc.name;
    EXPECT_TRUE(errs::Is(got.error(), domain::prescriptions::kErrAssignmentChanged))
        << tc.name << ": " << got.error().Message();
  }

  // An order the dashboard does not know is told apart from a changed one.
  {
    Fixture unknown;
    Serve(unknown, {LookupAnswer({kRx}, "1"), LookupAnswer({}, "0")});
    auto none = unknown.adapter->ReadAssignment(unknown.c, unknown.pharmacy, "4711", "RX-1", "B-9");
    ASSERT_FALSE(none);
    EXPECT_TRUE(errs::Is(none.error(), domain::prescriptions::kErrAssignmentOrderNotFound))
        << none.error().Message();
  }

  Fixture f;
  Serve(f, {LookupAnswer({kRx}, "1"), LookupAnswer({kOrder}, "1")});
  auto got = f.adapter->ReadAssignment(f.c, f.pharmacy, "4711", "RX-1", "B-9");
  ASSERT_TRUE(got) << got.error().Message();
  // The linked order number is left at its default because the prescription's orderNr is empty.
  EXPECT_EQ(*got, (domain::prescriptions::AssignmentState{.prescription_id = "4711",
                                                          .prescription_number = "RX-1",
                                                          .order_number = "B-9",
                                                          .order_prescription_id = "other",
                                                          .prescription_customer = "Erika M",
                                                          .order_customer = "Muster",
                                                          .status = "confirmed",
                                                          .prepaid = false}));
  // One request in all: the read finds its prescription with a single lookup and does not crawl
  // the view. The body is compared as text, so the order of its members is fixed too.
  const auto requests = f.platform.RequestsTo(f.ViewOf("prescriptions/prescriptions"));
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0].body.contains(
      R"("filters":{"items":[{"field":"partnerId","operator":"contains","value":"RX-1"}],)"
      R"("logicOperator":"and","quickFilterValues":[],"quickFilterLogicOperator":"and"})"))
      << requests[0].body;
  EXPECT_FALSE(f.adapter->ReadAssignment(f.c, f.pharmacy, "4711", "", "B-9"));
}

// Runs the same read twice over a list placed in the session by hand: first the row takes the
// dashboard's values, then, marked as pending, it must keep its own.
TEST(AssignmentReadTest, ALinkShownPatchesTheHeldRowButNotAPendingOne) {
  Fixture f;
  {
    // The block ends the lock before the read starts, as the patch takes the same lock.
    Session& s = f.Own();
    sync::MutexLock lock(s.state);
    // The first row carries the number RX-1, which the patch compares with the row read; the
    // second must survive untouched in count.
    s.cached_rows = {rx::Prescription{.id = "4711", .status = "new", .prescription_number = "RX-1"},
                     rx::Prescription{.id = "9", .status = "new"}};
    // Any time but zero marks the list as held. This one is checked again below, to show that a
    // patch does not make the list look newly fetched.
    s.cached_rows_at = clock::Instant(std::chrono::seconds(5));
  }
  // The order names prescription 4711, which is what sets off the patch.
  const std::string linked =
      R"({"orderNr":"B-9","prescriptionId":"4711","customer":{"firstName":"E","lastName":"M"}})";
  Serve(f, {LookupAnswer({kRx}, "1"), LookupAnswer({linked}, "1")});
  auto got = f.adapter->ReadAssignment(f.c, f.pharmacy, "4711", "RX-1", "B-9");
  ASSERT_TRUE(got) << got.error().Message();
  EXPECT_EQ(got->order_customer, "E M");
  // The inbox does not narrow by status, so the row still shows after its status went from new to
  // confirmed.
  auto inbox = f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {});
  ASSERT_TRUE(inbox);
  ASSERT_EQ(inbox->rows.size(), 2u);
  EXPECT_EQ(inbox->rows[0].customer_name, "Erika M");
  EXPECT_EQ(f.Pharmacy().caches.PrescriptionsFetchedAt(), clock::Instant(std::chrono::seconds(5)));

  {
    Session& s = f.Own();
    sync::MutexLock lock(s.state);
    // A name the dashboard does not send, so overwriting the pending row would show at once.
    s.cached_rows[0].customer_name = "held";
    s.cached_rows[0].status_pending = true;
  }
  ASSERT_TRUE(f.adapter->ReadAssignment(f.c, f.pharmacy, "4711", "RX-1", "B-9"));
  EXPECT_EQ(f.adapter->ListPrescriptionInbox(f.c, f.pharmacy, {})->rows[0].customer_name, "held");
}

TEST(AssignmentWriteTest, WritesRefusalsAndTestMode) {
  Fixture f;
  // No prescription number is set: the write needs just the id, the order number and the status.
  const domain::prescriptions::AssignmentState state{
      .prescription_id = "4711", .order_number = "B-9", .status = "confirmed"};
  f.platform.Script("PUT", std::string(kWrite),
                    shoptest::Override{.body = R"({"error":false})", .unhandled = true});
  ASSERT_TRUE(f.adapter->WriteAssignment(f.c, f.pharmacy, state));
  const auto sent = f.platform.RequestsTo(kWrite);
  ASSERT_EQ(sent.size(), 1u);
  // The id member is spelled prescription_id in the write, unlike the prescriptionId of an order
  // that was read.
  EXPECT_EQ(sent[0].body, R"({"orderNr":"B-9","prescription_id":"4711","status":"confirmed"})");

  // A readable answer whose error member is true has to come back as a refusal.
  f.platform.Script("PUT", std::string(kWrite),
                    shoptest::Override{.body = R"({"error":true})", .unhandled = true});
  auto refused = f.adapter->WriteAssignment(f.c, f.pharmacy, state);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), domain::prescriptions::kErrAssignmentNotConfirmed));
  // Without a status the state is refused before any request, so the scripted answer plays no
  // part.
  auto incomplete = state;
  incomplete.status = "";
  EXPECT_TRUE(errs::Is(f.adapter->WriteAssignment(f.c, f.pharmacy, incomplete).error(),
                       domain::prescriptions::kErrAssignmentChanged));

  Fixture test_mode;
  // The adapter is rebuilt on the same fixture with test mode on, so the request log checked below
  // would show a write that slipped through.
  test_mode.adapter = test_mode.Make([](VododediOptions& o) { o.test_mode = true; });
  auto off = test_mode.adapter->WriteAssignment(test_mode.c, test_mode.pharmacy, state);
  ASSERT_FALSE(off);
  EXPECT_TRUE(errs::Is(off.error(), domain::prescriptions::kErrAssignmentUnavailable));
  EXPECT_TRUE(test_mode.platform.RequestsTo(kWrite).empty());
}

}  // namespace assignment_test
}  // namespace kalvento::integrations::telemedicine
