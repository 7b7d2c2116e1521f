/*
 * Runs the paged loaders against scripted sources and pins their limits, error texts, reasons,
 * status filters, cold-cache handling and id matching. A test that loads builds its own source,
 * while the fixture supplies just a background context and a pharmacy id. Setting a list callback
 * replaces the source's answer; setting it back to nullptr makes the source serve its stored rows
 * again. Read and refresh counters add up over calls, so a step that checks one on a used source
 * zeroes it first.
 */
#include "internal/domain/prescriptions/loading.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/domain/prescriptions/prescriptions_test_support.h"

namespace kalvento::domain::prescriptions {
namespace {

using fixtures::Line;
using fixtures::Pharmacy;
using fixtures::Product;
using fixtures::Rx;

// The running number keeps the ids distinct and shows the order: Many(3) gives rx0, rx1 and rx2.
// The rows carry no lines, as the limits depend on row counts alone.
std::vector<Prescription> Many(int n, std::string_view prefix = "rx") {
  std::vector<Prescription> out;
  for (int i = 0; i < n; ++i) out.push_back(Rx(std::string(prefix) + std::to_string(i), {}));
  return out;
}

// The result can be null when the error holds no boundary failure, so a caller asserts that it is
// set before reading its fields.
std::shared_ptr<const BoundaryFailure> Failure(const errs::Error& err) {
  return errs::As<BoundaryFailure>(err);
}

class LoadingTest : public ::testing::Test {
 protected:
  ctx::Context ctx_ = ctx::Background();
  tenant::ID t_ = Pharmacy();
};

TEST_F(LoadingTest, PrescriptionBounds) {
  fixtures::ScriptedSource source;
  // Page 1 announcing 5 pages is refused before page 2 is read.
  source.list_prescriptions = [&](const PageRequest& req) -> errs::Result<PrescriptionPage> {
    // The page is filled to the requested size, which the message below shows to be 50, so the row
    // total is well under its limit and the page count alone decides.
    return PrescriptionPage{.rows = Many(req.page_size), .page_count = 5};
  };
  auto five = LoadNewPrescriptions(ctx_, t_, source);
  ASSERT_FALSE(five);
  EXPECT_EQ(five.error().Message(),
            "prescriptions: prescription_limit_exceeded (pages 5, rows 50, limit 4)");
  EXPECT_EQ(source.prescription_reads, 1);

  // Four pages of 51 rows fail after page 4; later page counts are ignored.
  source.prescription_reads = 0;
  source.list_prescriptions = [&](const PageRequest& req) -> errs::Result<PrescriptionPage> {
    // Page 1 announces 4 pages, which is still allowed, so only the row total can fail: three
    // pages make 153 rows and pass, the fourth makes 204 and exceeds 200. A loader that believed
    // the later count of 1 would stop early.
    return PrescriptionPage{.rows = Many(51), .page_count = req.page == 1 ? 4 : 1};
  };
  auto over = LoadNewPrescriptions(ctx_, t_, source);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().Message(),
            "prescriptions: prescription_limit_exceeded (pages 4, rows 204, limit 200)");
  EXPECT_EQ(source.prescription_reads, 4);
  auto failure = Failure(over.error());
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->reason, Reason(kReasonPrescriptionLimitExceeded));
  EXPECT_EQ(failure->rows, 204);
  // The loader finds a broken limit itself, so there is no underlying error to carry.
  EXPECT_FALSE(failure->err);

  source.list_prescriptions = nullptr;
  // Exactly 200 rows are accepted, so the limit is inclusive. The last id, rx199, shows that the
  // end of the list is kept and stays last.
  source.prescriptions = Many(200);
  auto full = LoadNewPrescriptions(ctx_, t_, source);
  ASSERT_TRUE(full) << full.error().Message();
  EXPECT_EQ(full->size(), 200u);
  EXPECT_EQ(full->back().id, "rx199");

  // No page at all.
  source.list_prescriptions = [](const PageRequest&) -> errs::Result<PrescriptionPage> {
    // A page count of 0 is a failure of the list, not an empty inbox.
    return PrescriptionPage{.rows = {}, .page_count = 0};
  };
  auto zero = LoadNewPrescriptions(ctx_, t_, source);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "prescriptions: prescription_list_unavailable");
  EXPECT_EQ(ReasonOf(zero.error()), Reason(kReasonPrescriptionListUnavailable));
}

