/*
 * Exercises the catalogue, pharmacy, prescription and probe reads against the fixture's test
 * platform. Some tests let that platform answer from data set on it, others replace its answer
 * with handwritten JSON to reach replies that break the rules. The request log then shows which
 * path and query were sent, or that nothing was sent. Error codes are compared as well, because a
 * bad query, a broken answer and a refused key must stay distinguishable.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "internal/integrations/shop/partner.h"
#include "internal/integrations/shop/partner_test_support.h"

namespace kalvento::integrations::shop::partnercatalogtest {
namespace {

using partnertest::HasCode;
using shoptest::Logged;
using shoptest::Override;
using std::chrono::hours;

const ctx::Context kBackground = ctx::Background();

class PartnerCatalogTest : public partnertest::PlatformTest {
 protected:
  // Always pharmacy 7 and prepaid, created the given number of hours after the fixture's start
  // time, so rows with different hours have distinct times.
  PartnerPrescription Rx(std::string id, std::string status, int hour) const {
    return {std::move(id), 7, std::move(status), 1, partnertest::Start() + hours(hour)};
  }
};

TEST_F(PartnerCatalogTest, ProductsFromThePlatform) {
  auto r = Client()->Products(kBackground, owner_);
  ASSERT_TRUE(r) << r.error().Message();
  ASSERT_EQ(r->size(), 2u);
  EXPECT_EQ((*r)[0].id, "p1");
  EXPECT_EQ((*r)[0].kind, domain::inventory::Kind::kFlower);
  EXPECT_TRUE((*r)[0].online);
  EXPECT_EQ((*r)[0].availability_code, 1);
  EXPECT_EQ((*r)[0].vk_price_per_gram, domain::inventory::PricePerGram(950));
  EXPECT_EQ((*r)[1].kind, domain::inventory::Kind::kExtract);
  EXPECT_FALSE((*r)[1].online);
  EXPECT_EQ(platform_.Requests().back().path, std::string(shoptest::kPrefix) + "/partner/catalog");
}

// Each row set is served as the whole catalogue. Accepted cases look only at the first product, so
// the row of interest has to come first.
TEST_F(PartnerCatalogTest, CatalogueRows) {
  struct Case {
    std::string name;
    std::string rows;
    std::string code;  // empty: accepted
    bool online = false;
    int availability = 0;
  };
  // Ids " 2" and "1" still differ after trimming, which makes the first case a mix. In the case
  // without ids, both rows are dropped and the empty remainder is the failure.
  const std::vector<Case> cases = {
      {"two pharmacies", R"([{"id":"a","pharmacy_id":"1"},{"id":"b","pharmacy_id":" 2"}])",
       "partner.catalog_multi_pharmacy"},
      {"rows without pharmacy do not count",
       R"([{"id":"a","pharmacy_id":"1","availibility":2},{"id":"b"}])", "", true, 2},
      {"fraction", R"([{"id":"a","availibility":2.5}])", "", false, 0},
      {"beyond three", R"([{"id":"a","availibility":4}])", "", false, 4},
      {"absent", R"([{"id":"a"}])", "", false, 0},
      {"no ids", R"([{"id":" "},{"name":"x"}])", "inventory.catalog_unavailable"},
      {"null catalogue", "null", "partner.unexpected_response"},
      {"row of another type", R"([{"id":"a","name":5}])", "partner.unexpected_response"},
  };
  auto p = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(R"({"data":{"catalog":)" + c.rows + "}}");
    auto r = p->Products(kBackground, owner_);
    if (!c.code.empty()) {
      EXPECT_TRUE(HasCode(r, *apperr::ParseCode(c.code)));
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ((*r)[0].online, c.online);
    EXPECT_EQ((*r)[0].availability_code, c.availability);
  }
  PartnerOptions o = platform_.ClientOptions();
  // The blanks around the configured path must not reach the request, as the logged path shows
  // below.
  o.catalog_path = " /shop/catalogue ";
  platform_.SetHook([](const Logged&) {
    return std::optional<Override>({.status = 200, .body = R"({"data":{"catalog":[{"id":"a"}]}})"});
  });
  ASSERT_TRUE(partnertest::ClientFor(o)->Products(kBackground, owner_));
  EXPECT_EQ(platform_.Requests().back().path, std::string(shoptest::kPrefix) + "/shop/catalogue");
}

TEST_F(PartnerCatalogTest, PharmaciesAndTheInstanceChoice) {
  // The capitals and the trailing dot are deliberate: the instance URL below spells the same host
  // without them.
  const PartnerPharmacy sued{.id = 7, .name = "Süd", .domain = "Sued.Shop.Test."};
  const PartnerPharmacy nord{.id = 8, .name = "Nord", .domain = "nord.shop.test"};
  platform_.SetPharmacies({sued, nord});
  auto p = Client();
  auto list = p->Pharmacies(kBackground, owner_);
  ASSERT_TRUE(list) << list.error().Message();
  EXPECT_EQ(*list, (std::vector<PartnerPharmacy>{sued, nord}));
  EXPECT_EQ(*SelectPartnerPharmacy(*list, "https://sued.shop.test:8443/api"), sued);
  EXPECT_TRUE(HasCode(SelectPartnerPharmacy(*list, "https://west.shop.test"),
                      apperr::Code("order.source_mismatch")));
  // The same entry twice is ambiguous even though both copies are equal.
  EXPECT_TRUE(HasCode(SelectPartnerPharmacy({sued, sued}, "https://sued.shop.test"),
                      apperr::Code("partner.unexpected_response")));
  EXPECT_TRUE(
      HasCode(SelectPartnerPharmacy(*list, "no url"), apperr::Code("partner.unexpected_response")));

  // In turn: an id used twice, a blank name, and an id that is not positive.
  for (const auto& bad :
       std::vector<std::vector<PartnerPharmacy>>{{sued, {.id = 7, .name = "Doppelt"}},
                                                 {{.id = 9, .name = " "}},
                                                 {{.id = 0, .name = "x"}}}) {
    platform_.SetPharmacies(bad);
    EXPECT_TRUE(
        HasCode(p->Pharmacies(kBackground, owner_), apperr::Code("partner.unexpected_response")));
  }
}

TEST_F(PartnerCatalogTest, PrescriptionQueriesAreCheckedBeforeSending) {
  auto p = Client();
  // One entry for each rule: a size above the limit of 50, an unknown status, a negative page, and
  // an end before its start.
  for (const PartnerPrescriptionQuery& q :
       {PartnerPrescriptionQuery{.page_size = 51}, PartnerPrescriptionQuery{.status = "delivered"},
        PartnerPrescriptionQuery{.page = -1},
        PartnerPrescriptionQuery{.created_from = partnertest::Start(),
        .created_to = partnertest::Start() - hours(1)}}) {
    EXPECT_TRUE(
        HasCode(p->Prescriptions(kBackground, owner_, q), apperr::Code("validation.malformed")));
  }
  // An empty log shows that the queries were refused locally and not by the platform.
  EXPECT_TRUE(platform_.Requests().empty());
  // The start lies 1500 milliseconds after the fixture's start time, so the query must carry the
  // fraction as 01.5 seconds. Page and size are left out here and must go out as 1 and 50.
  auto r = p->Prescriptions(
      kBackground, owner_,
      {.status = "new", .created_from = partnertest::Start() + std::chrono::milliseconds(1500)});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(platform_.Requests().back().query,
            "createdFrom=2026-02-02T09%3A00%3A01.5Z&page=1&pageSize=50&status=new");
  EXPECT_EQ(r->total, 0);
}

TEST_F(PartnerCatalogTest, PrescriptionPagesFollowTheCount) {
  std::vector<PartnerPrescription> all;
  // 120 rows at the default size of 50 make two full pages and a third of 20.
  for (int i = 0; i < 120; ++i) all.push_back(Rx("R-" + std::to_string(i), "new", i));
  platform_.SetPrescriptions(all);
  auto p = Client();
  auto third = p->Prescriptions(kBackground, owner_, {.page = 3});
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(third->page_count, 3);
  ASSERT_EQ(third->prescriptions.size(), 20u);
  // Pages 1 and 2 cover the indexes 0 to 99, so page 3 begins at 100.
  EXPECT_EQ(third->prescriptions[0], all[100]);
  // A page past the end is a valid, empty answer and not an error.
  auto fourth = p->Prescriptions(kBackground, owner_, {.page = 4});
  ASSERT_TRUE(fourth);
  EXPECT_TRUE(fourth->prescriptions.empty());
  // The filter matches the whole number: R-5 must not bring R-50 to R-59 along.
  auto filtered = p->Prescriptions(kBackground, owner_, {.internal_order_id = "R-5"});
  ASSERT_TRUE(filtered);
  EXPECT_EQ(filtered->prescriptions, (std::vector<PartnerPrescription>{all[5]}));
}

TEST_F(PartnerCatalogTest, PrescriptionAnswersMustKeepThePromise) {
  const std::string row = R"({"internalOrderId":"R-1","pharmacyId":7,"status":"new","prepaid":0,)"
                          R"("createdAt":"2026-02-02T10:00:00Z"})";
  // Builds an answer that always claims page 1. Total, page count and size are set separately from
  // the rows so that they can contradict one another.
  const auto page = [](std::string rows, int total, int count, int size = 50) {
    return R"({"data":{"prescriptions":[)" + rows + R"(],"meta":{"pagination":{"page":1,)" +
           R"("pageSize":)" + std::to_string(size) + R"(,"pageCount":)" + std::to_string(count) +
           R"(,"total":)" + std::to_string(total) + "}}}}";
  };
  struct Case {
    std::string name;
    std::string body;
    bool ok;
  };
  std::string missing_prepaid = row;
  // The 12 is the length of the member with its comma, so what remains is still valid JSON and
  // only the missing member can cause the refusal.
  missing_prepaid.replace(missing_prepaid.find(R"("prepaid":0,)"), 12, "");
  // One row of 50 makes one page, so a page count of 2 is wrong. A total of 2 with a single row is
  // one short, and a page size of 20 does not echo the 50 that was asked for.
  const std::vector<Case> cases = {
      {"empty with one page", page("", 0, 1), true},
      {"empty without pages", page("", 0, 0), true},
      {"one row", page(row, 1, 1), true},
      {"prepaid missing", page(missing_prepaid, 1, 1), false},
      {"wrong page count", page(row, 1, 2), false},
      {"too few rows", page(row, 2, 1), false},
      {"other page size", page(row, 1, 1, 20), false},
      {"no pagination", R"({"data":{"prescriptions":[]}})", false},
  };
  auto p = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AnswerWith(c.body);
    auto r = p->Prescriptions(kBackground, owner_, {});
    EXPECT_EQ(r.has_value(), c.ok) << (r ? "" : r.error().Message());
    if (!c.ok) {
      EXPECT_TRUE(HasCode(r, apperr::Code("partner.unexpected_response")));
    }
  }
  // The answer is sound in itself, but its row is new while confirmed was asked for.
  AnswerWith(page(row, 1, 1));
  EXPECT_TRUE(HasCode(p->Prescriptions(kBackground, owner_, {.status = "confirmed"}),
                      apperr::Code("partner.unexpected_response")));
}

TEST_F(PartnerCatalogTest, ProbeCounts) {
  struct Case {
    std::string total;
    Probe want;
  };
  // A fraction is cut off, so 12.9 gives 12. A quoted number is a string and stays unknown,
  // whereas a plain 0 is a known count; 1e400 exceeds the range of a double.
  const std::vector<Case> cases = {
      {"12.9", {12, true}}, {"\"12\"", {0, false}}, {"null", {0, false}},
      {"-1", {0, false}},   {"0", {0, true}},       {"1e400", {0, false}},
  };
  auto p = Client();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    AnswerWith(R"({"data":{"orders":[],"meta":{"pagination":{"total":)" + c.total + "}}}}");
    auto r = p->Probe(kBackground, owner_);
    // Even an unusable total must leave the call successful.
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, c.want);
  }
}

TEST_F(PartnerCatalogTest, ReadAccessNeedsOrdersAndPrescriptions) {
  auto p = Client();
  ASSERT_TRUE(p->CheckReadAccess(kBackground, owner_));
  const auto log = platform_.Requests();
  // Exactly two requests, orders first, each path checked below.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].path, std::string(shoptest::kPrefix) + "/orders");
  EXPECT_EQ(log[1].path, std::string(shoptest::kPrefix) + "/partner/prescriptions");
  EXPECT_EQ(log[1].query, "page=1&pageSize=1");
  // Only prescriptions are refused and the orders probe still passes, so the failure must come
  // from the second read.
  platform_.SetHook([](const Logged& r) -> std::optional<Override> {
    if (!r.path.ends_with("/prescriptions")) return std::nullopt;
    return Override{.status = 403};
  });
  EXPECT_TRUE(HasCode(p->CheckReadAccess(kBackground, owner_), apperr::Code("partner.forbidden")));
}

}  // namespace
}  // namespace kalvento::integrations::shop::partnercatalogtest
