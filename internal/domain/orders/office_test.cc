/*
 * Checks the names an office row shows, the filtering and searching of office rows, the reuse of
 * folded search texts and the choice between an inbox read and a whole-list read. Row builds the
 * sample rows and Kept reduces a filter's result to order numbers, so the expected lists check the
 * order of the rows as well as the choice. Tables of cases each set up a fresh filter. The folding
 * test plants marker texts to tell a reused fold from a new one.
 */
#include "internal/domain/orders/office.h"

#include <gtest/gtest.h>

#include "internal/domain/orders/office_rows.h"
#include "internal/domain/orders/orders_test_support.h"

namespace kalvento::domain::orders {
namespace {

using namespace std::chrono_literals;

// A fixed instant, so that the ages in the tests do not hang on the clock of the machine.
const clock::Instant kOfficeNow = std::chrono::sys_days(std::chrono::year(2026) / 5 / 4) + 10h;

// Fills the Order base from the fixture and leaves the office's own members at their defaults, for
// each test to set. Rows are ten days old, so a test of minimum age sets its own creation time.
OfficeRow Row(std::string_view number) {
  OfficeRow r;
  static_cast<Order&>(r) = fixtures::MakeOrder(number, kStatusConfirmed);
  r.created_at = kOfficeNow - 24h * 10;
  return r;
}

// Filters at kOfficeNow and keeps just the order numbers, in the order FilterOffice returns them.
std::vector<std::string> Kept(const std::vector<OfficeRow>& rows, const OfficeFilter& f) {
  std::vector<std::string> out;
  for (const OfficeRow& r : FilterOffice(rows, kOfficeNow, f)) out.push_back(r.number.String());
  return out;
}

TEST(OfficeRowTest, NamesAndDeliveryName) {
  OfficeRow anna = Row("A-1");
  // Blanks around the names and the city must not reach the shown texts.
  anna.first_name = " Anna ";
  anna.city = " K\xC3\xB6ln ";
  EXPECT_EQ(anna.FullName(), "Anna");
  // Without a last name the search name is the first name and the city; once a last name is set
  // and the city is blank, no comma is left behind.
  EXPECT_EQ(anna.SearchName(), "Anna, K\xC3\xB6ln");
  anna.last_name = "M\xC3\xBCller\t";
  EXPECT_EQ(anna.CustomerName(), "Anna M\xC3\xBCller");
  EXPECT_EQ(anna.DisplayName(), "Anna M\xC3\xBCller");
  anna.city = "  ";
  EXPECT_EQ(anna.SearchName(), "Anna M\xC3\xBCller");
  OfficeRow nameless = Row("A-2");
  nameless.city = "Berlin";
  // With no name at all the city stands alone, without a leading comma.
  EXPECT_EQ(nameless.SearchName(), "Berlin");

  // The word is trimmed and matched by case: " machine " is known, "Express" is not. The word
  // "delivery" leaves the choice to the channel, so it gives "standard" for shipping and "pickup"
  // for pickup.
  struct Case {
    std::string delivery;
    Channel channel;
    std::string name;
  } cases[] = {
      {"expressplus", kChannelShipping, "express"}, {" machine ", kChannelUnknown, "machine"},
      {"pickup", kChannelShipping, "pickup"},       {"delivery", kChannelShipping, "standard"},
      {"delivery", kChannelPickup, "pickup"},       {"", Channel(), "unknown"},
      {"Express", kChannelUnknown, "unknown"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.delivery);
    OfficeRow r = Row("A-3");
    r.delivery = c.delivery;
    r.channel = c.channel;
    EXPECT_EQ(r.DeliveryName(), c.name);
  }
}

TEST(FilterOfficeTest, PaymentPrescriptionStatusAndDeliveryCriteria) {
  std::vector<OfficeRow> rows;
  const PaymentStatus payments[] = {PaymentStatus(), kPaymentOpen,      kPaymentReceived,
                                    kPaymentBilled,  kPaymentPaid,      kPaymentUnpaid,
                                    kPaymentUnknown, kPaymentInitiated, kPaymentCancelled};
  // The index sets every criterion at once, so the expected lists can be worked out by hand: P-7
  // is initiated, has prescription code 7 % 5 = 2, is in process and has the type "STANDARD".
  for (std::size_t i = 0; i < std::size(payments); ++i) {
    OfficeRow r = Row("P-" + std::to_string(i));
    r.payment = payments[i];
    r.prescription = PrescriptionStatus(static_cast<std::uint8_t>(i % 5));
    r.status = i % 2 == 0 ? kStatusConfirmed : kStatusInProcess;
    r.delivery_type = i < 3 ? "MACHINE" : "STANDARD";
    // Only P-0 has a delivery method beside its type "MACHINE". The case for that delivery value
    // keeps P-1 and P-2 but not P-0, so a method goes before the type.
    r.delivery_method = i == 0 ? "DHL" : "";
    rows.push_back(r);
  }
  using V = std::vector<std::string>;
  // The setters capture nothing, which lets the lambdas convert to plain function pointers.
  struct Case {
    const char* name;
    void (*set)(OfficeFilter&);
    V kept;
  } cases[] = {
      {"paid", [](OfficeFilter& f) { f.payment = "paid"; }, V{"P-2", "P-3", "P-4"}},
      {"unpaid", [](OfficeFilter& f) { f.payment = "unpaid"; }, V{"P-1", "P-5"}},
      {"unknown payment", [](OfficeFilter& f) { f.payment = "unknown"; }, V{"P-0", "P-6"}},
      {"initiated", [](OfficeFilter& f) { f.payment = "initiated"; }, V{"P-7"}},
      {"Paid", [](OfficeFilter& f) { f.payment = "Paid"; }, V{}},
      // Prescription codes cycle 0..4: received (2) and ok (3).
      {"prescription received", [](OfficeFilter& f) { f.prescription = "received"; },
       V{"P-2", "P-3", "P-7", "P-8"}},
      {"prescription open", [](OfficeFilter& f) { f.prescription = "open"; }, V{"P-1", "P-6"}},
      {"prescription unknown", [](OfficeFilter& f) { f.prescription = "unknown"; },
       V{"P-0", "P-4", "P-5"}},
      {"status inprocess", [](OfficeFilter& f) { f.status = kStatusInProcess; },
       V{"P-1", "P-3", "P-5", "P-7"}},
      {"status 13 filters nothing", [](OfficeFilter& f) { f.status = kStatusUnrecognised; },
       Kept(rows, {})},
      {"source delivery value", [](OfficeFilter& f) { f.delivery_value = "MACHINE"; },
       V{"P-1", "P-2"}},
      {"delivery name", [](OfficeFilter& f) { f.delivery = "unknown"; }, Kept(rows, {})},
      {"both criteria",
       [](OfficeFilter& f) {
         f.payment = "paid";
         // Criteria are joined by and: paid keeps P-2, P-3 and P-4, received keeps P-2, P-3, P-7
         // and P-8, which leaves P-2 and P-3.
         f.prescription = "received";
       },
       V{"P-2", "P-3"}},
  };
  // Some cases expect whatever an empty filter keeps, so it must first be shown that an empty
  // filter drops no row.
  ASSERT_EQ(Kept(rows, {}).size(), rows.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfficeFilter f;
    c.set(f);
    EXPECT_EQ(Kept(rows, f), c.kept);
  }
}

TEST(FilterOfficeTest, MinimumAgeAndQuery) {
  OfficeRow young = Row("A-1001");
  // The two ages lie on either side of three days: 71 hours is too young, and exactly 72 hours is
  // already enough.
  young.created_at = kOfficeNow - 71h;
  young.last_name = "M\xC3\xBCller";
  OfficeRow old = Row("B-2002");
  old.created_at = kOfficeNow - 72h;
  old.city = "Berlin";
  OfficeRow undated = Row("C-3003");
  // A row without a creation time fails a minimum of three days, although the zero instant lies
  // far back; with a minimum of 0 it is kept.
  undated.created_at = clock::kZeroInstant;
  const std::vector<OfficeRow> rows = {young, old, undated};
  using V = std::vector<std::string>;
  struct Case {
    const char* name;
    void (*set)(OfficeFilter&);
    V kept;
  } cases[] = {
      {"three days", [](OfficeFilter& f) { f.min_age_days = 3; }, V{"B-2002"}},
      {"no minimum", [](OfficeFilter& f) { f.min_age_days = 0; }, V{"A-1001", "B-2002", "C-3003"}},
      {"capitals with blanks", [](OfficeFilter& f) { f.query = " M\xC3\x9CLLER\t"; }, V{"A-1001"}},
      {"city of a nameless customer", [](OfficeFilter& f) { f.query = "berlin"; }, V{"B-2002"}},
      {"inside the number", [](OfficeFilter& f) { f.query = "10"; }, V{"A-1001"}},
      {"number in lower case", [](OfficeFilter& f) { f.query = "c-3"; }, V{"C-3003"}},
      {"blank query", [](OfficeFilter& f) { f.query = " \xE2\x80\xA8 "; },
       V{"A-1001", "B-2002", "C-3003"}},
      {"age and query",
       [](OfficeFilter& f) {
         f.min_age_days = 3;
         // Only the young row matches this name and only the old one is of age, so together they
         // keep nothing.
         f.query = "m\xC3\xBCller";
       },
       V{}},
  };
  // The rows' texts folded once answer every search the same.
  const std::vector<FoldedOfficeRow> folds = FoldOfficeRows(rows);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OfficeFilter f;
    c.set(f);
    EXPECT_EQ(Kept(rows, f), c.kept);
    // The same filter runs a second time through a matcher and the prepared folds. Fold i belongs
    // to row i, so both lists must keep the same order.
    const OfficeMatcher match(f);
    V prepared;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (match.Keep(kOfficeNow, rows[i], folds[i])) prepared.push_back(rows[i].number.String());
    }
    EXPECT_EQ(prepared, c.kept);
  }
}