TEST_F(LoadingTest, CatalogBounds) {
  fixtures::ScriptedSource source;
  // For the catalogue a page count of 0 has a reason of its own, catalog_invalid, unlike the
  // prescription list.
  source.list_catalog = [](const PageRequest&) -> errs::Result<CatalogPage> {
    return CatalogPage{.fetched_at = {}, .rows = {}, .page_count = 0};
  };
  auto zero = LoadCatalog(ctx_, t_, source);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "prescriptions: catalog_invalid");

  source.list_catalog = nullptr;
  // The stored catalogue has no products. That is an error as well, so a caller does not go on to
  // check prescriptions against an empty index.
  auto empty = LoadCatalog(ctx_, t_, source);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Message(), "prescriptions: catalog_unavailable");

  source.list_catalog = [](const PageRequest& req) -> errs::Result<CatalogPage> {
    // One page above the limit of 40 is enough to fail. The 50 rows in the message are those of
    // the first page, so the announced count is judged before the rest is fetched.
    return CatalogPage{.fetched_at = {},
                       .rows = std::vector<CatalogProduct>(req.page_size, CatalogProduct{}),
                       .page_count = 41};
  };
  auto many = LoadCatalog(ctx_, t_, source);
  ASSERT_FALSE(many);
  EXPECT_EQ(many.error().Message(),
            "prescriptions: catalog_limit_exceeded (pages 41, rows 50, limit 40)");
}

TEST_F(LoadingTest, FetchFailuresAndCancellation) {
  fixtures::ScriptedSource source;
  source.list_prescriptions = [](const PageRequest&) -> errs::Result<PrescriptionPage> {
    return errs::Fail(errs::New("dashboard: 502"));
  };
  auto failed = LoadNewPrescriptions(ctx_, t_, source);
  ASSERT_FALSE(failed);
  // The cause is appended to the reason, so the source's own text stays readable.
  EXPECT_EQ(failed.error().Message(),
            "prescriptions: prescription_list_unavailable: dashboard: 502");

  // A fetch that fails by cancellation, and a context ended before the read.
  source.list_prescriptions = [](const PageRequest&) -> errs::Result<PrescriptionPage> {
    // The context passed in is still live here. The reason comes from the wrapped error, which
    // must therefore stay in the chain for both checks below.
    return errs::Fail(errs::Errorf("dashboard: %w", ctx::kDeadlineExceeded));
  };
  auto late = LoadNewPrescriptions(ctx_, t_, source);
  ASSERT_FALSE(late);
  EXPECT_EQ(ReasonOf(late.error()), Reason(kReasonCancelled));
  EXPECT_TRUE(errs::Is(late.error(), ctx::kDeadlineExceeded));

  auto [cancelled, cancel] = ctx::WithCancel(ctx_);
  cancel();
  // With the failing callback gone, the ended context is the one thing left that can stop the
  // load; zero reads show it is checked before the first fetch.
  source.list_prescriptions = nullptr;
  source.prescription_reads = 0;
  auto none = LoadNewPrescriptions(cancelled, t_, source);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Message(), "prescriptions: cancelled: context canceled");
  EXPECT_TRUE(errs::Is(none.error(), ctx::kCanceled));
  EXPECT_EQ(source.prescription_reads, 0);

  // An error without a boundary failure in it falls back to the general reason.
  EXPECT_EQ(ReasonOf(errs::New("other")), Reason(kReasonAcceptanceFailed));
}

TEST_F(LoadingTest, FiltersOfTheLoaders) {
  fixtures::ScriptedSource plain;
  fixtures::InboxScriptedSource inbox;
  Prescription pending = Rx("pending", {});
  pending.status_pending = true;
  Prescription done = Rx("done", {});
  done.status = kStatusConfirmed;
  // One row for each filter: a new one, a pending one, a confirmed one, a blank id and an id of
  // 129 characters. The last two are missing from all results below, the full inbox included.
  const std::vector<Prescription> rows = {Rx("a", {}), pending, done, Rx(" \t", {}),
                                          Rx(std::string(129, 'x'), {})};
  plain.prescriptions = rows;
  inbox.prescriptions = rows;
  // Keeps the loader's order, so the comparisons below check order as well as content.
  auto ids = [](const errs::Result<std::vector<Prescription>>& got) {
    std::vector<std::string> out;
    for (const Prescription& p : got.value()) out.push_back(p.id);
    return out;
  };
  EXPECT_EQ(ids(LoadNewPrescriptions(ctx_, t_, plain)), std::vector<std::string>{"a"});
  EXPECT_EQ(ids(LoadPrescriptionInbox(ctx_, t_, plain, nullptr)),
            (std::vector<std::string>{"a", "pending"}));
  // With the inbox named, the confirmed row appears too.
  EXPECT_EQ(ids(LoadPrescriptionInbox(ctx_, t_, inbox, &inbox)),
            (std::vector<std::string>{"a", "pending", "done"}));
  // A source that keeps an inbox nobody named is read like any other.
  EXPECT_EQ(ids(LoadPrescriptionInbox(ctx_, t_, inbox, nullptr)),
            (std::vector<std::string>{"a", "pending"}));
}

