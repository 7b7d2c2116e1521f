#pragma once

// Planning orders against released runs: which verified, unexpired runs with
// packages left cover each order item, and what is left afterwards. A pure
// computation; every problem is a plan code, never a failure.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/batch.h"
#include "internal/domain/batchproduction/release.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/clock/clock.h"

namespace kalvento::domain::batchproduction {

struct OrderItem {
  std::string name{};
  std::string pzn{};
  std::string product_id{};
  std::string product_key{};
  // The ordered amount.
  Milligrams grams = 0;
};

struct PlanOrder {
  std::string number{};
  std::vector<OrderItem> items{};
};

struct Match {
  Nr nr{};
  std::string storage_location{};
  std::string name{};
  // 1-based position of the item in the order.
  int line = 0;
  std::int64_t packages = 0;
  // Left on the run after this and every earlier allocation of the pass.
  std::int64_t remaining = 0;
  friend bool operator==(const Match&, const Match&) = default;
};

struct OrderPlan {
  std::string number{};
  bool covered = false;
  std::vector<Match> matches{};
  // The reason of the first item that could not be planned; empty when
  // covered.
  std::string code{};
  bool Partial() const { return !covered && !matches.empty(); }
};

struct Customer {
  std::string first_name{};
  std::string last_name{};
  // Both parts trimmed and joined by one blank, no stray blank.
  std::string FullName() const;
};

struct CoverageOrder : OrderPlan {
  Customer customer{};
};

// One plan per order, in input order; earlier orders take stock first.
std::vector<OrderPlan> PlanOrders(const tenant::ID& tenant, const std::vector<PlanOrder>& orders,
                                  const std::vector<Batch>& runs, const Verifiers& verifiers,
                                  clock::Instant now);

// The search form of a product name: lower case, letters and digits of any
// script kept, every other run between two of them one blank.
std::string FoldProductName(std::string_view name);

}  // namespace kalvento::domain::batchproduction
