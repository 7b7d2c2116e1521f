// The weighing wiring over the application's store on PostgreSQL: the
// repository and service, the operators the station tokens name over the
// staff records, and weighing's orders from the shop bound to a pharmacy.

#include "app/balance/weighing_wiring.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "internal/domain/orders/order_error.h"
#include "internal/domain/staff/service.h"
#include "internal/domain/weighing/completion.h"
#include "internal/integrations/release/qes_verifier.h"
#include "internal/integrations/release/signer.h"
#include "internal/integrations/shop/adapters_test_support.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/settings/repository.h"
#include "internal/repository/settings/staff_records.h"
#include "internal/repository/weighing/repository.h"
#include "internal/repository/weighing/weighing_test_support.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::app::balance {
namespace {

namespace wg = domain::weighing;
namespace shop = integrations::shop;

constexpr std::string_view kStaffKey = "0123456789abcdef0123456789abcdef";

class BalanceRuntimeWeighingTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    records_ = std::make_shared<repository::settings::StaffRecords>(
        std::make_shared<repository::settings::Repository>(*st_));
  }

  std::string Token(std::string account, const tenant::ID& pharmacy) {
    auto token =
        tokens_.Issue(auth::StaffIdentity{.account_id = std::move(account), .tenant = pharmacy});
    EXPECT_TRUE(token) << token.error().Message();
    return token ? *token : "";
  }

  const tenant::ID nord_ = tenant::MustParse("nord");
  const tenant::ID sued_ = tenant::MustParse("sued");
  const auth::StaffSigner tokens_ = auth::NewStaffSigner(kStaffKey).value();
  std::shared_ptr<repository::settings::StaffRecords> records_;
};

// A pool whose one shop answers every pharmacy.
class OneShop final : public ShopPool {
 public:
  errs::Result<std::shared_ptr<shop::OrderReader>> BoundOrders(const ctx::Context&,
                                                               const tenant::ID& t) override {
    asked.push_back(t.String());
    if (err) return errs::Fail(err);
    return std::shared_ptr<shop::OrderReader>(source);
  }
  std::shared_ptr<shop::adaptertest::FakeSource> source =
      std::make_shared<shop::adaptertest::FakeSource>();
  errs::Error err;
  std::vector<std::string> asked;
};

class NoLocalOrders final : public shop::LocalOrderDetails {
 public:
  errs::Result<shop::Order> LocalOrder(const ctx::Context&, const tenant::ID&,
                                       std::string_view) override {
    return errs::Fail(apperr::New("data.snapshot_cold"));
  }
  errs::Result<std::vector<shop::Order>> LocalReservationOrders(const ctx::Context&,
                                                                const tenant::ID&) override {
    return std::vector<shop::Order>{};
  }
};

TEST_F(BalanceRuntimeWeighingTest, StationTokensNameAMemberOfStaffWithAPIN) {
  domain::staff::Service staff(records_, records_, std::nullopt);
  ASSERT_TRUE(staff.AdministerPIN(ctx_, nord_, "u-pin", "4711", {"filling"}));
  ASSERT_TRUE(staff.AdministerPIN(ctx_, nord_, "u-nopin", std::nullopt, {"filling"}));
  // Without a roster the lookup names the account itself.
  const domain::staff::TokenOperators operators(std::make_shared<const auth::StaffSigner>(tokens_),
                                                records_, nullptr);
  auto other_key = auth::NewStaffSigner("ffffffffffffffffffffffffffffffff").value();
  struct Case {
    std::string name;
    tenant::ID tenant;
    std::string token;
    std::string account;  // empty: refused
    bool not_found_cause = false;
  };
  const std::vector<Case> cases = {
      {"a member of staff with a PIN", nord_, Token("u-pin", nord_), "u-pin"},
      {"another pharmacy's token", nord_, Token("u-pin", sued_), ""},
      {"the platform scope", tenant::Platform(), Token("u-pin", nord_), ""},
      {"no pharmacy", tenant::ID(), Token("u-pin", nord_), ""},
      {"a token of another key", nord_,
       other_key.Issue({.account_id = "u-pin", .tenant = nord_}).value(), ""},
      {"not a token", nord_, "kvt1.nonsense", ""},
      {"no station PIN", nord_, Token("u-nopin", nord_), ""},
      {"no staff record", nord_, Token("u-gone", nord_), "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = operators.Name(ctx_, c.tenant, c.token);
    if (!c.account.empty()) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(*got, c.account);
      continue;
    }
    ASSERT_FALSE(got);
    const auto fault = apperr::From(got.error());
    ASSERT_TRUE(fault);
    EXPECT_EQ(fault->code().String(), "authz.station_token_invalid");
    EXPECT_EQ(fault->Status(), 403);
    if (c.not_found_cause) {
      EXPECT_TRUE(apperr::HasCode(fault->cause(), "resource.not_found"));
    }
  }

  // The routes get the operator's account (no roster names it here).
  httpapi::weighing::WeighingDeps deps =
      WeighingDepsOf(WeighingParts{.records = records_, .tokens = tokens_});
  ASSERT_TRUE(deps.stations);
  auto named = deps.stations->Name(ctx_, nord_, Token("u-pin", nord_));
  ASSERT_TRUE(named) << named.error().Message();
  EXPECT_EQ(*named, "u-pin");
  EXPECT_FALSE(WeighingDepsOf(WeighingParts{.records = records_}).stations);
  EXPECT_NE(deps.approvals_queue, nullptr);
}