// Refolding after a change takes the earlier folds of the rows whose
// number and names stayed, in their place or moved (a marker fold shows it
// was taken, not made again), and folds the others: a renamed row, a new
// one, another order with the same names in an earlier row's place.
TEST(FoldOfficeRowsTest, RefoldingTakesTheUnchangedRowsFoldsAndFoldsTheChangedOnes) {
  // Each earlier row meets a different change: anna moves, bert is renamed, carl's place goes to
  // another order and dora stays put.
  OfficeRow anna = Row("A-1");
  anna.first_name = "Anna";
  anna.last_name = "Müller";
  OfficeRow bert = Row("A-2");
  bert.last_name = "Brandt";
  OfficeRow carl = Row("A-4");
  carl.last_name = "Claas";
  OfficeRow dora = Row("A-5");
  dora.last_name = "Dorn";
  const std::vector<OfficeRow> earlier = {anna, bert, carl, dora};
  const std::vector<FoldedOfficeRow> marked = {
      {"kept-1", "kept-1"}, {"kept-2", "kept-2"}, {"kept-4", "kept-4"}, {"kept-5", "kept-5"}};
  // Same number and same place as bert, but another last name, so the marker "kept-2" must not
  // come back.
  OfficeRow renamed = bert;
  renamed.last_name = "Brandt-Özdemir";
  OfficeRow added = Row("A-3");
  added.city = "Köln";
  // Goes from place 0 to place 4 with its number and names unchanged, so its fold has to be found
  // away from its old place.
  OfficeRow moved = anna;
  moved.status = kStatusInProcess;  // not a text the search folds
  // Stands in carl's place with carl's last name; only the number tells the two apart.
  OfficeRow twin = Row("A-9");
  twin.last_name = carl.last_name;
  const std::vector<OfficeRow> rows = {added, renamed, twin, dora, moved};
  const std::vector<FoldedOfficeRow> refolded = RefoldOfficeRows(rows, earlier, marked);
  // Folds made from nothing give the expected texts for the rows that must be folded again.
  const std::vector<FoldedOfficeRow> fresh = FoldOfficeRows(rows);
  // Stops the test here on a wrong size, since the checks below index up to 4.
  ASSERT_EQ(refolded.size(), 5u);
  EXPECT_EQ(refolded[0].name(), fresh[0].name());
  EXPECT_EQ(refolded[1].name(), fresh[1].name());
  EXPECT_EQ(refolded[1].number(), "a-2");
  EXPECT_EQ(refolded[2].number(), "a-9");
  EXPECT_EQ(refolded[2].name(), fresh[2].name());
  EXPECT_EQ(refolded[3].number(), "kept-5");
  EXPECT_EQ(refolded[4].number(), "kept-1");
  EXPECT_EQ(refolded[4].name(), "kept-1");
}

