#pragma once

// The stations, rooms and order lock families' tests: the route families'
// harness with the stations repository, the lock registry, the settings'
// workflow, real batch runs and the planner on the test's schema, a room
// order reader standing in for the shop, and the pharmacy "nord" with the
// registered station "kasse-1", served over TLS.

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "internal/domain/batchproduction/batchproduction_test_support.h"
#include "internal/domain/stations/lock_registry.h"
#include "internal/domain/stations/room_orders.h"
#include "internal/httpapi/routes_test_support.h"
#include "internal/repository/batches/batchplanner.h"
#include "internal/repository/batches/repository.h"
#include "internal/repository/stations/order_locks.h"
#include "internal/repository/stations/repository.h"

namespace kalvento::httpapi {

// The shop's candidate orders, whatever the statuses asked.
class FixedRoomOrders final : public domain::stations::RoomOrderReader {
 public:
  errs::Result<std::vector<domain::stations::Order>> RoomOrders(
      const ctx::Context&, const tenant::ID&, domain::stations::Room,
      const std::vector<domain::orders::Status>& statuses) override {
    asked = statuses;
    return orders;
  }
  std::vector<domain::stations::Order> orders;
  std::vector<domain::orders::Status> asked;
};

class ApiRoomsTest : public fixtures::RoutesTest {
 protected:
  void SetUp() override {
    RoutesTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    namespace st = domain::stations;
    stations_ = std::make_shared<repository::stations::Repository>(*st_);
    runs_ = std::make_shared<repository::batches::Repository>(*st_);
    locks_ = st::NewLockRegistry(repository::stations::NewOrderLocks(*st_), Mint());
    filling_ = std::make_unique<st::FillingProfiles>(stations_, stations_);
    manager_ = std::make_unique<st::Manager>(stations_);
    f_.options.stations = stations::StationsDeps{
        .intake = nullptr,
        .workflow = std::make_shared<repository::settings::WorkflowSettings>(settings_),
        .shared_managed = false,
        .workstation = nullptr,
        .rooms = rooms_.get(),
        .plans = repository::batches::NewBatchProductionPlanner(
            runs_, domain::batchproduction::fixtures::TestVerifiers(),
            [] { return domain::batchproduction::fixtures::At("2025-04-01T10:00:00Z"); }),
        .config = std::make_shared<st::RoomSettings>(stations_),
        .printers = std::make_shared<st::PrintProfiles>(stations_, stations_),
        .filling = filling_.get(),
        .protocol_paper = settings_repo_,
        .manager = manager_.get(),
        .now = f_.clock.Func(),
    };
    f_.options.orders = orders::OrdersDeps{
        .workflow = f_.options.stations.workflow,
        .room_config = f_.options.stations.config,
        .intake = nullptr,
        .locks = locks_,
        .lock_identity = {},
        .now = f_.clock.Func(),
    };
    ASSERT_TRUE(
        stations_->Register(ctx_, Nord(), st::Draft{"kasse-1", "Kasse 1", st::Room::kFilling}));
    ASSERT_TRUE(
        stations_->Register(ctx_, Nord(), st::Draft{"waage-2", "Waage 2", st::Room::kFilling}));
    ServeOverTLS();
    cookie_ = Token(authz::Role::kAdmin);
  }

  static const tenant::ID& Nord() { return domain::batchproduction::fixtures::Nord(); }

  // A session token of the pharmacy "nord" unless told otherwise.
  std::string Token(authz::Role role, const tenant::ID& pharmacy = Nord(),
                    std::string subject = "acct-1") const {
    return *f_.signer.Issue(kalvento::auth::Identity{.subject = std::move(subject),
                                                     .scope = authz::Scope::kTenant,
                                                     .tenant = pharmacy,
                                                     .role = role,
                                                     .version = 1});
  }

  // "lease-1", "lease-2", ...
  static domain::stations::LeaseIDFunc Mint() {
    auto n = std::make_shared<std::atomic<int>>(0);
    return [n]() -> errs::Result<std::string> { return "lease-" + std::to_string(++*n); };
  }

  // A confirmed, paid shipping order with its prescription and one item.
  static domain::stations::Order FillingOrder(std::string number, std::int64_t mg,
                                              clock::Instant created) {
    namespace st = domain::stations;
    st::Order o;
    o.id = "shop-" + number;
    o.display_name = "Kundin " + number;
    o.number = std::move(number);
    o.created_at = created;
    o.delivery = "versand";
    o.reservation = domain::orders::kStatusConfirmed;
    o.payment = st::PaymentStatus::kPaid;
    o.prescription = st::PrescriptionStatus::kOk;
    o.channel = st::Channel::kShipping;
    o.items.push_back(st::OrderItem{.name = "Amnesia Haze",
                                    .pzn = "12345678",
                                    .product_id = "",
                                    .product_key = "",
                                    .grams = domain::inventory::Grams(mg)});
    return o;
  }

  std::shared_ptr<repository::stations::Repository> stations_;
  std::unique_ptr<domain::stations::FillingProfiles> filling_;
  std::unique_ptr<domain::stations::Manager> manager_;
  std::shared_ptr<repository::batches::Repository> runs_;
  std::shared_ptr<domain::stations::LockRegistry> locks_;
  std::shared_ptr<FixedRoomOrders> rooms_ = std::make_shared<FixedRoomOrders>();
};

}  // namespace kalvento::httpapi
