#include "internal/integrations/dashboardshop/interim.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "internal/domain/customermail/customermail.h"
#include "internal/integrations/shop/interim_test_support.h"
#include "internal/integrations/telemedicine/dashboard_test_support.h"
#include "internal/integrations/telemedicine/simulator.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::dashboardshop {
namespace interimtests {

namespace orders = domain::orders;
namespace inventory = domain::inventory;
namespace shoptest = shop::shoptest;
namespace dashboardtest = telemedicine::dashboardtest;
using shop::interimtest::HasCode;

orders::OrderNumber Number(std::string_view text) { return orders::ParseOrderNumber(text).value(); }

TEST(InterimDryRunTest, ReadsOnlyBlankAndTheBooleanWords) {
  struct Case {
    std::string text;
    std::optional<bool> want;  // none: refused
  };
  const std::vector<Case> cases = {
      {"", false},           {" \t ", false},        {"1", true},          {"t", true},
      {"T", true},           {"true", true},         {"True", true},       {" TRUE ", true},
      {"0", false},          {"f", false},           {"F", false},         {"false", false},
      {"False", false},      {"FALSE", false},       {"on", std::nullopt}, {"off", std::nullopt},
      {"yes", std::nullopt}, {"tRUE", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto read = InterimDryRun(c.text);
    if (c.want) {
      ASSERT_TRUE(read) << read.error().Message();
      EXPECT_EQ(*read, *c.want);
    } else {
      ASSERT_FALSE(read);
    }
  }
  EXPECT_EQ(InterimDryRun("on").error().Message(),
            "KALVENTO_INTERIM_DRY_RUN: \"on\" is neither on nor off");
}

// The simulated platform with its dashboard, and the real dashboard adapter
// signing in to it.
class InterimTest : public shop::interimtest::InterimTest {
 protected:
  void SetUp() override {
    OpenDashboard({shop::interimtest::Row("A-100", "pickupready", clock_.Now()),
                   shop::interimtest::Row("A-101", "inprocess", clock_.Now())});
    creds_ = std::make_shared<dashboardtest::TestCredentials>(platform_->DashboardHost());
    telemedicine::VododediOptions o;
    o.credentials = creds_;
    // Generous: the machine may be busy.
    o.http_client = telemedicine::HTTPClient{.transport = platform_->Transport(),
                                             .timeout = std::chrono::minutes(2)};
    o.now = clock_.Func();
    o.clock = std::make_shared<telemedicine::pacing::pacingtest::ManualClock>(true);
    o.scope = dashboardtest::TestScope();
    auto made = telemedicine::NewVododedi(std::move(o));
    ASSERT_TRUE(made) << made.error().Message();
    vododedi_ = std::move(*made);
    platform_->ClearRequests();
  }

  std::size_t SignIns() const { return platform_->RequestsTo("/api/auth/csrf").size(); }

  std::shared_ptr<dashboardtest::TestCredentials> creds_;
  std::shared_ptr<telemedicine::Vododedi> vododedi_;
};

TEST_F(InterimTest, TheDashboardSessionCarriesTheTransport) {
  auto transport = shop::NewInterim(InterimOptionsFor(owner_, vododedi_, clock_.Func(), false,
                                                      shoppool::PoolView{}, clock::UTC()));
  ASSERT_TRUE(transport) << transport.error().Message();

  auto order = (*transport)->Order(c_, owner_, "A-100");
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(order->number, "A-100");
  EXPECT_EQ(SignIns(), 1u);

  orders::WriteOptions options;
  options.from = orders::kStatusPickupReady;
  auto written = (*transport)
                     ->Writer()
                     ->SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, options);
  ASSERT_TRUE(written) << written.error().Message();
  const auto writes = platform_->RequestsTo(shop::kDashboardWritePath);
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].method, "PUT");
  EXPECT_EQ(SignIns(), 1u);

  // Without its account the session cannot be had; the adapter's failure
  // is the answer.
  const errs::Error gone = errs::New("credentials gone");
  creds_->Fail(gone);
  DashboardSession session(vododedi_, owner_);
  auto view = session.View(c_, shop::kOrdersView, jsonx::Value::MakeObject());
  ASSERT_FALSE(view);
  EXPECT_TRUE(errs::Is(view.error(), gone));
  EXPECT_FALSE(session.Create(c_, shop::kDashboardWritePath, jsonx::Value::MakeObject()));
}

