#pragma once

// Shared by the workflow's and the intake order source's tests: the intake
// approvals' test helpers and the default workflow policy.

#include <gtest/gtest.h>

#include "app/connections/office_test_support.h"
#include "internal/domain/workflow/reader.h"
#include "internal/repository/orders/intake_test_support.h"

namespace kalvento::app::connections::intaketest {

namespace intake = ::kalvento::repository::orders::intaketest;
using intake::FakeOrders;
using intake::IntakeOrder;
using intake::IntakeTest;
using intake::Pharmacist;
using intake::Signing;
using intake::TestSigner;
using officetest::At;
using officetest::CodeOf;
using officetest::Nord;
namespace orders = domain::orders;

// The default workflow policy for every pharmacy.
class DefaultPolicy final : public domain::workflow::Reader {
 public:
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return domain::workflow::Defaults();
  }
};

}  // namespace kalvento::app::connections::intaketest
