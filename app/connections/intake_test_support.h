#pragma once

// The intake approvals' test helpers for the composition root's tests.

#include <gtest/gtest.h>

#include "app/connections/office_test_support.h"
#include "internal/repository/orders/intake_test_support.h"

namespace kalvento::app::connections::intaketest {

namespace intake = ::kalvento::repository::orders::intaketest;
using intake::DefaultPolicy;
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

}  // namespace kalvento::app::connections::intaketest