// An office reader that could read its whole list at once: its inbox is
// the first row, its whole list every row.
class WholeOffice final : public OfficeReader, public OfficeSnapshotReader {
 public:
  errs::Result<std::vector<OfficeRow>> OfficeOrders(const ctx::Context&, const tenant::ID&,
                                                    clock::Instant, const OfficeFilter&) override {
    // Needs at least one row, as front() of an empty vector is undefined.
    return std::vector<OfficeRow>{rows.front()};
  }
  errs::Result<std::vector<OfficeRow>> OfficeSnapshotRows(const ctx::Context&, const tenant::ID&,
                                                          clock::Instant) override {
    return rows;
  }
  // Two rows, so that the inbox and the whole list give different answers.
  std::vector<OfficeRow> rows{Row("A-1"), Row("A-2")};
};

// The whole list is read only where it is named beside the reader, from
// whatever object names it.
TEST(ReadOfficeSnapshotRowsTest, TheWholeListIsReadOnlyWhereNamed) {
  WholeOffice office;
  WholeOffice other;
  // A third row tells this object's list from the reader's own, which has two.
  other.rows.push_back(Row("A-3"));
  // The reader is office in each call; only the named snapshot varies.
  const auto read = [&](OfficeSnapshotReader* snapshot) {
    std::vector<std::string> out;
    const auto rows = ReadOfficeSnapshotRows(ctx::Background(), fixtures::Pharmacy(), office,
                                             snapshot, kOfficeNow);
    EXPECT_TRUE(rows) << rows.error().Message();
    // EXPECT_TRUE lets the test run on after a failure, so the rows are read only when there are
    // some.
    if (rows) {
      for (const OfficeRow& r : *rows) out.push_back(r.number.String());
    }
    return out;
  };
  EXPECT_EQ(read(nullptr), (std::vector<std::string>{"A-1"}));
  // Three rows can only come from other, which shows that the reader is not asked when a snapshot
  // is named.
  EXPECT_EQ(read(&other), (std::vector<std::string>{"A-1", "A-2", "A-3"}));
}

}  // namespace
}  // namespace kalvento::domain::orders
