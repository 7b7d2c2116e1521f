#pragma once

// Shared by the tests of the intake approvals and of what gates on them:
// orders held in memory behind the domain's order source, the release
// signer, accounts, and the approvals over their records in the layered
// store on PostgreSQL.

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/fault_test_support.h"
#include "internal/domain/orders/intake_approvals.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/workflow/reader.h"
#include "internal/integrations/release/signer.h"
#include "internal/kernel/apperr/apperr.h"
#include "internal/repository/orders/intake_records.h"
#include "internal/store/storetest/integration/stack_test_support.h"

namespace kalvento::repository::orders::intaketest {

namespace dorders = domain::orders;

using domain::orders::faulttest::At;
using domain::orders::faulttest::CodeOf;
using domain::orders::faulttest::Nord;

// A confirmed, paid shipping order with its prescription: it needs an
// approval.
inline dorders::Order IntakeOrder(std::string_view number = "A-1") {
  dorders::Order o;
  o.number = dorders::ParseOrderNumber(number).value();
  o.shop_id = "id-" + std::string(number);
  o.intake_fingerprint = "fp-" + std::string(number);
  o.status = dorders::kStatusConfirmed;
  o.payment = dorders::kPaymentPaid;
  o.prescription = dorders::kPrescriptionOk;
  o.channel = dorders::kChannelShipping;
  o.delivery_type = "DELIVERY";
  o.created_at = At("2024-05-01T10:00:00.25Z");
  return o;
}

// A pharmacist of the platform, unnamed.
inline dorders::IntakeApprover Pharmacist(const tenant::ID& pharmacy = Nord()) {
  return dorders::IntakeApprover{.name = {},
                                 .account_id = "u-1",
                                 .username = "apo",
                                 .role = 2,
                                 .source = 1,
                                 .tenant = pharmacy.String()};
}

// The account signing under a name.
inline dorders::IntakeApprover Signing(std::string_view name,
                                       dorders::IntakeApprover account = Pharmacist()) {
  account.name = std::string(name);
  return account;
}

// The domain's order source over orders held in memory; status writes are
// recorded and take effect.
class FakeOrders final : public dorders::Source {
 public:
  errs::Result<dorders::Order> Order(const ctx::Context&, const tenant::ID&,
                                     const dorders::OrderNumber& number) override {
    ++reads;
    auto it = held.find(number.String());
    if (it == held.end()) return errs::Fail(dorders::kErrNotFound);
    return it->second;
  }
  errs::Result<std::vector<dorders::Order>> OrdersByStatus(const ctx::Context&, const tenant::ID&,
                                                           dorders::Status status,
                                                           const dorders::Query&) override {
    std::vector<dorders::Order> out;
    for (const auto& [number, order] : held) {
      if (order.status == status) out.push_back(order);
    }
    return out;
  }
  errs::Result<dorders::StatusResult> SetStatus(const ctx::Context&, const tenant::ID&,
                                                const dorders::OrderNumber& number,
                                                dorders::Status target,
                                                const dorders::WriteOptions& options) override {
    writes.push_back(number.String() + ":" + std::string(target.String()));
    last_options = options;
    return dorders::StatusResult{.updated = true, .status = target, .changed = true};
  }

  void Hold(const dorders::Order& order) { held[order.number.String()] = order; }

  std::map<std::string, dorders::Order> held{};
  std::vector<std::string> writes{};
  dorders::WriteOptions last_options{};
  int reads = 0;
};

// The default workflow policy for every pharmacy.
class DefaultPolicy final : public domain::workflow::Reader {
 public:
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return domain::workflow::Defaults();
  }
};

inline std::shared_ptr<const integrations::release::Signer> TestSigner() {
  return integrations::release::NewSigner(std::string(32, 'k')).value();
}

class IntakeTest : public store::storetest::integration::testing::LayeredStoreTest {
 protected:
  void SetUp() override {
    LayeredStoreTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source_ = std::make_shared<FakeOrders>();
    signer_ = TestSigner();
    options_.source = source_;
    options_.now = [this] { return now_; };
    Build();
  }
  // The approvals over records of the test's store and signer.
  void Build() {
    options_.records = std::make_shared<StoredIntakeRecords>(*st_, signer_);
    intake_ = std::make_shared<dorders::OrderIntakeApprovals>(options_);
  }

  dorders::IntakeApproval Approve(const dorders::Order& order) {
    auto approval = intake_->Approve(ctx_, Nord(), order.number, Signing("Apothekerin Eins"));
    EXPECT_TRUE(approval) << approval.error().Message();
    return approval.value_or(dorders::IntakeApproval{});
  }
  bool Approved(const dorders::Order& order) {
    auto approval = intake_->Approval(ctx_, Nord(), order);
    EXPECT_TRUE(approval) << approval.error().Message();
    return approval && approval->approved;
  }
  static const store::Collection& Collection() {
    static const store::Collection c = store::ParseCollection(kIntakeApprovalsCollection).value();
    return c;
  }
  // The stored record of the order, or none.
  std::optional<store::Record> StoredRecord(const dorders::Order& order) {
    auto got =
        st_->Documents().Get(ctx_, Nord(), Collection(),
                             IntakeRecordID(order.number.String(), order.intake_fingerprint));
    if (!got) return std::nullopt;
    return *got;
  }

  clock::Instant now_ = At("2024-05-02T08:30:00.5+02:00");
  std::shared_ptr<FakeOrders> source_;
  std::shared_ptr<const integrations::release::Signer> signer_;
  dorders::IntakeApprovalsOptions options_;
  std::shared_ptr<dorders::OrderIntakeApprovals> intake_;
};

}  // namespace kalvento::repository::orders::intaketest
