#include "internal/repository/analytics/staff_report_source.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/shipping/stores.h"
#include "internal/repository/weighing/repository.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::analytics {

namespace an = ::kalvento::domain::analytics;
namespace {

namespace wg = domain::weighing;
namespace ship = domain::shipping;

clock::Instant At(std::string_view text) { return clock::ParseRFC3339(text).value(); }

// An empty order or operator leaves that field at its default, which is how the tests get records
// without an order number. The mass is in milligrams, and the default time carries half a second
// so that a report keeping fractions would show.
wg::Record Protocol(std::string_view order, wg::Source source, std::int64_t mg,
                    std::vector<std::string> batches, std::string_view op,
                    clock::Instant at = At("2025-03-07T09:00:00.5Z")) {
  wg::Record r;
  if (!order.empty()) r.order = wg::ParseOrderNumber(order).value();
  r.recorded_at = at;
  if (!op.empty()) r.op = wg::ParseOperator(op).value();
  r.source = source;
  r.measured = wg::Mass(mg);
  for (std::string& b : batches) r.items.push_back(wg::RecordItem{.batch_number = std::move(b)});
  return r;
}

TEST(StaffRecordsTest, ProtocolRecordOf) {
  // The blank batch number in the middle must vanish without leaving a second blank: "A1", "",
  // "B2" gives "A1 B2".
  wg::Record r = Protocol("A-1", wg::Source::kScale, 1'234, {"A1", "", "B2"}, "Anna");
  r.release.signed_by = "Dr. Weber";
  // At offset +01:00 this is 09:00:00.999 UTC. The fraction is cut, not rounded, so 09:00:00Z is
  // expected and not 09:00:01Z.
  r.release.signed_at = At("2025-03-07T10:00:00.999+01:00");
  const an::ProtocolRecord p = ProtocolRecordOf(r);
  EXPECT_EQ(p.signed_by, "Dr. Weber");
  EXPECT_EQ(p.signed_at, "2025-03-07T09:00:00Z");
  EXPECT_EQ(p.recorded_at, "2025-03-07T09:00:00Z");
  EXPECT_EQ(p.batch_number, "A1 B2");
  EXPECT_EQ(p.measured_grams, an::Num::Of(1.234));
  EXPECT_EQ(p.operator_name, "Anna");
  // Each case carries the same 500 mg, so whether grams are set depends on the source alone.
  struct Case {
    wg::Source source;
    bool weighed;
  } cases[] = {{wg::Source::kManual, true},
               {wg::Source::kSimulated, false},
               {wg::Source::kNotWeighed, false},
               {wg::Source::kUnset, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(wg::String(c.source));
    EXPECT_EQ(ProtocolRecordOf(Protocol("A-1", c.source, 500, {}, "")).measured_grams.IsSet(),
              c.weighed);
  }
  // A record that was never given a time yields an empty text, not a formatted zero instant.
  EXPECT_EQ(ProtocolRecordOf(wg::Record{}).recorded_at, "");
}

TEST(StaffRecordsTest, NewestRevisionKeepsTheFirstPlace) {
  // The operator name serves as a label, telling which revision survived and where it stands.
  auto rev = [](std::string_view order, int revision, std::string_view op) {
    wg::Record r = Protocol(order, wg::Source::kScale, 1, {}, op);
    r.revision = revision;
    return r;
  };
  // A's revision 2 takes the place of revision 1 at the front, ahead of the loose record it
  // followed in the input. B's revision 2 comes after revision 3 and is dropped, so the revision
  // number decides and not the later position.
  const auto kept =
      NewestRevisions({rev("A", 1, "first"), rev("", 1, "loose1"), rev("B", 3, "b"),
                       rev("A", 2, "second"), rev("", 1, "loose2"), rev("B", 2, "older")});
  std::vector<std::string> ops;
  for (const wg::Record& r : kept) ops.push_back(r.op.String());
  EXPECT_EQ(ops, (std::vector<std::string>{"second", "loose1", "b", "loose2"}));
}

TEST(StaffRecordsTest, SampleAtTheLimitIsIncomplete) {
  std::vector<wg::Record> many;
  for (int i = 0; i < kStaffRecordLimit; ++i) {
    many.push_back(Protocol("N-" + std::to_string(i), wg::Source::kManual, 1000, {}, "Anna"));
  }
  int asked = 0;
  // Exactly as many records as the limit come back. The source cannot tell whether more exist, so
  // the sample counts as incomplete.
  StaffReportSource source(
      [&](const ctx::Context&, const tenant::ID&,
          int limit) -> errs::Result<std::vector<wg::Record>> {
        asked = limit;
        return many;
      },
      nullptr, nullptr);
  auto report = source.StaffReport(ctx::Background(), tenant::MustParse("nord"));
  ASSERT_TRUE(report);
  EXPECT_EQ(asked, 2000);
  EXPECT_EQ(report->sample, (an::StaffSample{.limit = 2000, .records = 2000, .complete = false}));
  EXPECT_EQ(report->fillings, 2000);
  EXPECT_FALSE(report->operators_included);
  // This journal ignores the tenant and never fails, so the error for an empty tenant has to come
  // from the source's side.
  EXPECT_TRUE(apperr::HasCode(source.StaffReport(ctx::Background(), tenant::ID()).error(),
                              "tenant.unknown"));
}

// Counts the reads of the operator list that reach the store.
class CountingOperators final : public ship::OperatorLogRepository {
 public:
  explicit CountingOperators(std::shared_ptr<ship::OperatorLogRepository> inner)
      : inner_(std::move(inner)) {}
  errs::Result<ship::OperatorList> Operators(const ctx::Context& c, const tenant::ID& t) override {
    // Counted before forwarding, so a read that fails counts too.
    ++reads;
    return inner_->Operators(c, t);
  }
  errs::Result<void> Save(const ctx::Context& c, const tenant::ID& t,
                          const std::vector<ship::OperatorRow>& rows,
                          std::int64_t expected) override {
    return inner_->Save(c, t, rows, expected);
  }
  std::atomic<int> reads = 0;

 private:
  std::shared_ptr<ship::OperatorLogRepository> inner_;
};

class StaffReportStoreTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    // Returning from the base SetUp does not end this one. After a skip or a fatal failure there,
    // the store must not be dereferenced.
    if (IsSkipped() || HasFatalFailure()) return;
    journal_ = std::make_shared<repository::weighing::Repository>(*st_);
    settings_ = std::make_shared<repository::settings::Repository>(*st_);
    operators_ = std::make_shared<CountingOperators>(repository::shipping::NewOperators(*st_));
    log_ = std::make_shared<ship::OperatorLog>(operators_);
  }
  StaffReportSource Source() {
    // The lambdas hold their own shared pointers to the repositories, so the source does not refer
    // back to the fixture.
    return StaffReportSource([j = journal_](const ctx::Context& c, const tenant::ID& t,
                                            int limit) { return j->List(c, t, limit); },
                             log_,
                             [s = settings_](const ctx::Context& c, const tenant::ID& t) {
                               return s->StaffOperatorAnalytics(c, t);
                             });
  }
  // Off is stored as a privacy object without the flag, so a missing flag has to read as off.
  void SwitchOperators(bool on) {
    PutRaw(pharmacy_, store::ParseCollection("settings").value(), "settings",
           on ? R"({"privacy":{"staffOperatorAnalyticsEnabled":true}})" : R"({"privacy":{}})");
  }
  // The assertion returns only from this helper; a test goes on after a failed append.
  void Append(bool replace, const wg::Record& r) {
    auto done = journal_->Append(ctx_, pharmacy_, replace, r);
    ASSERT_TRUE(done) << done.error().Message();
  }

  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  std::shared_ptr<repository::weighing::Repository> journal_;
  std::shared_ptr<repository::settings::Repository> settings_;
  std::shared_ptr<CountingOperators> operators_;
  std::shared_ptr<ship::OperatorLog> log_;
};

TEST_F(StaffReportStoreTest, NothingRecorded) {
  auto report = Source().StaffReport(ctx_, pharmacy_);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(*report, (an::StaffReport{.sample = {.limit = 2000, .records = 0, .complete = true}}));
  EXPECT_EQ(operators_->reads, 0);
}

TEST_F(StaffReportStoreTest, ReportOverTheJournalAndTheShippingLog) {
  SwitchOperators(true);
  // One batch text names three flowers, split at the comma and at the slash.
  wg::Record first = Protocol("A-1", wg::Source::kSimulated, 9'000, {"A1, B2/C3"}, "Anna");
  Append(false, first);
  // The newer revision of A-1 replaces the first one.
  wg::Record second = Protocol("A-1", wg::Source::kManual, 2'500, {"A1, B2/C3"}, "anna",
                               At("2025-03-07T11:00:00Z"));
  Append(true, second);
  Append(false, Protocol("B-2", wg::Source::kScale, 1'000, {}, "Ben"));
  Append(false, Protocol("C-3", wg::Source::kNotWeighed, 0, {}, "Ben"));
  // The two spellings of Carl fall into one row with a count of 2 under the spelling recorded
  // first.
  for (std::string_view name : {"Carl", "carl", "Dora"}) {
    ASSERT_TRUE(log_->Record(ctx_, pharmacy_, name, At("2025-03-08T08:00:00Z"),
                             ship::kDefaultOperatorWindow));
  }

  auto report = Source().StaffReport(ctx_, pharmacy_);
  ASSERT_TRUE(report) << report.error().Message();
  EXPECT_EQ(report->fillings, 3);
  EXPECT_EQ(report->weighed, 2);
  // 2.5 g of the newer A-1 and 1 g of B-2; the simulated 9 g belong to the replaced revision.
  EXPECT_EQ(report->grams, 3.5);
  EXPECT_EQ(report->flowers, 4);  // 3 of A-1, 1 of the weighed B-2, 0 of C-3
  EXPECT_TRUE(report->operators_included);
  // The row reads "anna" because only the newer revision of A-1 is left to name its operator.
  const std::vector<an::OperatorRow> operators = {
      {"Ben", 2, 1, 1, 1, "2025-03-07T09:00:00Z"},
      {"anna", 1, 3, 2.5, 1, "2025-03-07T11:00:00Z"},
  };
  EXPECT_EQ(report->operators, operators);
  const std::vector<an::ShippingRow> shipping = {{"Carl", 2, "2025-03-08T08:00:00Z"},
                                                 {"Dora", 1, "2025-03-08T08:00:00Z"}};
  EXPECT_EQ(report->shipping, shipping);
  EXPECT_EQ(report->shipping_total, 3);
  // The sample counts the records read, both revisions of A-1 included.
  EXPECT_EQ(report->sample.records, 4);
  // Nothing was released, so nobody signed.
  EXPECT_EQ(report->signatures, 0);
  EXPECT_TRUE(report->pharmacists.empty());
}

TEST_F(StaffReportStoreTest, SwitchedOffLeavesTheShippingLogUnread) {
  Append(false, Protocol("A-1", wg::Source::kScale, 1'000, {"A1"}, "Anna"));
  ASSERT_TRUE(log_->Record(ctx_, pharmacy_, "Carl", At("2025-03-08T08:00:00Z"),
                           ship::kDefaultOperatorWindow));
  // Taken after the recording, which goes through the same counted list and may read it.
  const int reads_before = operators_->reads;
  // The pass without settings has to come first, since the stored switch stays for the rest of the
  // test.
  for (bool stored_switch : {false, true}) {
    SCOPED_TRACE(stored_switch ? "switch stored off" : "no settings");
    if (stored_switch) SwitchOperators(false);
    auto report = Source().StaffReport(ctx_, pharmacy_);
    ASSERT_TRUE(report) << report.error().Message();
    EXPECT_FALSE(report->operators_included);
    EXPECT_TRUE(report->operators.empty());
    EXPECT_TRUE(report->shipping.empty());
    EXPECT_EQ(report->fillings, 1);
    EXPECT_EQ(operators_->reads, reads_before);
  }
}

TEST_F(StaffReportStoreTest, FailuresAreReturned) {
  // The settings hold an array where an object is expected. The unreadable switch fails the whole
  // report instead of passing for off.
  PutRaw(pharmacy_, store::ParseCollection("settings").value(), "settings", "[1]");
  auto report = Source().StaffReport(ctx_, pharmacy_);
  ASSERT_FALSE(report);
  EXPECT_TRUE(apperr::HasCode(report.error(), "internal.error"));
}

}  // namespace
}  // namespace kalvento::repository::analytics