TEST_F(InterimTest, StatusWritesAndCancellationsMailThroughTheDashboardTemplates) {
  auto transport = shop::NewInterim(InterimOptionsFor(owner_, vododedi_, clock_.Func(), false,
                                                      shoppool::PoolView{}, clock::UTC()));
  ASSERT_TRUE(transport) << transport.error().Message();
  const auto last_write = [this] {
    const auto writes = platform_->RequestsTo(shop::kDashboardWritePath);
    return writes.empty() ? jsonx::Value() : jsonx::Parse(writes.back().body).value();
  };

  orders::WriteOptions ready;
  ready.from = orders::kStatusInProcess;
  ready.send_mail = true;
  ready.mail_template_id = "abholbereit";
  auto written = (*transport)
                     ->Writer()
                     ->SetStatus(c_, owner_, Number("A-101"), orders::kStatusPickupReady, ready);
  ASSERT_TRUE(written) << written.error().Message();
  jsonx::Value body = last_write();
  EXPECT_EQ(body.Find("mailSubject")->text(), "Ihre Bestellung A-101 ist abholbereit");
  EXPECT_NE(body.Find("mailTxt")->text().find("liegt zur Abholung bereit"), std::string::npos);

  orders::CancelOptions storno;
  storno.send_bcc = true;
  storno.mail_template_id = "storno";
  storno.mail_subject = "Storniert: A-100";
  orders::CancelTarget target;
  target.number = Number("A-100");
  ASSERT_TRUE((*transport)->CancelOrder(c_, owner_, target, storno));
  body = last_write();
  EXPECT_EQ(body.Find("status")->text(), "canceled");
  EXPECT_EQ(body.Find("mailSubject")->text(), "Storniert: A-100");
  EXPECT_NE(body.Find("mailTxt")->text().find("wurde storniert"), std::string::npos);

  // A template the dashboard does not keep is an unsent mail: nothing is
  // written.
  const std::size_t writes = platform_->RequestsTo(shop::kDashboardWritePath).size();
  storno.mail_template_id = "gibt-es-nicht";
  storno.mail_subject.reset();
  auto unsent = (*transport)->CancelOrder(c_, owner_, target, storno);
  ASSERT_FALSE(unsent);
  EXPECT_TRUE(domain::customermail::IsUnsent(unsent.error()));
  EXPECT_FALSE(apperr::HasCode(unsent.error(), "order.mail_unsupported"));
  EXPECT_EQ(platform_->RequestsTo(shop::kDashboardWritePath).size(), writes);
}

// A set-up connection whose loads the test counts and steers.
struct Connection {
  std::atomic<int> loads{0};
  bool demo = false;
  errs::Error fails{};

  SetupInterimConnection For(bool native) {
    return SetupInterimConnection{
        .native = native,
        .load = [this](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
          ++loads;
          if (fails) return errs::Fail(fails);
          return {};
        },
        .demo = [this](const ctx::Context&) -> errs::Result<bool> { return demo; },
    };
  }
};

class SetupInterimTest : public InterimTest {
 protected:
  std::shared_ptr<SetupInterim> Lazy(bool native) {
    return std::make_shared<SetupInterim>(SetupInterimOptions{.connection = connection_.For(native),
                                                              .dashboard = vododedi_,
                                                              .now = clock_.Func(),
                                                              .zone = clock::UTC()});
  }
  Connection connection_;
  const tenant::ID other_ = tenant::MustParse("apotheke-nord");
};

TEST_F(SetupInterimTest, TheFirstPharmacyOwnsTheTransportForGood) {
  auto lazy = Lazy(false);
  EXPECT_EQ(SignIns(), 0u);
  auto order = lazy->Order(c_, owner_, "A-101");
  ASSERT_TRUE(order) << order.error().Message();
  EXPECT_EQ(order->number, "A-101");
  auto first = lazy->ForTenant(c_, owner_);
  ASSERT_TRUE(first);
  auto again = lazy->ForTenant(c_, owner_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*first, *again);
  // Off a native installation the connection is read for the build only.
  EXPECT_EQ(connection_.loads, 1);

  auto foreign = lazy->Order(c_, other_, "A-101");
  EXPECT_TRUE(HasCode(foreign, "internal.unavailable"));
  EXPECT_EQ(foreign.error().Message(),
            apperr::New("internal.unavailable")
                .Wrap(errs::New("app: this installation has no dashboard for pharmacy "
                                "apotheke-nord"))
                .Message());
  // Every way in asks for the owner's transport first.
  EXPECT_TRUE(HasCode(lazy->Documents()->Invoice(c_, other_, "A-101"), "internal.unavailable"));
  EXPECT_TRUE(
      HasCode(lazy->Range()->OrdersInRange(c_, other_, {}, clock_.Now()), "internal.unavailable"));
  EXPECT_TRUE(
      HasCode(lazy->Lots(c_, other_, "p1", inventory::Kind::kFlower), "internal.unavailable"));
  auto shipment = lazy->Shipment(c_, owner_, "A-101");
  EXPECT_TRUE(shipment) << shipment.error().Message();

  EXPECT_TRUE(HasCode(lazy->ForTenant(c_, tenant::ID{}), "tenant.unknown"));
}

