#pragma once

// The fixture of the tests of the order routing over the shop pool: the
// live partner client and the dashboard transport over one simulated
// platform, with a pool view whose bindings the test counts and may refuse.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/orders_test_support.h"
#include "internal/integrations/shop/interim_test_support.h"
#include "internal/integrations/shoppool/mutations.h"

namespace kalvento::integrations::shoppool::mutationtest {

namespace orders = domain::orders;
namespace shoptest = shop::shoptest;

inline const errs::Error kQueryFailed = errs::New("test mode query failed");
inline const errs::Error kBindFailed = errs::New("binding failed");

inline orders::OrderNumber Number(std::string_view text) {
  return orders::ParseOrderNumber(text).value();
}
inline orders::CancelTarget Target(std::string_view text) {
  orders::CancelTarget t;
  t.number = Number(text);
  return t;
}
inline orders::WriteOptions From(orders::Status from) {
  orders::WriteOptions o;
  o.from = from;
  return o;
}

class MutationsTest : public shop::interimtest::InterimTest {
 protected:
  void SetUp() override {
    std::vector<shop::Order> orders = Orders("R", 3, "confirmed");
    orders.push_back(shop::interimtest::Row("A-100", "pickupready", clock_.Now()));
    orders.push_back(shop::interimtest::Row("A-101", "inprocess", clock_.Now()));
    OpenDashboard(std::move(orders));
    auto adapters = shop::NewAdapters(shop::partnertest::OrderSourcesOf(partner_, clock_.Func()));
    ASSERT_TRUE(adapters) << adapters.error().Message();
    adapters_ = std::move(*adapters);
    platform_->ClearRequests();
  }

  shoppool::PoolView Pool() {
    return shoppool::PoolView{
        .bound_adapters = [this](const ctx::Context&, const tenant::ID&)
            -> errs::Result<std::shared_ptr<shop::Adapters>> {
          ++binds_;
          if (bind_fails_) return errs::Fail(kBindFailed);
          return adapters_;
        },
        .test_mode = [this](const ctx::Context&, const tenant::ID&) -> errs::Result<bool> {
          if (query_fails_) return errs::Fail(kQueryFailed);
          return test_mode_;
        },
    };
  }

  // Requests of the partner API (not of the dashboard) since the last clear.
  std::size_t PartnerRequests() const {
    std::size_t n = 0;
    for (const shoptest::Logged& r : platform_->Requests()) {
      if (r.path.starts_with(shoptest::kPrefix)) ++n;
    }
    return n;
  }
  std::size_t DashboardWrites() const {
    return platform_->RequestsTo(shop::kDashboardWritePath).size();
  }

  std::shared_ptr<shop::Adapters> adapters_;
  std::atomic<int> binds_{0};
  bool bind_fails_ = false;
  bool query_fails_ = false;
  bool test_mode_ = false;
};

// A coordinator with nothing but the plain bracket.
class PlainCoordinator final : public orders::OrderMutationCoordinator {
 public:
  explicit PlainCoordinator(errs::Error fails) : fails_(std::move(fails)) {}
  errs::Result<void> MutateOrders(const ctx::Context& c, const tenant::ID&,
                                  const orders::Work& work) override {
    ++runs;
    KV_TRY(work(c));
    if (fails_) return errs::Fail(fails_);
    return {};
  }
  int runs = 0;

 private:
  errs::Error fails_;
};

}  // namespace kalvento::integrations::shoppool::mutationtest