TEST_F(BalanceRuntimeWeighingTest, TheBenchOpensItsServiceOnlyOverAShopPool) {
  auto without = OpenBench(st_, BenchIntegrations{}, clock::Now);
  ASSERT_TRUE(without) << without.error().Message();
  EXPECT_NE(without->repository, nullptr);
  EXPECT_EQ(without->service, nullptr);
  httpapi::weighing::WeighingDeps deps =
      WeighingDepsOf(WeighingParts{.repository = without->repository});
  ASSERT_TRUE(deps.chain);
  auto chain = deps.chain(ctx_, nord_);
  EXPECT_TRUE(chain) << chain.error().Message();

  auto pool = std::make_shared<OneShop>();
  auto no_local = OpenBench(st_, BenchIntegrations{.pool = pool}, clock::Now);
  ASSERT_FALSE(no_local);
  EXPECT_EQ(no_local.error().Message(), "weighing: no local scan order source");

  auto local = std::make_shared<NoLocalOrders>();
  auto with = OpenBench(st_, BenchIntegrations{.pool = pool, .local_orders = local}, clock::Now);
  ASSERT_TRUE(with) << with.error().Message();
  EXPECT_NE(with->service, nullptr);
  // The weight route records through completions of the bench's service,
  // which keep it alive; without the service or a tolerance there are none.
  EXPECT_EQ(deps.completions, nullptr);
  EXPECT_EQ(WeighingDepsOf(WeighingParts{.service = with->service}).completions, nullptr);
  const std::weak_ptr<const wg::Service> service = with->service;
  std::shared_ptr<const wg::Completions> completions =
      WeighingDepsOf(WeighingParts{.service = std::move(with->service),
                                   .tolerances =
                                       [](const ctx::Context&, const tenant::ID&) {
                                         return errs::Result<wg::Tolerance>(
                                             wg::Tolerance::Relative(100));
                                       }})
          .completions;
  ASSERT_NE(completions, nullptr);
  EXPECT_FALSE(service.expired());
  auto tolerance = completions->PharmacyTolerance(ctx_, nord_);
  ASSERT_TRUE(tolerance) << tolerance.error().Message();
  EXPECT_EQ(tolerance->Permyriad(), 100);
  completions.reset();
  EXPECT_TRUE(service.expired());
  auto no_clock = OpenBench(st_, BenchIntegrations{.pool = pool, .local_orders = local}, nullptr);
  ASSERT_FALSE(no_clock);
  EXPECT_EQ(no_clock.error().Message(), "weighing: no clock");
  EXPECT_THROW(errs::Discard(OpenBench(nullptr, BenchIntegrations{}, clock::Now)), errs::Panic);
}