TEST_F(SetupInterimTest, ADemonstrationNeverBuildsTheTransport) {
  auto lazy = Lazy(false);
  connection_.demo = true;
  auto refused = lazy->ForTenant(c_, owner_);
  ASSERT_TRUE(HasCode(refused, "internal.unavailable"));
  EXPECT_NE(refused.error().Message().find("app: a demonstration has no Vododedi dashboard"),
            std::string::npos);
  EXPECT_TRUE(
      HasCode(lazy->CancelOrder(c_, owner_, {Number("A-100"), ""}, {}), "internal.unavailable"));
  EXPECT_TRUE(platform_->Requests().empty());

  // Left unbound: another pharmacy is not refused for the demonstration's
  // sake, and the next call builds once the demonstration ends.
  connection_.demo = false;
  EXPECT_TRUE(lazy->ForTenant(c_, other_));
  EXPECT_TRUE(HasCode(lazy->ForTenant(c_, owner_), "internal.unavailable"));
}

TEST_F(SetupInterimTest, TheStagingScopeLeavesTheTransportToThePharmacyBoundLater) {
  // A server's first refresh runs before its first binding, under the
  // staging scope; the pharmacy bound during that pass must still get its
  // own dashboard without a restart.
  auto lazy = Lazy(true);
  const tenant::ID staging = *tenant::ParseScope("vododedi-staging");
  auto staged = lazy->ForTenant(c_, staging);
  ASSERT_TRUE(staged) << staged.error().Message();
  auto bound = lazy->ForTenant(c_, owner_);
  ASSERT_TRUE(bound) << bound.error().Message();
  EXPECT_NE(*bound, *staged);
  auto again = lazy->ForTenant(c_, owner_);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *bound);
  // Once a pharmacy owns it, the rule of one pharmacy holds again.
  EXPECT_TRUE(HasCode(lazy->ForTenant(c_, other_), "internal.unavailable"));
  EXPECT_TRUE(HasCode(lazy->ForTenant(c_, staging), "internal.unavailable"));
}

TEST_F(SetupInterimTest, ANativeInstallationReadsItsConnectionOnEveryCall) {
  auto lazy = Lazy(true);
  ASSERT_TRUE(lazy->ForTenant(c_, owner_));
  ASSERT_TRUE(lazy->ForTenant(c_, owner_));
  // Twice for the build (once for the installation, once to build), then
  // once per call.
  EXPECT_EQ(connection_.loads, 3);

  const errs::Error moved = errs::New("the installation serves another pharmacy now");
  connection_.fails = moved;
  auto refused = lazy->Order(c_, owner_, "A-100");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), moved));
}

TEST_F(SetupInterimTest, ConcurrentFirstCallsBuildOneTransport) {
  std::atomic<int> loads{0};
  std::promise<void> first_building;
  std::promise<void> second_arrived;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Native: each call loads before the lock, the first build once more
  // under it.
  auto lazy = std::make_shared<SetupInterim>(SetupInterimOptions{
      .connection = {.native = true,
                     .load = [&](const ctx::Context&, const tenant::ID&) -> errs::Result<void> {
                       const int n = ++loads;
                       if (n == 2) {
                         first_building.set_value();
                         released.wait();
                       }
                       if (n == 3) second_arrived.set_value();
                       return {};
                     },
                     .demo = [](const ctx::Context&) -> errs::Result<bool> { return false; }},
      .dashboard = vododedi_,
      .now = clock_.Func(),
      .zone = clock::UTC()});

  std::shared_ptr<shop::Interim> first;
  std::shared_ptr<shop::Interim> second;
  {
    std::jthread a([&] { first = lazy->ForTenant(c_, owner_).value_or(nullptr); });
    first_building.get_future().wait();
    // The second caller arrives while the first builds under the lock.
    std::jthread b([&] { second = lazy->ForTenant(c_, owner_).value_or(nullptr); });
    second_arrived.get_future().wait();
    release.set_value();
  }
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(loads, 3);
}

TEST_F(SetupInterimTest, AFailedBuildLeavesItUnbound) {
  auto lazy = Lazy(false);
  const errs::Error unreadable = errs::New("set-up record unreadable");
  connection_.fails = unreadable;
  auto refused = lazy->ForTenant(c_, other_);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), unreadable));
  connection_.fails = {};
  EXPECT_TRUE(lazy->ForTenant(c_, owner_));
}