TEST_F(LoadingTest, ColdCacheLeadsToExactlyOneRefresh) {
  // The same object is passed as source and as refresher, so a refresh can change what the next
  // load reads.
  fixtures::RefreshingSource source;
  source.prescriptions = {Rx("a", {Line("1", "1")})};
  source.catalog = {Product("p", "1", "P", "5")};
  source.cold_catalog = true;
  auto inputs = LoadAcceptanceInputs(ctx_, t_, source, &source);
  ASSERT_TRUE(inputs) << inputs.error().Message();
  // The confirmation step reads this flag to avoid a second refresh, so it must be set when the
  // cold cache has already forced one.
  EXPECT_TRUE(inputs->refreshed);
  EXPECT_EQ(source.refreshes, 1);
  EXPECT_EQ(inputs->prescriptions.size(), 1u);
  EXPECT_NE(inputs->index.Row("p"), nullptr);

  // A second cold answer after the refresh is returned, not retried.
  source.refreshes = 0;
  // This callback stays cold whatever the refresh does, so a loader that retried until warm would
  // not end.
  source.list_catalog = [](const PageRequest&) -> errs::Result<CatalogPage> {
    return errs::Fail(fixtures::ScriptedSource::Cold());
  };
  auto still_cold = LoadAcceptanceInputs(ctx_, t_, source, &source);
  ASSERT_FALSE(still_cold);
  EXPECT_EQ(source.refreshes, 1);
  EXPECT_EQ(ReasonOf(still_cold.error()), Reason(kReasonCatalogUnavailable));

  // Without a refresher a cold cache is a misconfiguration, also for a
  // source that could refresh but was not named to.
  fixtures::ScriptedSource plain;
  plain.cold_prescriptions = true;
  fixtures::RefreshingSource unnamed;
  unnamed.cold_prescriptions = true;
  // The cast gives both pointers one type, which the braced list needs. Both sources are loaded
  // with a null refresher.
  for (fixtures::ScriptedSource* cold :
       {&plain, static_cast<fixtures::ScriptedSource*>(&unnamed)}) {
    auto misconfigured = LoadAcceptanceInputs(ctx_, t_, *cold, nullptr);
    ASSERT_FALSE(misconfigured);
    EXPECT_TRUE(errs::Is(misconfigured.error(), kErrCycleMisconfigured));
    EXPECT_EQ(ReasonOf(misconfigured.error()), Reason(kReasonAcceptanceFailed));
  }
  EXPECT_EQ(unnamed.refreshes, 0);

  // Warm caches are read once, without a refresh.
  fixtures::RefreshingSource warm;
  warm.prescriptions = source.prescriptions;
  warm.catalog = source.catalog;
  auto direct = LoadAcceptanceInputs(ctx_, t_, warm, &warm);
  ASSERT_TRUE(direct);
  EXPECT_FALSE(direct->refreshed);
  EXPECT_EQ(warm.refreshes, 0);
}

TEST_F(LoadingTest, IdentityHelpers) {
  // Ids are compared with their case, and blanks around them are ignored.
  EXPECT_FALSE(SamePrescriptionID("Rx-1", "rx-1"));
  // An empty id matches nothing, not even another empty one.
  EXPECT_FALSE(SamePrescriptionID("", ""));
  EXPECT_TRUE(SamePrescriptionID("rx-1", " rx-1 "));

  Prescription pending = Rx("p", {});
  pending.status_pending = true;
  // The first two ids are equal once trimmed, so "dup" is ambiguous and yields nothing instead of
  // the first hit.
  const std::vector<Prescription> list = {Rx("dup", {}), Rx(" dup ", {}), pending, Rx("one", {})};
  EXPECT_EQ(FindUniqueNew(list, "dup"), nullptr);
  EXPECT_EQ(FindUniqueNew(list, "p"), nullptr);
  // The result points into the list itself, so it is valid only as long as the list is.
  EXPECT_EQ(FindUniqueNew(list, "one"), &list[3]);
  EXPECT_EQ(FindUniqueNew(list, "ONE"), nullptr);
}

}  // namespace
}  // namespace kalvento::domain::prescriptions