// The release's judge decides what the bench files as qualified: with the
// judge of a demonstration a simulated card's value is filed; a bench
// without a judge files no qualified protocol at all.
TEST_F(BalanceRuntimeWeighingTest, QualifiedProtocolsAreFiledOnlyUnderTheReleasesJudge) {
  namespace release = integrations::release;
  const std::shared_ptr<const release::Signer> signer =
      release::NewSigner(std::string(32, 'k')).value();
  const BenchIntegrations judged{
      .pool = std::make_shared<OneShop>(),
      .local_orders = std::make_shared<NoLocalOrders>(),
      .releases = signer,
      .qualified = release::NewProtocolQESCheck(signer, {.simulated = true}).value(),
      .rehearsing = [](const ctx::Context&, const tenant::ID&) {
        return errs::Result<bool>(false);
      }};
  BenchIntegrations unjudged = judged;
  unjudged.qualified = nullptr;
  auto with = OpenBench(st_, judged, clock::Now);
  ASSERT_TRUE(with) << with.error().Message();
  auto without = OpenBench(st_, unjudged, clock::Now);
  ASSERT_TRUE(without) << without.error().Message();
  ASSERT_TRUE(with->repository->Append(ctx_, nord_, false,
                                       repository::weighing::fixtures::Weighing("AB-1")));

  const wg::OrderNumber order = wg::ParseOrderNumber("AB-1").value();
  const clock::Instant at = clock::Now();
  auto payload = with->service->QESPayload(ctx_, nord_, order, "Apo", at);
  ASSERT_TRUE(payload) << payload.error().Message();
  const wg::AttachQESRequest request{
      .order = order,
      .signed_by = "Apo",
      .signed_at = at,
      .payload = *payload,
      .signature = {.value = "SIM1:" + signer->Mac(release::kSimulatedCardTag, *payload),
                    .algorithm = "ECDSA-SHA256",
                    .container = wg::ReleaseContainer::kSimulated,
                    .certificate = wg::ReleaseCertificate{"CN=Apo", "01", {"MIIB"}}}};

  auto refused = without->service->AttachQES(ctx_, nord_, request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(wg::CodeOf(refused.error()), "weighing.qes_failed");
  auto filed = with->service->AttachQES(ctx_, nord_, request);
  ASSERT_TRUE(filed) << filed.error().Message();
  EXPECT_EQ(filed->release.kind, wg::ReleaseKind::kQESHBA);
  EXPECT_EQ(with->repository->Latest(ctx_, nord_, order).value(), *filed);
}

TEST_F(BalanceRuntimeWeighingTest, WeighingOrdersComeFromTheBoundShop) {
  auto pool = std::make_shared<OneShop>();
  pool->source->orders["1002"] = shop::adaptertest::Numbered("1001");
  pool->source->orders["1003"] = shop::adaptertest::Numbered("1003");
  const shop::OrderCheck pass = [](const ctx::Context&, const tenant::ID&,
                                   const domain::orders::Order&) -> errs::Result<void> {
    return {};
  };
  const WeighingOrders orders(pool, pass);

  auto mismatch = orders.Order(ctx_, nord_, wg::ParseOrderNumber("1002").value());
  ASSERT_FALSE(mismatch);
  const auto fault = domain::orders::FindError(mismatch.error());
  ASSERT_NE(fault, nullptr);
  EXPECT_EQ(fault->code, apperr::Code("order.source_mismatch"));
  auto found = orders.Order(ctx_, nord_, wg::ParseOrderNumber("1003").value());
  ASSERT_TRUE(found) << found.error().Message();
  EXPECT_EQ(found->number.String(), "1003");
  EXPECT_EQ(pool->asked, (std::vector<std::string>{"nord", "nord"}));

  pool->err = apperr::New("data.snapshot_cold");
  EXPECT_TRUE(
      apperr::HasCode(orders.Order(ctx_, nord_, wg::ParseOrderNumber("1003").value()).error(),
                      "data.snapshot_cold"));
  const WeighingOrders unchecked(pool, nullptr);
  EXPECT_TRUE(
      apperr::HasCode(unchecked.Order(ctx_, nord_, wg::ParseOrderNumber("1003").value()).error(),
                      "internal.unavailable"));
}

}  // namespace
}  // namespace kalvento::app::balance