// An order source whose every write fails as the test says.
class RefusingSource final : public orders::Source {
 public:
  explicit RefusingSource(errs::Error refusal) : refusal_(std::move(refusal)) {}
  errs::Result<orders::Order> Order(const ctx::Context&, const tenant::ID&,
                                    const orders::OrderNumber& number) override {
    orders::Order o;
    o.number = number;
    return o;
  }
  errs::Result<std::vector<orders::Order>> OrdersByStatus(const ctx::Context&, const tenant::ID&,
                                                          orders::Status,
                                                          const orders::Query&) override {
    return std::vector<orders::Order>{};
  }
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context&, const tenant::ID&,
                                               const orders::OrderNumber&, orders::Status,
                                               const orders::WriteOptions&) override {
    ++writes;
    return errs::Fail(refusal_);
  }
  int writes = 0;

 private:
  errs::Error refusal_;
};

TEST_F(InterimTest, TheInterimSourceFallsBackToTheDashboardWriterOnlyWhenOneExists) {
  auto primary = std::make_shared<RefusingSource>(orders::kErrNotFound);
  auto source = NewInterimSource(primary, interim_->Writer());
  auto read = source->Order(c_, owner_, Number("A-100"));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->number.String(), "A-100");

  orders::WriteOptions options;
  options.from = orders::kStatusPickupReady;
  auto written = source->SetStatus(c_, owner_, Number("A-100"), orders::kStatusComplete, options);
  ASSERT_TRUE(written) << written.error().Message();
  EXPECT_TRUE(written->via_dashboard);
  EXPECT_EQ(primary->writes, 1);
  EXPECT_EQ(platform_->RequestsTo(shop::kDashboardWritePath).size(), 1u);

  auto alone = NewInterimSource(primary, nullptr);
  auto refused = alone->SetStatus(c_, owner_, Number("A-101"), orders::kStatusComplete, options);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(errs::Is(refused.error(), orders::kErrNotFound));
  EXPECT_EQ(platform_->RequestsTo(shop::kDashboardWritePath).size(), 1u);
}

// A stock writer that keeps what reached it.
class KeptWrites final : public inventory::StockWriter {
 public:
  errs::Result<void> AdjustStock(const ctx::Context&, const tenant::ID&,
                                 const inventory::StockAdjustment& adjustment) override {
    adjusted.push_back(adjustment.charge);
    return {};
  }
  errs::Result<void> SetAvailability(const ctx::Context&, const tenant::ID&,
                                     const inventory::AvailabilityChange& change) override {
    switched.push_back(change.product_id);
    return {};
  }
  std::vector<std::string> adjusted;
  std::vector<std::string> switched;
};

TEST(ReleasedStockWriterTest, WritesOnlyOnceTheStockWritesAreReleased) {
  const errs::Error unknown = errs::New("release state unreadable");
  struct Case {
    std::string name;
    errs::Result<bool> released;
    bool want_disabled;
  };
  const std::vector<Case> cases = {
      {"released", true, false},
      {"not released", false, true},
      {"query failed", errs::Fail(unknown), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto next = std::make_shared<KeptWrites>();
    const tenant::ID pharmacy = tenant::MustParse("apotheke-sued");
    tenant::ID asked;
    ReleasedStockWriter writer(next, [&](const ctx::Context&, const tenant::ID& t) {
      asked = t;
      return c.released;
    });
    inventory::StockAdjustment adjustment;
    adjustment.charge = "L-1";
    inventory::AvailabilityChange change;
    change.product_id = "p1";
    auto adjusted = writer.AdjustStock(ctx::Background(), pharmacy, adjustment);
    auto switched = writer.SetAvailability(ctx::Background(), pharmacy, change);
    EXPECT_EQ(asked, pharmacy);
    if (c.released && *c.released) {
      EXPECT_TRUE(adjusted);
      EXPECT_TRUE(switched);
      EXPECT_EQ(next->adjusted, std::vector<std::string>{"L-1"});
      EXPECT_EQ(next->switched, std::vector<std::string>{"p1"});
      continue;
    }
    EXPECT_TRUE(next->adjusted.empty());
    EXPECT_TRUE(next->switched.empty());
    ASSERT_FALSE(adjusted);
    ASSERT_FALSE(switched);
    if (c.want_disabled) {
      EXPECT_TRUE(apperr::HasCode(adjusted.error(), "inventory.write_disabled"));
      EXPECT_TRUE(apperr::HasCode(switched.error(), "inventory.write_disabled"));
    } else {
      EXPECT_TRUE(errs::Is(adjusted.error(), unknown));
      EXPECT_TRUE(errs::Is(switched.error(), unknown));
    }
  }
}

}  // namespace interimtests
}  // namespace kalvento::integrations::dashboardshop
