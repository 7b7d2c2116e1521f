#pragma once

// Fakes of the order source, writers, cancellers and coordinators (the
// system's edge, filled by the shop integration) and small helpers shared by
// this component's tests.

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "internal/domain/orders/cancel.h"
#include "internal/domain/orders/order_error.h"
#include "internal/domain/orders/source.h"
#include "internal/kernel/tenant/tenant.h"
#include "internal/platform/sync/sync.h"

namespace kalvento::domain::orders::fixtures {

inline tenant::ID Pharmacy() { return tenant::MustParse("apotheke-nord"); }
inline tenant::ID OtherPharmacy() { return tenant::MustParse("apotheke-sued"); }

// A number fixed in a test; a text that does not parse throws.
inline OrderNumber Number(std::string_view text) {
  auto n = ParseOrderNumber(text);
  if (!n) throw errs::Panic("fixtures: bad order number " + std::string(text));
  return *n;
}

// The code of the OrderError in err, or a marker text.
inline std::string CodeOf(const errs::Error& err) {
  if (!err) return "<no error>";
  auto e = FindError(err);
  return e ? std::string(e->code.String()) : "<not an OrderError: " + err.Message() + ">";
}
template <class T>
std::string CodeOf(const errs::Result<T>& r) {
  return r ? "<no error>" : CodeOf(r.error());
}

// The OrderError in err; a test fails before using a missing one.
inline OrderError ErrorOf(const errs::Error& err) {
  auto e = FindError(err);
  return e ? *e : OrderError("internal.error");
}

inline Order MakeOrder(std::string_view number, Status status) {
  Order o;
  o.number = Number(number);
  o.status = status;
  return o;
}

// One recorded write.
struct WriteCall {
  OrderNumber number;
  Status target;
  WriteOptions options;
  bool from_order = false;
};

// An order source over a map of orders; writes are recorded and succeed with
// the target as the new status unless write_error is set.
class FakeSource : public Source {
 public:
  errs::Result<orders::Order> Order(const ctx::Context&, const tenant::ID&,
                                    const OrderNumber& number) override {
    ++reads;
    if (read_error) return errs::Fail(read_error);
    auto it = orders.find(number.String());
    if (it == orders.end())
      return errs::Fail(errs::Errorf("shop: order %q: %w", number.String(), kErrNotFound));
    return it->second;
  }
  errs::Result<std::vector<orders::Order>> OrdersByStatus(const ctx::Context&, const tenant::ID&,
                                                          Status, const Query&) override {
    return std::vector<orders::Order>{};
  }
  errs::Result<StatusResult> SetStatus(const ctx::Context&, const tenant::ID&,
                                       const OrderNumber& number, Status target,
                                       const WriteOptions& options) override {
    return Record({number, target, options, false});
  }

  errs::Result<StatusResult> Record(WriteCall call) {
    const Status target = call.target;
    writes.push_back(std::move(call));
    if (write_error) return errs::Fail(write_error);
    StatusResult r;
    r.updated = true;
    r.changed = true;
    r.status = target;
    return r;
  }

  std::map<std::string, orders::Order> orders;
  errs::Error read_error;
  errs::Error write_error;
  int reads = 0;
  std::vector<WriteCall> writes;
};

// A source that also writes from the order already read.
class FakeSourceFromOrder final : public FakeSource, public StatusFromOrderSetter {
 public:
  errs::Result<StatusResult> SetStatusFromOrder(const ctx::Context&, const tenant::ID&,
                                                const orders::Order& order, Status target,
                                                const WriteOptions& options) override {
    return Record({order.number, target, options, true});
  }
};

// A writer answering a fixed result or error, counting its calls.
class FakeWriter final : public Writer {
 public:
  errs::Result<StatusResult> SetStatus(const ctx::Context&, const tenant::ID&, const OrderNumber&,
                                       Status target, const WriteOptions& options) override {
    ++calls;
    last_options = options;
    if (error) return errs::Fail(error);
    StatusResult r;
    r.updated = true;
    r.changed = true;
    r.status = target;
    return r;
  }

  errs::Error error;
  int calls = 0;
  WriteOptions last_options;
};

// A canceller recording every call, failing the numbers in failures.
class FakeCanceller final : public Canceller {
 public:
  errs::Result<void> CancelOrder(const ctx::Context&, const tenant::ID&, const CancelTarget& target,
                                 const CancelOptions& options) override {
    sync::MutexLock lock(mu);
    calls.push_back({target, options});
    auto it = failures.find(target.number.String());
    if (it != failures.end()) return errs::Fail(it->second);
    return {};
  }

  struct Call {
    CancelTarget target;
    CancelOptions options;
  };
  sync::Mutex mu;
  std::vector<Call> calls KV_GUARDED_BY(mu);
  std::map<std::string, errs::Error> failures KV_GUARDED_BY(mu);
};

}  // namespace kalvento::domain::orders::fixtures
