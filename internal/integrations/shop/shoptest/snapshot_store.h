#pragma once

// An order snapshot store in memory that behaves as a persisted one: every
// write is kept as its stored JSON text and decoded again on every load, so
// whatever does not survive the stored form does not survive here either.
// A test may fail, delay or block any call through the hook. It is also a
// change observer that keeps every order it is shown.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "internal/integrations/shop/snapshots.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::integrations::shop::shoptest {

class MemorySnapshotStore final : public OrderSnapshotStore {
 public:
  // Runs first in every call with the operation's name
  // ("DeleteOrderSnapshots", "LoadOrderDetailSnapshot",
  // "LoadOrderStatusSnapshot", "ReplaceOrderSnapshots", "ObserveOrderChange");
  // its failure is the
  // call's and nothing else happens.
  using Hook = std::function<errs::Result<void>(const ctx::Context&, std::string_view)>;

  void set_hook(Hook hook);
  // How often each operation was called.
  int calls(std::string_view operation) const;
  // The names of the operations called, in the order they were called.
  std::vector<std::string> journal() const;
  // The orders the observer accepted, in order.
  std::vector<Order> observed() const;
  // Whether anything is stored for the pharmacy.
  bool Holds(const tenant::ID& pharmacy) const;
  // Stores texts as they are, bypassing every check, so a test can plant a
  // set that cannot be read back.
  void Plant(const tenant::ID& pharmacy, std::vector<std::string> lists, std::string details);

  errs::Result<void> DeleteOrderSnapshots(const ctx::Context& c,
                                          const tenant::ID& pharmacy) override;
  errs::Result<std::optional<OrderDetailSnapshot>> LoadOrderDetailSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy) override;
  errs::Result<std::optional<OrderStatusSnapshot>> LoadOrderStatusSnapshot(
      const ctx::Context& c, const tenant::ID& pharmacy, domain::orders::Status status) override;
  errs::Result<void> ReplaceOrderSnapshots(const ctx::Context& c, const tenant::ID& pharmacy,
                                           const std::vector<OrderStatusSnapshot>& lists,
                                           const OrderDetailSnapshot& details) override;
  errs::Result<void> ObserveOrderChange(const ctx::Context& c, const tenant::ID& pharmacy,
                                        const Order& order) override;

 private:
  struct Stored {
    std::vector<std::string> lists;
    std::string details;
  };
  errs::Result<void> Enter(const ctx::Context& c, std::string_view operation);
  std::optional<Stored> Get(const tenant::ID& pharmacy) const;

  mutable sync::Mutex mu_;
  Hook hook_ KV_GUARDED_BY(mu_);
  std::map<std::string, int, std::less<>> calls_ KV_GUARDED_BY(mu_);
  std::map<tenant::ID, Stored> stored_ KV_GUARDED_BY(mu_);
  std::vector<std::string> journal_ KV_GUARDED_BY(mu_);
  std::vector<Order> observed_ KV_GUARDED_BY(mu_);
};

}  // namespace kalvento::integrations::shop::shoptest
