#pragma once

// Shared by the workflow's and the intake order source's tests: the intake
// approvals' test helpers and the default workflow policy.

#include <gtest/gtest.h>

#include "internal/domain/workflow/reader.h"
#include "internal/repository/orders/intake_test_support.h"

namespace kalvento::app::connections::intaketest {

using namespace ::kalvento::repository::orders::intaketest;  // NOLINT: the shared helpers
namespace orders = domain::orders;

// The default workflow policy for every pharmacy.
class DefaultPolicy final : public domain::workflow::Reader {
 public:
  errs::Result<domain::workflow::Policy> Workflow(const ctx::Context&, const tenant::ID&) override {
    return domain::workflow::Defaults();
  }
};

}  // namespace kalvento::app::connections::intaketest
