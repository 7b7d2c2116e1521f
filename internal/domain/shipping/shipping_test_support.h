#pragma once

// Shared pieces of the shipping domain's tests: the stores on a PostgreSQL
// schema of the test's own (layered as the application layers them), the
// carrier simulator wrapped to count and hold calls, and store wrappers
// that fail chosen writes.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "internal/domain/orders/order_number.h"
#include "internal/domain/shipping/model.h"
#include "internal/domain/shipping/ports.h"
#include "internal/integrations/carrier/simulator.h"
#include "internal/platform/sync/sync.h"
#include "internal/repository/shipping/stores.h"
#include "internal/store/postgres/store_test_support.h"
#include "internal/store/storetest/integration/stack.h"

namespace kalvento::domain::shipping::fixtures {

inline const clock::Instant kT0 =
    clock::FromCivil({.year = 2026, .month = 3, .day = 2, .hour = 9}, clock::UTC()).value();

// A clock the test moves.
class ManualClock {
 public:
  clock::Instant Now() const {
    sync::MutexLock lock(mu_);
    return now_;
  }
  void Set(clock::Instant t) {
    sync::MutexLock lock(mu_);
    now_ = t;
  }
  void Advance(std::chrono::nanoseconds d) {
    sync::MutexLock lock(mu_);
    now_ += d;
  }
  clock::NowFunc Func() {
    return [this] { return Now(); };
  }

 private:
  mutable sync::Mutex mu_;
  clock::Instant now_ KV_GUARDED_BY(mu_) = kT0;
};

// The simulator, counting its purchases and, while held, keeping every
// purchase waiting until released.
class CountingCarrier final : public CarrierClient {
 public:
  explicit CountingCarrier(std::shared_ptr<CarrierClient> inner) : inner_(std::move(inner)) {}

  errs::Result<Label> CreateLabel(const ctx::Context& ctx, const tenant::ID& tenant,
                                  const CarrierRequest& request) override {
    sync::MutexLock lock(mu_);
    ++calls_;
    ++entered_;
    cv_.NotifyAll();
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return !held_; });
    lock.Unlock();
    return inner_->CreateLabel(ctx, tenant, request);
  }

  int calls() const {
    sync::MutexLock lock(mu_);
    return calls_;
  }
  void Hold() {
    sync::MutexLock lock(mu_);
    held_ = true;
  }
  void Release() {
    sync::MutexLock lock(mu_);
    held_ = false;
    cv_.NotifyAll();
  }
  // Waits until n purchases have begun.
  void AwaitEntered(int n) {
    sync::MutexLock lock(mu_);
    cv_.Wait(lock, [&]() KV_REQUIRES(mu_) { return entered_ >= n; });
  }

 private:
  std::shared_ptr<CarrierClient> inner_;
  mutable sync::Mutex mu_;
  sync::CondVar cv_;
  int calls_ KV_GUARDED_BY(mu_) = 0;
  int entered_ KV_GUARDED_BY(mu_) = 0;
  bool held_ KV_GUARDED_BY(mu_) = false;
};

// Store wrappers whose chosen operations fail while armed.
class FlakyLabels final : public LabelRepository {
 public:
  explicit FlakyLabels(std::shared_ptr<LabelRepository> inner) : inner_(std::move(inner)) {}
  errs::Result<void> Delete(const ctx::Context& c, const tenant::ID& t,
                            std::string_view order) override {
    return inner_->Delete(c, t, order);
  }
  errs::Result<FoundLabel> Label(const ctx::Context& c, const tenant::ID& t,
                                 std::string_view order) override {
    auto read = inner_->Label(c, t, order);
    if (auto step = std::exchange(after_read_, nullptr)) step();
    return read;
  }
  errs::Result<std::vector<shipping::Label>> List(const ctx::Context& c,
                                                  const tenant::ID& t) override {
    return inner_->List(c, t);
  }
  errs::Result<void> Store(const ctx::Context& c, const tenant::ID& t,
                           const shipping::Label& label) override {
    if (fail_store_ || fail_orders_.contains(label.order)) {
      return errs::Fail(errs::New("test: the label store is down"));
    }
    return inner_->Store(c, t, label);
  }
  void FailStore(bool on) { fail_store_ = on; }
  void FailStoreOf(std::string order) { fail_orders_.insert(std::move(order)); }
  // Runs the step once, right after the next read has answered (before the
  // caller sees the answer): whatever it writes lands between that read and
  // the caller's next step.
  void AfterNextRead(std::function<void()> step) { after_read_ = std::move(step); }

