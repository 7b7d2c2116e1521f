#pragma once

// Shared by the intake approvals', the workflow's and the intake order
// source's tests: orders held in memory behind the domain's order source,
// the release signer, accounts, and the approvals over the application's
// store on PostgreSQL.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/connections/intake_approvals.h"
#include "app/connections/office_test_support.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/workflow/reader.h"
#include "internal/integrations/release/signer.h"
#include "internal/store/integration/stack_test_support.h"

namespace kalvento::app::connections::intaketest {

namespace orders = domain::orders;
namespace bp = domain::batchproduction;
using officetest::At;
using officetest::CodeOf;
using officetest::Nord;

// A confirmed, paid shipping order with its prescription: it needs an
// approval.
inline orders::Order IntakeOrder(std::string_view number = "A-1") {
  orders::Order o;
  o.number = orders::ParseOrderNumber(number).value();
  o.shop_id = "id-" + std::string(number);
  o.intake_fingerprint = "fp-" + std::string(number);
  o.status = orders::kStatusConfirmed;
  o.payment = orders::kPaymentPaid;
  o.prescription = orders::kPrescriptionOk;
  o.channel = orders::kChannelShipping;
  o.delivery_type = "DELIVERY";
  o.created_at = At("2024-05-01T10:00:00.25Z");
  return o;
}

inline bp::Account Pharmacist(const tenant::ID& pharmacy = Nord()) {
  return bp::Account{.id = "u-1",
                     .username = "apo",
                     .role = bp::AccountRole::kPharmacist,
                     .source = bp::AccountSource::kPlatform,
                     .tenant = pharmacy.String()};
}

// The domain's order source over orders held in memory; status writes are
// recorded and take effect.
class FakeOrders final : public orders::Source {
 public:
  errs::Result<orders::Order> Order(const ctx::Context&, const tenant::ID&,
                                    const orders::OrderNumber& number) override {
    ++reads;
    auto it = held.find(number.String());
    if (it == held.end()) return errs::Fail(orders::kErrNotFound);
    return it->second;
  }
  errs::Result<std::vector<orders::Order>> OrdersByStatus(const ctx::Context&, const tenant::ID&,
                                                          orders::Status status,
                                                          const orders::Query&) override {
    std::vector<orders::Order> out;
    for (const auto& [number, order] : held) {
      if (order.status == status) out.push_back(order);
    }
    return out;
  }
  errs::Result<orders::StatusResult> SetStatus(const ctx::Context&, const tenant::ID&,
                                               const orders::OrderNumber& number,
                                               orders::Status target,
                                               const orders::WriteOptions& options) override {
    writes.push_back(number.String() + ":" + std::string(target.String()));
    last_options = options;
    return orders::StatusResult{.updated = true, .status = target, .changed = true};
  }

  void Hold(const orders::Order& order) { held[order.number.String()] = order; }

  std::map<std::string, orders::Order> held{};
  std::vector<std::string> writes{};
  orders::WriteOptions last_options{};
  int reads = 0;
};

// The default workflow policy for every pharmacy.
class DefaultPolicy final : public domain::workflow::Reader {
 public:
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return domain::workflow::Defaults();
  }
};

inline std::shared_ptr<const release::Signer> TestSigner() {
  return release::NewSigner(std::string(32, 'k')).value();
}

class IntakeTest : public store::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = std::make_shared<FakeOrders>();
    options_.store = st_;
    options_.source = source_;
    options_.signer = TestSigner();
    options_.now = [this] { return now_; };
    Build();
  }
  void Build() { intake_ = std::make_shared<OrderIntakeApprovals>(options_); }

  orders::IntakeApproval Approve(const orders::Order& order) {
    auto approval = intake_->Approve(ctx_, Nord(), order.number, "Apothekerin Eins", Pharmacist());
    EXPECT_TRUE(approval) << approval.error().Message();
    return approval.value_or(orders::IntakeApproval{});
  }
  bool Approved(const orders::Order& order) {
    auto approval = intake_->Approval(ctx_, Nord(), order);
    EXPECT_TRUE(approval) << approval.error().Message();
    return approval && approval->approved;
  }
  static const store::Collection& Collection() {
    static const store::Collection c = store::ParseCollection(kIntakeApprovalsCollection).value();
    return c;
  }
  // The stored record of the order, or none.
  std::optional<store::Record> StoredRecord(const orders::Order& order) {
    auto got =
        st_->Documents().Get(ctx_, Nord(), Collection(),
                             IntakeRecordID(order.number.String(), order.intake_fingerprint));
    if (!got) return std::nullopt;
    return *got;
  }

  clock::Instant now_ = At("2024-05-02T08:30:00.5+02:00");
  std::shared_ptr<FakeOrders> source_;
  IntakeApprovalsOptions options_;
  std::shared_ptr<OrderIntakeApprovals> intake_;
};

}  // namespace kalvento::app::connections::intaketest
