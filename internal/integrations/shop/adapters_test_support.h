/*
 * Gives the adapter tests a source that answers from maps and error fields in memory. Each call is
 * recorded first, then fails if the matching error is set, and otherwise answers from the stored
 * data. A test therefore sets the data before the call and reads the records after it.
 */
#pragma once

// Shared by the surface tests: an order source whose lists, orders and
// failures a test sets directly, recording the status writes it is given.

#include <map>
#include <string>
#include <vector>

#include "internal/integrations/shop/sources.h"
#include "internal/kernel/apperr/apperr.h"

namespace kalvento::integrations::shop::adaptertest {

class FakeSource : public OrderSource {
 public:
  errs::Result<shop::Order> Order(const ctx::Context&, const tenant::ID&,
                                  std::string_view number) override {
    // Recorded before the error check, so reads that fail are counted too.
    reads.emplace_back(number);
    if (read_error) return errs::Fail(read_error);
    const auto it = orders.find(std::string(number));
    // An unknown number is an error, whereas a status without a list below is an empty success.
    if (it == orders.end()) return errs::Fail(kErrOrderNotKnown);
    return it->second;
  }
  errs::Result<std::vector<shop::Order>> OrdersByStatus(const ctx::Context&, const tenant::ID&,
                                                        domain::orders::Status status,
                                                        const ListQuery& query) override {
    queries.push_back(query);
    listed.push_back(status);
    if (list_error) return errs::Fail(list_error);
    const auto it = lists.find(status.code());
    if (it == lists.end()) return std::vector<shop::Order>{};
    return it->second;
  }
  errs::Result<StatusOutcome> SetStatus(const ctx::Context&, const tenant::ID&,
                                        std::string_view number,
                                        const StatusWrite& write) override {
    // Writes that are then refused are recorded as well. A write never changes orders or lists.
    writes.emplace_back(std::string(number), write);
    if (write_error) return errs::Fail(write_error);
    return outcome;
  }

  // Keyed by the text the caller asks with, which need not equal the order's own number.
  std::map<std::string, shop::Order> orders;
  // Keyed by the status code, independent of the status word inside each order.
  std::map<int, std::vector<shop::Order>> lists;
  errs::Error read_error;
  errs::Error list_error;
  errs::Error write_error;
  StatusOutcome outcome{.updated = true};

  std::vector<std::string> reads;
  std::vector<ListQuery> queries;
  std::vector<domain::orders::Status> listed;
  std::vector<std::pair<std::string, StatusWrite>> writes;
};

// Stores the number unchecked, so tests can build orders with blank or overlong numbers.
inline shop::Order Numbered(std::string number, std::string status = "confirmed") {
  shop::Order o;
  o.number = std::move(number);
  o.status = std::move(status);
  return o;
}

}  // namespace kalvento::integrations::shop::adaptertest