 private:
  std::shared_ptr<LabelRepository> inner_;
  std::function<void()> after_read_;
  std::atomic<bool> fail_store_ = false;
  std::set<std::string> fail_orders_;
};

class FlakyRecovery final : public RecoveryRepository {
 public:
  explicit FlakyRecovery(std::shared_ptr<RecoveryRepository> inner) : inner_(std::move(inner)) {}
  errs::Result<bool> Claim(const ctx::Context& c, const tenant::ID& t, std::string_view order,
                           clock::Instant at) override {
    return inner_->Claim(c, t, order, at);
  }
  errs::Result<std::vector<Label>> Pending(const ctx::Context& c, const tenant::ID& t) override {
    if (fail_pending_) return errs::Fail(errs::New("test: the recovery store is down"));
    return inner_->Pending(c, t);
  }
  errs::Result<void> Release(const ctx::Context& c, const tenant::ID& t,
                             std::string_view order) override {
    return inner_->Release(c, t, order);
  }
  errs::Result<void> Retain(const ctx::Context& c, const tenant::ID& t,
                            const Label& label) override {
    if (fail_retain_) return errs::Fail(errs::New("test: the recovery store is down"));
    return inner_->Retain(c, t, label);
  }
  void FailRetain(bool on) { fail_retain_ = on; }
  void FailPending(bool on) { fail_pending_ = on; }

 private:
  std::shared_ptr<RecoveryRepository> inner_;
  std::atomic<bool> fail_retain_ = false;
  std::atomic<bool> fail_pending_ = false;
};

inline orders::OrderNumber Order(std::string_view text) {
  return orders::ParseOrderNumber(text).value();
}

inline Address DeliveryAddress() {
  return Address{.source = AddressSource::kDelivery,
                 .name = "Erika Mustermann",
                 .street = "Hauptstraße 5",
                 .street_add = "",
                 .postal_code = "10115",
                 .city = "Berlin",
                 .country = "",
                 .phone = "",
                 .email = ""};
}

// A valid operator request for a DHL parcel of the order.
inline Request DHLRequest(std::string_view order) {
  Request r;
  r.order = Order(order);
  r.trigger = Trigger::kOperator;
  r.carrier = Carrier::kDHL;
  r.address = DeliveryAddress();
  r.weight_grams = 1500;
  r.address_authoritative = true;
  return r;
}

// The shipping stores on the test's own schema.
class ShippingStoreTest : public store::postgres::testing::StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    st_ = Open(URL());
    labels_ = repository::shipping::NewLabels(*st_);
    recovery_ = repository::shipping::NewRecovery(*st_);
  }
  void TearDown() override {
    for (auto& st : opened_) errs::Discard(st->Close());
    opened_.clear();
    StoreTest::TearDown();
  }

  // Another handle on the same schema: a second process.
  std::shared_ptr<store::Store> Open(const std::string& url) {
    auto stack = store::storetest::integration::OpenStack(ctx_, url, cipher_);
    EXPECT_TRUE(stack) << stack.error().Message();
    if (!stack) return nullptr;
    opened_.push_back(stack->app);
    return stack->app;
  }

  std::shared_ptr<CountingCarrier> NewCarrier(integrations::carrier::FaultFunc fault = nullptr) {
    auto sim = integrations::carrier::NewSimulator(clock_.Func(), nullptr, std::move(fault));
    EXPECT_TRUE(sim);
    return std::make_shared<CountingCarrier>(std::move(*sim));
  }

  std::vector<Label> Pending() {
    auto p = recovery_->Pending(ctx_, pharmacy_);
    EXPECT_TRUE(p) << p.error().Message();
    return p ? *p : std::vector<Label>{};
  }
  FoundLabel Stored(std::string_view order) {
    auto l = labels_->Label(ctx_, pharmacy_, order);
    EXPECT_TRUE(l) << l.error().Message();
    return l ? *l : FoundLabel{};
  }

  const ctx::Context ctx_ = ctx::Background();
  const tenant::ID pharmacy_ = tenant::MustParse("nord");
  ManualClock clock_;
  std::shared_ptr<store::Store> st_;
  std::shared_ptr<repository::shipping::Labels> labels_;
  std::shared_ptr<repository::shipping::Recovery> recovery_;
  std::vector<std::shared_ptr<store::Store>> opened_;
};

}  // namespace kalvento::domain::shipping::fixtures
