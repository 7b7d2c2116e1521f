#pragma once

// Encoded answers of single orders' details, each kept with the stamp of
// what it was made from (the held order data and the shared product list)
// while that stamp stays the same. A screen that shows an order asks for it
// again and again; after a change of the held data the requests that miss
// together on one order wait for one build and are all given its answer at
// once when it is made, not one after another.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/services.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/ctx/ctx.h"
#include "internal/platform/errs/errs.h"
#include "internal/platform/singleflight/singleflight.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::repository::answercache {

class OrderDetailsMemo {
 public:
  // The most orders kept; past it the one asked for least recently goes.
  static constexpr std::size_t kMaxOrders = 64;

  // The answer of the order made under an equal stamp, else null.
  std::shared_ptr<const std::string> Find(const tenant::ID& tenant, std::string_view number,
                                          const domain::orders::DetailsStamp& stamp);
  // Keeps the answer made after the stamp was taken, in place of the
  // order's earlier one.
  void Keep(const tenant::ID& tenant, std::string_view number,
            const domain::orders::DetailsStamp& stamp, std::shared_ptr<const std::string> body);

  using Make = std::function<errs::Result<std::shared_ptr<const std::string>>()>;
  // The kept answer made under an equal stamp, else the one make builds,
  // kept unless it fails. Requests of one order that miss together wait for
  // one build and then look again: one that finds no answer under its own
  // stamp (the build failed, or was made under another stamp) waits for
  // the next build or makes it. c's fault when it ends while waiting, or
  // has ended before a build.
  errs::Result<std::shared_ptr<const std::string>> FindOrMake(
      const ctx::Context& c, const tenant::ID& tenant, std::string_view number,
      const domain::orders::DetailsStamp& stamp, const Make& make);

 private:
  friend struct OrderDetailsMemoProbe;

  struct Entry {
    tenant::ID tenant;
    std::string number;
    // Holds the objects it names, so none of their addresses is reused.
    domain::orders::DetailsStamp stamp;
    std::shared_ptr<const std::string> body;
  };

  sync::Mutex mu_;
  std::vector<Entry> entries_ KV_GUARDED_BY(mu_);  // the least recently asked first
  // One build at a time for each order, by "tenant/number"; its waiters are
  // woken together when it ends.
  singleflight::Group<std::string, void> builds_;
};

}  // namespace kalvento::repository::answercache
